// The quillet program run as a child process on real folders: batches of
// mixed formats, runs repeated, the question without a terminal, dry runs,
// JSON Lines read back, awkward file names, and its check command beside
// quillet-check. Its option reader and the backup-name rule are tested
// directly as well.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/BatchConvert.h"
#include "app/CommandLine.h"
#include "tests/app/TestFiles.h"
#include "tests/support/TempDir.h"
#include "tools/SampleBuilder.h"

#ifndef QUILLET_CLI_PATH
#error "QUILLET_CLI_PATH must name the quillet executable"
#endif
#ifndef QUILLET_CHECK_PATH
#error "QUILLET_CHECK_PATH must name the quillet-check executable"
#endif

namespace quillet {
namespace {

using testing::FolderNames;
using testing::ReadBytes;
using testing::TempDir;
using Names = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// Holds the result of one child run; exitCode stays -1 when the fork or wait fails or the child
// ends by a signal rather than by exiting.
struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string, so a
// missing capture reads as no output.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `program` with `arguments` in `folder`, standard input from /dev/null
// (no terminal, no answers), and collects standard output and error apart.
ProgramRun RunIn(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                 const std::string& program = QUILLET_CLI_PATH) {
    // The capture files sit beside the folder, not in it, so Snapshot of the folder never sees
    // them and before/after comparisons stay exact.
    const std::string outPath = folder.string() + ".stdout";
    const std::string errPath = folder.string() + ".stderr";
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // Only async-signal-safe calls and _exit follow in the child, so the test's buffered output
    // and exit handlers are not run twice.
    const pid_t pid = fork();
    if (pid == 0) {
        // The capture files are opened before chdir, so a relative folder path still resolves
        // against the parent's working directory.
        const int inFd = open("/dev/null", O_RDONLY);
        const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Exit codes 200 and 201 mark a setup or exec failure in the child; they cannot be
        // mistaken for the program's own 0, 1 or 2.
        if (inFd < 0 || outFd < 0 || errFd < 0 || chdir(folder.c_str()) != 0) _exit(200);
        dup2(inFd, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        std::vector<char*> argv;
        // args is a local copy, so data() gives the writable char pointers execv wants without
        // casting away const.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(201);
    }
    ProgramRun run;
    int status = 0;
    // The exit code is recorded only for a normal exit of this very child; both captures are still
    // read and removed whatever happened.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    run.out = ReadText(outPath);
    run.err = ReadText(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return run;
}

// Splits on newlines: a final line without one is still kept, and a trailing newline adds no empty
// entry. For "a\nb\n" this gives {"a", "b"}.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Every file under `root` with its bytes, by path relative to it.
std::map<std::string, Bytes> Snapshot(const std::filesystem::path& root) {
    // Keys are paths relative to root, such as "sub/Deep.qdx"; the ordered map lets two snapshots
    // compare equal only when the same names hold the same bytes.
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // Only regular files are recorded, so directories themselves never appear as keys.
        if (entry.is_regular_file()) {
            files[std::filesystem::relative(entry.path(), root).string()] =
                ReadBytes(entry.path().string());
        }
    }
    return files;
}

std::uint16_t VersionOf(const std::string& path) {
    // 0xFFFF is preset so a failed read returns a value no assertion expects, on top of the EXPECT
    // failure; the signature is read but not used.
    std::uint16_t version = 0xFFFF;
    std::uint8_t signature[16];
    EXPECT_EQ(testing::ReadDataFile(Platform::Default(), path, &version, signature), 0) << path;
    return version;
}

void MakeSample(const std::string& path, int format, std::uint32_t seed) {
    SampleOptions options;
    options.format = format;
    options.seed = seed;
    options.lists = 4;
    options.items = 30;
    SampleSummary built;
    // ASSERT inside a void helper returns only from this helper, so the calling test carries on
    // after a failed build.
    ASSERT_EQ(BuildSample(Platform::Default(), options, path.c_str(), &built), 0) << path;
}

// A flat JSON object of strings, numbers, booleans and null, read back into
// texts: strings unescaped, other values as written. Fails the test on
// anything else.
std::map<std::string, std::string> ParseObject(const std::string& line) {
    // Only compact JSON is handled: there is no whitespace skipping, and keys and values must
    // follow each other directly.
    std::map<std::string, std::string> fields;
    std::size_t i = 0;
    // Every failure reports the current offset and returns an empty map.
    auto fail = [&](const char* why) {
        ADD_FAILURE() << why << " at " << i << " in " << line;
        return std::map<std::string, std::string>{};
    };
    auto readString = [&](std::string* out) {
        // Leaves i on the character after the closing quote. \n and \t become control characters;
        // any other escaped character, such as \" or \\, is kept as itself.
        if (line[i] != '"') return false;
        for (++i; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] != '\\') {
                *out += line[i];
                continue;
            }
            const char e = line[++i];
            if (e == 'u') {
                const unsigned unit = std::stoul(line.substr(i + 1, 4), nullptr, 16);
                i += 4;
                if (unit < 0x80) {
                    *out += static_cast<char>(unit);
                } else if (unit < 0x800) {
                    *out += static_cast<char>(0xC0 | (unit >> 6));
                    *out += static_cast<char>(0x80 | (unit & 0x3F));
                } else {
                    *out += static_cast<char>(0xE0 | (unit >> 12));
                    *out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
                    *out += static_cast<char>(0x80 | (unit & 0x3F));
                }
            } else {
                *out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            }
        }
        // If the loop ran off the end, line[i] is the terminating null character, so an unclosed
        // string returns false.
        return line[i++] == '"';
    };
    if (line.empty() || line[i++] != '{') return fail("no object");
    while (i < line.size() && line[i] != '}') {
        std::string key;
        std::string value;
        if (!readString(&key) || line[i++] != ':') return fail("bad key");
        // Numbers, booleans and null are kept as their raw text up to the next comma or brace, so
        // null reads back as "null" and 5 as "5".
        if (line[i] == '"') {
            if (!readString(&value)) return fail("bad string");
        } else {
            while (i < line.size() && line[i] != ',' && line[i] != '}') value += line[i++];
        }
        fields[key] = value;
        // Skips the separating comma; a missing comma between pairs then fails at the next key,
        // which does not start with a quote.
        if (line[i] == ',') ++i;
    }
    // The closing brace must be the last character of the line.
    if (i + 1 != line.size()) return fail("text after the object");
    return fields;
}

// A folder of formats 5, 4 and 3, a damaged file, a backup left by an
// earlier run and a file in a subfolder.
class QuilletBatch : public ::testing::Test {
  protected:
    void SetUp() override {
        // Formats 5, 4 and 3 correspond to Quillet Versions 4.0, 3.0 and 2.0 in the program's
        // messages, so target 2.0 means format 3.
        MakeSample(dir.File("Five.qdx"), 5, 1);
        MakeSample(dir.File("Four.qdx"), 4, 2);
        MakeSample(dir.File("Three.qdx"), 3, 3);
        // This format 5 file holds the first backup name for Four.qdx, so Four's backup must
        // become "Four Backup 2.qdx". Because of its name it is also left unconverted by a folder
        // run.
        MakeSample(dir.File("Four Backup.qdx"), 5, 4);
        std::filesystem::create_directory(dir.File("sub"));
        MakeSample(dir.File("sub/Deep.qdx"), 5, 5);
        // Cut short: the header reads, the tables run past the end.
        Bytes damaged = ReadBytes(dir.File("Five.qdx"));
        // Truncated to 4096 bytes after being copied from a full sample.
        damaged.resize(4096);
        testing::WriteBytes(dir.File("Damaged.qdx"), damaged);
        // Taken after every file exists, so it records the exact starting bytes that later runs
        // are compared against.
        before = Snapshot(dir.path());
    }
    TempDir dir;
    // The folder's files as SetUp left them.
    std::map<std::string, Bytes> before;
};

TEST_F(QuilletBatch, MixedFolderIsConvertedOnceAndASecondRunChangesNothing) {
    const ProgramRun run =
        RunIn(dir.path(), {"convert", "--to", "2.0", "--yes", "-j", "3", "-r", "."});
    // Exit 1 means at least one file failed, here Damaged.qdx, while the others were still
    // processed.
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    // The exact order is byte order of the paths, even with three jobs. Damaged.qdx is absent
    // because failures go to standard error, and the backup Four Backup.qdx is not listed at all.
    EXPECT_EQ(Lines(run.out),
              (Names{"./Five.qdx: converted from Quillet Version 4.0 to 2.0; the original is in "
                     "\"./Five Backup.qdx\"",
                     "./Four.qdx: converted from Quillet Version 3.0 to 2.0; the original is in "
                     "\"./Four Backup 2.qdx\"",
                     "./Three.qdx: skipped: already at Quillet Version 2.0",
                     "./sub/Deep.qdx: converted from Quillet Version 4.0 to 2.0; the original is "
                     "in \"./sub/Deep Backup.qdx\""}));
    // The failure on standard error: the file, the code and its meaning.
    EXPECT_NE(run.err.find("./Damaged.qdx: error "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("The file was not converted."), std::string::npos) << run.err;

    // Format 5 reached format 3 with one backup, the original; no format 4
    // file and no temporary file is left.
    EXPECT_EQ(FolderNames(dir.path()),
              (Names{"Damaged.qdx", "Five Backup.qdx", "Five.qdx", "Four Backup 2.qdx",
                     "Four Backup.qdx", "Four.qdx", "Three.qdx", "sub"}));
    // Recursion reaches the subfolder, and its backup is made beside the file it saves.
    EXPECT_EQ(FolderNames(dir.path() / "sub"), (Names{"Deep Backup.qdx", "Deep.qdx"}));
    for (const char* name : {"Five.qdx", "Four.qdx", "Three.qdx", "sub/Deep.qdx"}) {
        // Format 3 is the on-disk format for Quillet Version 2.0.
        EXPECT_EQ(VersionOf(dir.File(name)), 3) << name;
    }
    const std::map<std::string, Bytes> after = Snapshot(dir.path());
    // Each backup holds the untouched original bytes, not an intermediate format 4 copy.
    EXPECT_EQ(after.at("Five Backup.qdx"), before.at("Five.qdx"));
    EXPECT_EQ(after.at("Four Backup 2.qdx"), before.at("Four.qdx"));
    EXPECT_EQ(after.at("sub/Deep Backup.qdx"), before.at("sub/Deep.qdx"));
    EXPECT_EQ(after.at("Damaged.qdx"), before.at("Damaged.qdx"));
    EXPECT_EQ(after.at("Four Backup.qdx"), before.at("Four Backup.qdx"));  // not converted
    EXPECT_EQ(after.at("Three.qdx"), before.at("Three.qdx"));

    // What can be read of the damaged file goes into a new file beside it,
    // which is sound and converts; the damaged file stays as it was.
    const ProgramRun salvaged = RunIn(dir.path(), {"salvage", "Damaged.qdx"});
    // A salvage from this damaged source exits 1, not 0.
    EXPECT_EQ(salvaged.exitCode, 1) << salvaged.out << salvaged.err;
    EXPECT_NE(salvaged.out.find("Salvaged \"Damaged.qdx\" into \"Damaged Salvaged.qdx\""),
              std::string::npos)
        << salvaged.out;
    EXPECT_EQ(ReadBytes(dir.File("Damaged.qdx")), before.at("Damaged.qdx"));
    // The salvaged file is then expected to pass both check and convert with exit 0.
    EXPECT_EQ(RunIn(dir.path(), {"check", "Damaged Salvaged.qdx"}).exitCode, 0);
    EXPECT_EQ(
        RunIn(dir.path(), {"convert", "--to", "2.0", "--yes", "Damaged Salvaged.qdx"}).exitCode, 0);
    EXPECT_EQ(VersionOf(dir.File("Damaged Salvaged.qdx")), 3);
    // Damaged Salvaged.qdx already exists, so the second salvage exits 2 and leaves it alone.
    EXPECT_EQ(RunIn(dir.path(), {"salvage", "Damaged.qdx"}).exitCode, 2);  // never overwrites
    // Removes the salvage output and its conversion backup, returning the folder to the state
    // recorded in after.
    std::filesystem::remove(dir.File("Damaged Salvaged.qdx"));
    std::filesystem::remove(dir.File("Damaged Salvaged Backup.qdx"));

    // Again: the damaged file fails again, nothing else is touched.
    const ProgramRun again = RunIn(dir.path(), {"convert", "--to", "2.0", "--yes", "-r", "."});
    // The repeated run still fails on the damaged file, while converted files get no new backup
    // and skipped files are not rewritten.
    EXPECT_EQ(again.exitCode, 1) << again.err;
    EXPECT_EQ(Snapshot(dir.path()), after);

    // Without the damaged file every file is at the target: exit 0.
    std::filesystem::remove(dir.File("Damaged.qdx"));
    const ProgramRun clean =
        RunIn(dir.path(), {"convert", "--to=2.0", "--yes", "--recursive", "."});
    EXPECT_EQ(clean.exitCode, 0) << clean.err;
    // Four lines are expected: Five, Four, Three and sub/Deep. No backup is listed.
    EXPECT_EQ(Lines(clean.out).size(), 4u) << clean.out;
    for (const std::string& line : Lines(clean.out)) {
        EXPECT_NE(line.find(": skipped: already at Quillet Version 2.0"), std::string::npos);
    }
    std::map<std::string, Bytes> expected = after;
    expected.erase("Damaged.qdx");
    EXPECT_EQ(Snapshot(dir.path()), expected);

    // A backup is converted when it is named.
    const ProgramRun named =
        RunIn(dir.path(), {"convert", "--to", "3.0", "--yes", "Four Backup.qdx"});
    EXPECT_EQ(named.exitCode, 0) << named.err;
    EXPECT_EQ(VersionOf(dir.File("Four Backup.qdx")), 4);
    EXPECT_EQ(ReadBytes(dir.File("Four Backup Backup.qdx")), before.at("Four Backup.qdx"));
}

TEST_F(QuilletBatch, NothingChangesWithoutAnAnswerOrInADryRun) {
    // No terminal and no --yes: a usage error before anything is read.
    const ProgramRun unasked = RunIn(dir.path(), {"convert", "--to", "2.0", "-r", "."});
    // Standard input is /dev/null, so there is no terminal to ask and the run must stop with exit
    // 2.
    EXPECT_EQ(unasked.exitCode, 2);
    EXPECT_EQ(unasked.out, "");
    EXPECT_NE(unasked.err.find("--yes"), std::string::npos) << unasked.err;
    EXPECT_EQ(Snapshot(dir.path()), before);

    // A dry run tells, in JSON Lines, what the real run would do.
    const ProgramRun dry =
        RunIn(dir.path(), {"convert", "--dry-run", "--json", "--to", "2.0", "-r", "."});
    // Exit 1 again, because the damaged file would fail; the snapshot shows the dry run writes
    // nothing.
    EXPECT_EQ(dry.exitCode, 1) << dry.err;
    EXPECT_EQ(Snapshot(dir.path()), before);
    const Names lines = Lines(dry.out);
    // Five file objects plus a summary object, which comes last. The loop below skips that last
    // line.
    ASSERT_EQ(lines.size(), 6u) << dry.out;
    std::map<std::string, std::map<std::string, std::string>> byPath;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        std::map<std::string, std::string> object = ParseObject(lines[i]);
        byPath[object["path"]] = object;
    }
    EXPECT_EQ(byPath["./Five.qdx"]["result"], "would-convert");
    EXPECT_EQ(byPath["./Five.qdx"]["from"], "5");
    EXPECT_EQ(byPath["./Five.qdx"]["to"], "3");
    EXPECT_EQ(byPath["./Five.qdx"]["backup"], "./Five Backup.qdx");
    EXPECT_EQ(byPath["./Four.qdx"]["result"], "would-convert");
    EXPECT_EQ(byPath["./Four.qdx"]["backup"], "./Four Backup 2.qdx");
    EXPECT_EQ(byPath["./Three.qdx"]["result"], "skipped");
    // The raw null value read back by ParseObject.
    EXPECT_EQ(byPath["./Three.qdx"]["backup"], "null");
    EXPECT_EQ(byPath["./sub/Deep.qdx"]["result"], "would-convert");
    EXPECT_EQ(byPath["./Damaged.qdx"]["result"], "failed");
    EXPECT_NE(byPath["./Damaged.qdx"]["code"], "0");
    const std::map<std::string, std::string> summary = ParseObject(lines.back());
    // Five files are counted: the backup Four Backup.qdx is not among them.
    EXPECT_EQ(summary.at("files"), "5");
    EXPECT_EQ(summary.at("would-convert"), "3");
    EXPECT_EQ(summary.at("skipped"), "1");
    EXPECT_EQ(summary.at("failed"), "1");

    // The real run then gives the same results in the same shape.
    const ProgramRun real =
        RunIn(dir.path(), {"convert", "--json", "--yes", "--to", "2.0", "-r", "."});
    const Names realLines = Lines(real.out);
    ASSERT_EQ(realLines.size(), 6u) << real.out;
    for (std::size_t i = 0; i + 1 < realLines.size(); ++i) {
        std::map<std::string, std::string> object = ParseObject(realLines[i]);
        const std::map<std::string, std::string>& forecast = byPath[object["path"]];
        EXPECT_EQ(object["from"], forecast.at("from"));
        EXPECT_EQ(object["backup"], forecast.at("backup"));
        // Each real result must be converted exactly where the dry run said would-convert, with
        // the same source format and backup name.
        EXPECT_EQ(object["result"] == "converted", forecast.at("result") == "would-convert");
    }
}

TEST(QuilletCommandLine, AwkwardNamesUsageErrorsHelpAndCheck) {
    TempDir dir;
    // The name starts with a dash and holds an apostrophe, double quotes, spaces and a non-ASCII
    // UTF-8 sequence.
    const std::string awkward = "-it's \"a\" list \xce\xa9.qdx";
    MakeSample(dir.File(awkward), 4, 7);
    const Bytes original = ReadBytes(dir.File(awkward));

    // A leading dash is an option until "--" ends them.
    const ProgramRun asOption = RunIn(dir.path(), {"convert", "--to", "2.0", "--yes", awkward});
    // Without "--" the name is read as an option bundle, which is a usage error; the file keeps
    // its bytes.
    EXPECT_EQ(asOption.exitCode, 2);
    EXPECT_EQ(ReadBytes(dir.File(awkward)), original);
    const ProgramRun run =
        RunIn(dir.path(), {"convert", "--json", "--to", "2.0", "--yes", "--", awkward});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const Names lines = Lines(run.out);
    // One object for the file, then the summary.
    ASSERT_EQ(lines.size(), 2u) << run.out;
    const std::map<std::string, std::string> object = ParseObject(lines[0]);
    // The name written as an operand survives JSON escaping and unescaping byte for byte, with no
    // "./" prefix added.
    EXPECT_EQ(object.at("path"), awkward);
    EXPECT_EQ(object.at("result"), "converted");
    EXPECT_EQ(object.at("backup"), "-it's \"a\" list \xce\xa9 Backup.qdx");
    EXPECT_EQ(ReadBytes(dir.File("-it's \"a\" list \xce\xa9 Backup.qdx")), original);
    EXPECT_EQ(VersionOf(dir.File(awkward)), 3);

    // A name holding a line break and an escape sequence is shown escaped,
    // its backup's name too: one line for the file, no control character.
    const std::string hostile = "two\nlines\x1b[2J.qdx";
    MakeSample(dir.File(hostile), 4, 8);
    const ProgramRun shown = RunIn(dir.path(), {"convert", "--to", "2.0", "--yes", "--", hostile});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    // The line break in the name must be escaped: exactly one output line.
    ASSERT_EQ(Lines(shown.out).size(), 1u) << shown.out;
    // No raw escape byte may reach the output.
    EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("; the original is in "), std::string::npos) << shown.out;
    EXPECT_EQ(VersionOf(dir.File(hostile)), 3);

    // Usage errors exit 2 and change nothing.
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"frobnicate"},
        {"--frobnicate"},
        {"convert", "--yes", "."},
        {"convert", "--to", "1.0", "--yes", "."},
        {"convert", "--to", "2.0", "--yes"},
        {"convert", "--to", "2.0", "--yes", "--jobs", "0", "."},
        {"convert", "--to", "2.0", "--yes", "--bogus", "."},
        {"help", "frobnicate"},
    };
    const std::map<std::string, Bytes> before = Snapshot(dir.path());
    for (const std::vector<std::string>& args : wrong) {
        const ProgramRun r = RunIn(dir.path(), args);
        EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(args) << r.err;
        // Each usage error needs a message on standard error and nothing on standard output.
        EXPECT_NE(r.err, "") << ::testing::PrintToString(args);
        EXPECT_EQ(r.out, "") << ::testing::PrintToString(args);
    }
    EXPECT_EQ(Snapshot(dir.path()), before);

    // Help and version on standard output, exit 0.
    const ProgramRun help = RunIn(dir.path(), {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // Commands are listed indented by two spaces.
    EXPECT_NE(help.out.find("  convert "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("  check "), std::string::npos) << help.out;
    const ProgramRun convertHelp = RunIn(dir.path(), {"help", "convert"});
    EXPECT_EQ(convertHelp.exitCode, 0);
    // Both ways of asking for convert's help must print the same text.
    EXPECT_EQ(RunIn(dir.path(), {"convert", "--help"}).out, convertHelp.out);
    // rfind with position 0 tests whether the text starts with the given prefix.
    EXPECT_EQ(convertHelp.out.rfind("Usage: quillet convert --to VERSION", 0), 0u);
    const ProgramRun version = RunIn(dir.path(), {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("quillet ", 0), 0u) << version.out;

    // quillet check gives quillet-check's report and exit code.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{awkward, "missing.qdx"}, {"--json", awkward}}) {
        // Files follow "--", so the dash-leading name is an operand. --json, when present, goes
        // before "--" so that it is still read as an option.
        std::vector<std::string> viaQuillet{"check", "--"};
        std::vector<std::string> direct{"--"};
        if (args[0] == "--json") {
            viaQuillet = {"check", "--json", "--"};
            direct = {"--json", "--"};
        }
        for (const std::string& a : args) {
            if (a == "--json") continue;
            viaQuillet.push_back(a);
            direct.push_back(a);
        }
        const ProgramRun a = RunIn(dir.path(), viaQuillet);
        // The same arguments, minus the "check" command word, go to quillet-check directly.
        const ProgramRun b = RunIn(dir.path(), direct, QUILLET_CHECK_PATH);
        EXPECT_EQ(a.exitCode, b.exitCode);
        EXPECT_EQ(a.out, b.out);
        // Guards against both programs printing nothing and passing the comparison trivially.
        EXPECT_NE(a.out, "");
    }
}

TEST(QuilletCommandLine, OptionsAreReadTheGnuWay) {
    // Ids that the parser copies into each parsed option.
    enum { kTo, kYes, kJobs, kDry };
    // Each entry gives the long name, the short letter, whether a value is needed, and the id.
    const OptionSpec specs[] = {{"to", 't', true, kTo},
                                {"yes", 'y', false, kYes},
                                {"jobs", 'j', true, kJobs},
                                {"dry-run", 'n', false, kDry}};
    auto parse = [&](std::vector<std::string> args, ParsedCommandLine* parsed) {
        return ParseCommandLine(specs, args, parsed);
    };
    ParsedCommandLine p;
    // Options and operands mixed, every way of giving a value, bundled flags,
    // a unique prefix, "-" an operand and "--" ending the options.
    ASSERT_EQ(
        parse({"a", "--to", "2.0", "-yj4", "--jo=3", "-", "-t3.0", "--dry", "--", "-n", "--yes"},
              &p),
        "");
    // In order: "-yj4" gives yes and jobs 4, "--jo=3" is a unique prefix of jobs, "-t3.0" gives to
    // 3.0, and "--dry" is a prefix of dry-run. Everything after "--" is an operand.
    EXPECT_EQ(p.operands, (Names{"a", "-", "-n", "--yes"}));
    ASSERT_EQ(p.options.size(), 6u);
    EXPECT_EQ(p.options[0].id, kTo);
    EXPECT_EQ(p.options[0].value, "2.0");
    EXPECT_EQ(p.options[1].id, kYes);
    EXPECT_EQ(p.options[2].id, kJobs);
    EXPECT_EQ(p.options[2].value, "4");
    EXPECT_EQ(p.options[3].value, "3");
    EXPECT_EQ(p.options[4].value, "3.0");
    EXPECT_EQ(p.options[5].id, kDry);
    // A required value is taken from the next argument, even when it starts with a dash.
    ASSERT_EQ(parse({"-j", "-y"}, &p), "");  // a value may start with a dash
    EXPECT_EQ(p.options[0].value, "-y");

    EXPECT_EQ(parse({"--bogus"}, &p), "unknown option --bogus");
    EXPECT_EQ(parse({"-x"}, &p), "unknown option -x");
    EXPECT_EQ(parse({"--yes=1"}, &p), "option --yes takes no value");
    EXPECT_EQ(parse({"--to"}, &p), "option --to needs a value");
    // In the bundle "-yt", y is accepted, but t comes last with no argument after it.
    EXPECT_EQ(parse({"-yt"}, &p), "option -t needs a value");
    // "--" alone is accepted and leaves no operands.
    EXPECT_EQ(parse({"--"}, &p), "");
    EXPECT_TRUE(p.operands.empty());
}

TEST(QuilletCommandLine, OnlyTheConvertersBackupNamesCountAsBackups) {
    // Backup names are " Backup" or " Backup N" with N from 2 to 9999 without leading zeros,
    // before a .qdx extension in any case. The stem may be empty or already a backup.
    for (const char* name : {"Home Backup.qdx", "Home Backup 2.qdx", "Home Backup 9999.qdx",
                             "Home Backup Backup.qdx", "a b Backup 17.QDX", " Backup.qdx"}) {
        EXPECT_TRUE(IsBackupName(name)) << name;
    }
    // Rejected: no " Backup" part, N of 1, a leading zero, N of 10000, lowercase "backup", another
    // extension, a trailing space, "Backups" and a non-digit N.
    for (const char* name : {"Home.qdx", "Backup.qdx", "Home Backup 1.qdx", "Home Backup 02.qdx",
                             "Home Backup 10000.qdx", "Home backup.qdx", "Home Backup.txt",
                             "Home Backup 2 .qdx", "Home Backups.qdx", "Home Backup x.qdx"}) {
        EXPECT_FALSE(IsBackupName(name)) << name;
    }
}

}  // namespace
}  // namespace quillet
