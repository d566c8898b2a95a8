// quillet convert: options, the files its paths name, the one question for
// the batch, the conversions (or the dry runs) several at a time, and one
// line per file in the order of the batch.

#include "app/BatchConvert.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "app/CommandLine.h"
#include "app/Converter.h"
#include "app/ConverterTexts.h"
#include "app/QuilletCommands.h"
#include "check/FileReport.h"
#include "check/JsonWriter.h"
#include "container/DataFile.h"
#include "platform/Folders.h"
#include "platform/MemoryPlatform.h"
#include "platform/ResultCodes.h"
#include "platform/Utf8Text.h"

namespace quillet {

namespace {

// Starts the command's usage, question, error and summary lines on standard error.
constexpr char kProgram[] = "quillet convert: ";
// Upper bound for --jobs, and the cap on the thread count taken from the hardware when --jobs is
// not given.
constexpr unsigned kMaxJobs = 256;
// The progress line stays hidden until this many milliseconds have passed since the ProgressLine
// was built, so a batch that finishes within a second never shows one.
constexpr std::uint32_t kProgressAfterMs = 1000;

// OR-ing 0x20 folds an ASCII capital to its small letter, so "a.QDX" and "a.Qdx" match as well as
// "a.qdx"; a name under four bytes cannot hold the extension.
bool EndsWithQdx(const std::string& name) {
    if (name.size() < 4) return false;
    const char* ext = name.c_str() + name.size() - 4;
    return ext[0] == '.' && (ext[1] | 0x20) == 'q' && (ext[2] | 0x20) == 'd' &&
           (ext[3] | 0x20) == 'x';
}

// The forward slash counts on every platform, so a folder given as "docs/" does not get a second
// separator.
bool EndsWithSeparator(const std::string& path, char separator) {
    return !path.empty() && (path.back() == separator || path.back() == '/');
}

// An empty folder yields the name alone; with separator '\', Join("docs", "a.qdx") gives
// "docs\a.qdx" and Join("docs/", "a.qdx") gives "docs/a.qdx".
std::string Join(const std::string& folder, const std::string& name, char separator) {
    if (folder.empty()) return name;
    return EndsWithSeparator(folder, separator) ? folder + name : folder + separator + name;
}

// ---- Options ----

enum OptionId { kOptTo, kOptYes, kOptDryRun, kOptJson, kOptJobs, kOptRecursive };

// Long name, short letter (0 for none), whether a value follows, and the id ReadSettings switches
// on; only --to and --jobs take values, and --json has no short form.
constexpr OptionSpec kOptions[] = {
    {"to", 't', true, kOptTo},           {"yes", 'y', false, kOptYes},
    {"dry-run", 'n', false, kOptDryRun}, {"json", 0, false, kOptJson},
    {"jobs", 'j', true, kOptJobs},       {"recursive", 'r', false, kOptRecursive},
};

// Filled by ReadSettings; target stays -1 and jobs 0 until an option sets them, and -1 is then
// reported as a missing --to while 0 lets RunConvertCommand choose the thread count.
struct Settings {
    int target = -1;  // the format to reach
    bool yes = false;
    bool dryRun = false;
    bool json = false;
    bool recursive = false;
    unsigned jobs = 0;
    std::vector<std::string> paths;
};

// The format a Quillet version given to --to stands for, or -1.
int TargetFormat(const std::string& version) {
    // Only these four spellings are accepted; "3.0" gives format 4, while "3.00" or "v3" gives -1,
    // which ReadSettings turns into a usage error.
    if (version == "3.0" || version == "3") return 4;
    if (version == "2.0" || version == "2") return 3;
    return -1;
}

// Applies the parsed options in the order given, so a repeated --to or --jobs keeps its last
// value; returns the empty text on success, otherwise the first usage error met, with *settings
// then partly filled.
std::string ReadSettings(const std::vector<std::string>& args, Settings* settings) {
    ParsedCommandLine parsed;
    std::string error = ParseCommandLine(kOptions, args, &parsed);
    if (!error.empty()) return error;
    for (const ParsedOption& option : parsed.options) {
        switch (option.id) {
            case kOptTo:
                settings->target = TargetFormat(option.value);
                if (settings->target < 0) {
                    return "--to takes the Quillet version to reach: 3.0 or 2.0, not '" +
                           option.value + "'";
                }
                break;
            case kOptYes:
                settings->yes = true;
                break;
            case kOptDryRun:
                settings->dryRun = true;
                break;
            case kOptJson:
                settings->json = true;
                break;
            case kOptRecursive:
                settings->recursive = true;
                break;
            case kOptJobs: {
                const std::string& v = option.value;
                unsigned jobs = 0;
                // At most four digits keeps the accumulated number below 10000, so the multiply
                // cannot overflow; a leading zero is allowed, so "08" gives 8, while "300" fails
                // the range check below.
                bool ok = !v.empty() && v.size() <= 4;
                for (char c : v) {
                    // Once a non-digit is seen ok stays false; jobs still accumulates, but the
                    // check below rejects it without using it.
                    ok = ok && c >= '0' && c <= '9';
                    jobs = jobs * 10 + static_cast<unsigned>(c - '0');
                }
                if (!ok || jobs == 0 || jobs > kMaxJobs) {
                    return "--jobs takes a number from 1 to " + std::to_string(kMaxJobs) +
                           ", not '" + v + "'";
                }
                settings->jobs = jobs;
                break;
            }
        }
    }
    // Checked only after every option is read, so --to may appear anywhere on the line.
    if (settings->target < 0) return "the version to reach is required: --to 3.0 or --to 2.0";
    for (const std::string& path : parsed.operands) {
        // Tested before the no-operand case, so an argument given as "" is reported as an empty
        // path.
        if (path.empty()) return "an empty path";
    }
    if (parsed.operands.empty()) return "no file or folder given";
    settings->paths = std::move(parsed.operands);
    return std::string();
}

// ---- Words ----

// "Quillet Version 4.0" for format 5, and so on.
std::string VersionWords(std::uint16_t format) {
    // Formats 3 to 5 get the capitalised wording; any other format gets the lower-case form.
    if (format >= 3 && format <= 5) return "Quillet Version " + QuilletVersionOf(format);
    return "a Quillet version " + QuilletVersionOf(format);
}

std::string TargetWords(int target) {
    // The version text alone, without "Quillet Version"; callers add the wording around it.
    return QuilletVersionOf(static_cast<std::uint16_t>(target));
}

// Callers pass only from <= target: equal gives "already at", lower gives "older than"; with --to
// 3.0 (format 4), a format 3 file reads as older than the target.
std::string SkipWords(std::uint16_t from, int target) {
    if (from == target) return "skipped: already at " + VersionWords(from);
    return "skipped: at " + VersionWords(from) + ", which is older than " + TargetWords(target);
}

// A name in quotes, shown as the converter shows names: control characters
// and direction marks escaped, so that a hostile name cannot forge a line.
std::string Quoted(const std::string& text) {
    return "\"" + PrintableText(text) + "\"";
}

// The backup's path in the form the file's path was given in: the file's
// folder as shown, and the backup's own name.
std::string ShownSibling(Platform& platform, const std::string& shown, const char* fullSibling) {
    // The backup's own name: the text after the last separator of the full path, or all of it when
    // there is none.
    const char* name = platform.FindLastChar(fullSibling, platform.Separator());
    name = name == nullptr ? fullSibling : name + 1;
    // The shown folder ends at the last platform separator, or, where that separator is not '/',
    // at the last '/'; shown "docs/a.qdx" with a full backup path ending "\a Backup.qdx" gives
    // "docs/a Backup.qdx".
    const char* folderEnd = platform.FindLastChar(shown.c_str(), platform.Separator());
    if (folderEnd == nullptr && platform.Separator() != '/') {
        folderEnd = platform.FindLastChar(shown.c_str(), '/');
    }
    // A shown path with no folder part gives the bare backup name.
    if (folderEnd == nullptr) return name;
    return shown.substr(0, static_cast<std::size_t>(folderEnd - shown.c_str()) + 1) + name;
}

// ---- Files of the batch ----

void AddFolder(Platform& platform, const std::string& shown, const std::string& full,
               bool recursive, std::vector<BatchFile>* files) {
    std::vector<FolderEntry> entries;
    // A folder that cannot be listed becomes one failed entry under the folder's own paths, so the
    // error is reported and the rest of the batch goes on.
    const Win32Error error = ListFolder(full.c_str(), &entries);
    if (error != win32::kSuccess) {
        files->push_back({shown, full, FromWin32Error(error)});
        return;
    }
    // Sorted by byte-wise name comparison so the batch order does not depend on the listing's
    // order; capitals sort before small letters, so "B.qdx" comes before "a.qdx".
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    const char separator = platform.Separator();
    // Builds both path forms for an entry and decides whether it is reported as too long, entered
    // as a folder or queued as a file.
    auto add = [&](const FolderEntry& entry, bool folder) {
        BatchFile file{Join(shown, entry.name, separator), Join(full, entry.name, separator), 0};
        // The converter's paths fit in kMaxPath bytes; a longer one is
        // reported, and a folder that deep is not entered, which also bounds
        // the walk.
        if (file.full.size() >= kMaxPath) {
            file.code = kSysFilenameTooLong;
            files->push_back(std::move(file));
        } else if (folder) {
            // Depth-first: a subfolder's files and all of its own subfolders are added before the
            // next sibling subfolder.
            AddFolder(platform, file.shown, file.full, recursive, files);
        } else {
            files->push_back(std::move(file));
        }
    };
    // Files come before subfolders; backup-named files are left out so that a later run does not
    // convert backups an earlier run made. Entries of any kind other than file or folder are
    // passed over in both loops.
    for (const FolderEntry& entry : entries) {
        if (entry.kind == EntryKind::kFile && EndsWithQdx(entry.name) &&
            !IsBackupName(entry.name)) {
            add(entry, false);
        }
    }
    // Without recursion subfolders are not listed at all, not even as failures.
    if (!recursive) return;
    for (const FolderEntry& entry : entries) {
        if (entry.kind == EntryKind::kFolder) add(entry, true);
    }
}

}  // namespace

// "Notes Backup 3.qdx": the stem "Notes Backup 3" loses " 3" and ends in " Backup", so true;
// "Notes Backup 1.qdx" is false, and "Notes Backup 03.qdx" keeps " 03" in the stem, which then
// does not end in " Backup", so false.
bool IsBackupName(const std::string& name) {
    if (!EndsWithQdx(name)) return false;
    std::string stem = name.substr(0, name.size() - 4);
    // " <n>": n from 2 on, without leading zeros.
    const std::size_t space = stem.rfind(' ');
    // A trailing space leaves no number to strip, and a stem without a space keeps its whole text
    // for the suffix test.
    if (space != std::string::npos && space + 1 < stem.size()) {
        const std::string number = stem.substr(space + 1);
        const bool digits =
            std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
        // Four digits at most keeps std::stoi within int range, so it cannot throw here; a number
        // that fails these tests stays part of the stem.
        if (digits && number[0] != '0' && number.size() <= 4) {
            const int n = std::stoi(number);
            // A number out of range means the name is not a backup at all; the suffix is not then
            // looked for without it.
            if (n < 2 || n > kMaxBackupNumber) return false;
            stem.resize(space);
        }
    }
    constexpr char kSuffix[] = " Backup";
    // Seven: sizeof counts the terminating zero, which the comparison must not include.
    constexpr std::size_t kSuffixLength = sizeof kSuffix - 1;
    return stem.size() >= kSuffixLength &&
           stem.compare(stem.size() - kSuffixLength, kSuffixLength, kSuffix) == 0;
}

// Every path, failed or not, is first expanded into found in argument order; duplicates are
// removed in a second pass.
std::vector<BatchFile> ExpandPaths(Platform& platform, const std::vector<std::string>& paths,
                                   bool recursive) {
    std::vector<BatchFile> found;
    for (const std::string& path : paths) {
        char full[kMaxPath] = {};
        Win32Error error = platform.GetFullPath(path.c_str(), full, sizeof full);
        std::uint32_t attributes = 0;
        // Attributes are asked only for a path that resolved; the directory bit alone selects
        // folder expansion, and anything else is taken as a file as named, without the .qdx and
        // backup-name filters that folder contents get.
        if (error == win32::kSuccess) error = platform.GetPathAttributes(full, &attributes);
        if (error != win32::kSuccess) {
            found.push_back({path, full, FromWin32Error(error)});
        } else if ((attributes & kFileAttributeDirectory) != 0) {
            AddFolder(platform, path, full, recursive, &found);
        } else {
            found.push_back({path, full, 0});
        }
    }
    // Each file once, where it came first: two conversions of one file at a
    // time would only meet at its lock.
    std::vector<BatchFile> files;
    std::vector<std::string> seen;
    for (BatchFile& file : found) {
        // Only entries whose path was taken are compared, by exact full-path text; failed entries
        // are all kept, so each bad argument gets its own report. The search is linear for each
        // file.
        if (file.code == 0 && std::find(seen.begin(), seen.end(), file.full) != seen.end()) {
            continue;
        }
        if (file.code == 0) seen.push_back(file.full);
        files.push_back(std::move(file));
    }
    return files;
}

namespace {

// ---- One file ----

enum class Outcome { kConverted, kSkipped, kFailed, kWouldConvert };

// The text of the JSON "result" field; the final return covers a value outside the enum.
const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::kConverted:
            return "converted";
        case Outcome::kSkipped:
            return "skipped";
        case Outcome::kFailed:
            return "failed";
        case Outcome::kWouldConvert:
            return "would-convert";
    }
    return "failed";
}

// One file's outcome as both output forms need it: from is empty when the file's version could not
// be learned, code is nonzero only for a failure, and message holds the words shown after the
// path.
struct FileResult {
    Outcome outcome = Outcome::kFailed;
    std::optional<std::uint16_t> from;
    ResultCode code = 0;
    std::string backup;   // shown form, or empty
    std::string message;  // plain words, without the path
};

// What the user can do about a failure, after the code's meaning.
std::string FailureWords(const BatchFile& file, ResultCode code, const std::string& backup,
                         std::optional<std::uint16_t> from) {
    // A refused file known to be at format 6 or above gets the kTooNew text; any other failure
    // starts with "error <code>:" and the code's meaning.
    std::string text;
    if (code == kConvertRefused && from && *from >= 6) {
        text = texts::kTooNew;
    } else {
        text = "error " + std::to_string(code) + ": " + MeaningOfCode(code);
    }
    // When a backup exists the message says the original is kept there; otherwise it says the file
    // was not converted.
    text += backup.empty() ? " The file was not converted."
                           : " The original is kept in " + Quoted(backup) + ".";
    // The hint to run quillet check is added only when the path was taken and the converter did
    // not refuse the file.
    if (file.code == 0 && code != kConvertRefused) {
        text += " \"quillet check\" on the file tells more.";
    }
    return text;
}

// Builds a failed result; backup defaults to empty, which FailureWords turns into "The file was
// not converted."
FileResult Failed(const BatchFile& file, ResultCode code, std::optional<std::uint16_t> from,
                  const std::string& backup = std::string()) {
    FileResult r;
    r.outcome = Outcome::kFailed;
    r.from = from;
    r.code = code;
    r.backup = backup;
    r.message = FailureWords(file, code, backup, from);
    return r;
}

// A path that already failed during expansion is reported without touching the disk; otherwise
// ConvertFileTo does the whole work and this only turns its FileConversion into words.
FileResult ConvertOne(Platform& platform, const BatchFile& file, int target) {
    if (file.code != 0) return Failed(file, file.code, std::nullopt);
    FileConversion done;
    const ResultCode code = ConvertFileTo(platform, file.full.c_str(), target, &done);
    const std::optional<std::uint16_t> from =
        done.versionKnown ? std::optional<std::uint16_t>(done.fromVersion) : std::nullopt;
    // The backup is worked out before the result code is checked, so a conversion that fails after
    // making its backup still names it in the failure message.
    const std::string backup =
        done.backup[0] != '\0' ? ShownSibling(platform, file.shown, done.backup) : std::string();
    if (code != 0) return Failed(file, code, from, backup);
    FileResult r;
    r.from = from;
    // Success without conversion means the converter left the file as it was; the skip words come
    // from its reported version.
    if (!done.converted) {
        r.outcome = Outcome::kSkipped;
        r.message = SkipWords(done.fromVersion, target);
        return r;
    }
    r.outcome = Outcome::kConverted;
    r.backup = backup;
    r.message = "converted from " + VersionWords(done.fromVersion) + " to " + TargetWords(target) +
                "; the original is in " + Quoted(backup);
    return r;
}

// The file's bytes, read inside one read access so that no commit of another
// process falls in the middle; empty when it cannot be read.
std::vector<std::uint8_t> ReadSnapshot(Platform& platform, const char* path) {
    std::vector<std::uint8_t> bytes;
    DataFile file(platform);
    bool created = false;
    // A file that cannot be opened read-only gives the empty vector.
    if (file.Open(path, &created, OpenReadOnly | OpenShareRead) != 0) return bytes;
    {
        AccessScope access(file, false);
        std::unique_ptr<File> reader;
        // The bytes are read through a second handle on the same full path, opened only once the
        // access has begun and read while it is held.
        if (access.BeginResult() == 0 &&
            platform.OpenFile(file.FullPath(), FileAccess::kRead, FileShare::kRead,
                              FileDisposition::kOpenExisting, &reader) == win32::kSuccess) {
            std::uint64_t reached = 0;
            // Reading starts only after a seek confirmed to have reached offset 0.
            bool ok = reader->Seek(0, &reached) == win32::kSuccess && reached == 0;
            constexpr std::uint32_t kPiece = 1 << 20;
            // Read in 1 MiB pieces until a short read: a 2.5 MiB file takes reads of 1, 1 and 0.5
            // MiB, and a file of exactly 2 MiB ends on a third read returning 0. No further piece
            // is read once the size has reached kMaxMemoryFileBytes.
            while (ok && bytes.size() < kMaxMemoryFileBytes) {
                const std::size_t had = bytes.size();
                bytes.resize(had + kPiece);
                std::uint32_t got = 0;
                ok = reader->Read(bytes.data() + had, kPiece, &got) == win32::kSuccess;
                // Shrinks the piece to what was actually read, or drops it on a failed read.
                bytes.resize(had + (ok ? got : 0));
                if (got < kPiece) break;
            }
            // Any read error empties the result, so callers never get part of a file; a
            // zero-length file also yields empty bytes.
            if (!ok) bytes.clear();
        }
        access.End(kDiscardAccess);  // nothing is changed
    }
    file.Close();
    return bytes;
}

// The whole conversion of a format 5 file to format 3, run on a copy in
// memory through the same per-file steps.
ResultCode DryRunToTarget(Platform& platform, const char* path, int target) {
    // Empty bytes, whether from a read failure or a zero-length file, are reported as kReadFailed
    // without any conversion attempt.
    std::vector<std::uint8_t> bytes = ReadSnapshot(platform, path);
    if (bytes.empty()) return kReadFailed;
    // The conversion runs on the copy MemoryPlatform holds under a fixed name; the FileConversion
    // it fills is discarded and only the result code is returned.
    MemoryPlatform memory(platform);
    constexpr char kCopy[] = "/dry-run.qdx";
    memory.PutFile(kCopy, std::move(bytes));
    FileConversion done;
    return ConvertFileTo(memory, kCopy, target, &done);
}

// Reports what ConvertOne would do without changing the file: the version decides a skip, the
// check's forecast decides a refusal or an error, and a trial conversion runs in memory when the
// forecast does not reach the target.
FileResult DryRunOne(Platform& platform, const BatchFile& file, int target) {
    if (file.code != 0) return Failed(file, file.code, std::nullopt);
    std::uint16_t version = 0;
    const ResultCode read = ReadFileFormatVersion(platform, file.full.c_str(), &version);
    if (read != 0) return Failed(file, read, std::nullopt);
    FileResult r;
    r.from = version;
    // At or below the target the file is skipped, the same rule ListPlan shows.
    if (version <= target) {
        r.outcome = Outcome::kSkipped;
        r.message = SkipWords(version, target);
        return r;
    }

    // quillet-check's forecast: the converter's plan for the file and its
    // first step run in memory.
    const FileReport report = CheckFile(platform, file.full.c_str(), ProgressFunction());
    const ConvertForecast& f = report.forecast;
    // A file the converter would not offer to convert is reported as a refusal at its known
    // version.
    if (f.action == ConvertAction::kNotOffered) return Failed(file, kConvertRefused, version);
    if (f.action == ConvertAction::kError) {
        r = Failed(file, f.code, version);
        // The forecast's step text, when present, tells where the converter would stop.
        if (!f.step.empty()) r.message += " The converter would stop " + f.step + ".";
        return r;
    }
    // The forecast ran only the first step; when that step ends above the target, such as reaching
    // format 4 on the way from 5 to 3, the whole chain is tried on an in-memory copy by
    // DryRunToTarget.
    if (f.toVersion > target) {
        const ResultCode code = DryRunToTarget(platform, file.full.c_str(), target);
        if (code != 0) return Failed(file, code, version);
    }
    char backup[kMaxPath] = {};
    // The backup name is computed so the message can name it; failing to make one fails the file.
    const ResultCode named = MakeBackupName(platform, file.full.c_str(), backup);
    if (named != 0) return Failed(file, named, version);

    r.outcome = Outcome::kWouldConvert;
    r.backup = ShownSibling(platform, file.shown, backup);
    r.message = "would be converted from " + VersionWords(version) + " to " + TargetWords(target) +
                (f.action == ConvertAction::kInPlace ? " in place" : " through a temporary file") +
                "; the original would be kept in " + Quoted(r.backup) +
                "; the conversion ran without error on a copy in memory";
    // The count adds the problems the report did not list, so it is the total found; it is shown
    // only when at least one problem was listed.
    if (!report.problems.empty()) {
        const std::size_t count = report.problems.size() + report.problemsNotListed;
        r.message += "; quillet check finds " + std::to_string(count) +
                     (count == 1 ? " problem" : " problems") + " in the file";
    }
    return r;
}

// ---- Output ----

std::u16string Wide(Platform& platform, const std::string& text) {
    // The first call, with no buffer, asks for the length; the second fills the buffer.
    const int needed = platform.AnsiToWide(text.c_str(), static_cast<int>(text.size()), nullptr, 0);
    if (needed <= 0) {
        return std::u16string(text.begin(), text.end());  // bytes as Latin-1: still valid JSON
    }
    std::u16string wide(static_cast<std::size_t>(needed), u'\0');
    platform.AnsiToWide(text.c_str(), static_cast<int>(text.size()), wide.data(), needed);
    return wide;
}

// One JSON object per file, ended by a newline, so the output can be read line by line; "to" is
// the format number, such as 4 for --to 3.0, and "from" and "backup" are null when unknown or
// absent.
std::string JsonLine(Platform& platform, const BatchFile& file, const FileResult& r, int target) {
    JsonWriter w;
    w.BeginObject();
    w.Key("path");
    w.String(Wide(platform, file.shown));
    w.Key("from");
    if (r.from) {
        w.Number(*r.from);
    } else {
        w.Null();
    }
    w.Key("to");
    w.Number(target);
    w.Key("result");
    w.String(std::string(OutcomeName(r.outcome)));
    w.Key("code");
    w.Number(r.code);
    w.Key("backup");
    if (r.backup.empty()) {
        w.Null();
    } else {
        w.String(Wide(platform, r.backup));
    }
    w.Key("message");
    w.String(Wide(platform, r.message));
    w.EndObject();
    return w.text() + "\n";
}

// Counts outcomes as they are reported; report runs only on the calling thread, so no lock guards
// the counts.
struct Tally {
    std::size_t converted = 0;
    std::size_t skipped = 0;
    std::size_t failed = 0;
    std::size_t wouldConvert = 0;

    void Add(Outcome outcome) {
        switch (outcome) {
            case Outcome::kConverted:
                ++converted;
                break;
            case Outcome::kSkipped:
                ++skipped;
                break;
            case Outcome::kFailed:
                ++failed;
                break;
            case Outcome::kWouldConvert:
                ++wouldConvert;
                break;
        }
    }
};

// "1 file", but "0 files" and "3 files".
std::string Files(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

// The progress line on standard error: written over in place, and wiped
// before any other line is written.
class ProgressLine {
  public:
    // Enabled only when standard error is a terminal, since the line relies on carriage returns;
    // the clock starts when RunConvertCommand builds it, after any question has been answered.
    ProgressLine(Console& console, Platform& platform)
        : console_(console),
          platform_(platform),
          enabled_(console.ErrorIsTerminal()),
          start_(platform.TickCount()) {}

    void Show(std::size_t done, std::size_t total) {
        if (!enabled_ || platform_.TickCount() - start_ < kProgressAfterMs) return;
        std::string text =
            "quillet convert: " + std::to_string(done) + " of " + Files(total) + " done";
        // The old line is blanked first so that a shorter new text leaves none of the old one
        // behind.
        Wipe();
        console_.Err("\r" + text);
        // Remembers how many columns the next Wipe must blank.
        width_ = text.size();
    }
    void Wipe() {
        // Nothing on screen means nothing is written, so a disabled or not yet shown line never
        // emits carriage returns.
        if (width_ == 0) return;
        console_.Err("\r" + std::string(width_, ' ') + "\r");
        width_ = 0;
    }

  private:
    Console& console_;
    Platform& platform_;
    bool enabled_;
    std::uint32_t start_;
    std::size_t width_ = 0;
};

// Runs `work` on every file, `jobs` at a time, and hands each result to
// `report` in the order of the files, on the calling thread.
template <typename Work, typename Report>
void RunAll(std::size_t count, unsigned jobs, Work work, Report report, ProgressLine& progress) {
    // One slot per file; a worker fills slot i under guard, and the calling thread empties the
    // slots in index order.
    std::vector<std::optional<FileResult>> results(count);
    std::mutex guard;
    std::condition_variable changed;
    std::atomic<std::size_t> next{0};
    std::size_t finished = 0;
    auto worker = [&] {
        for (;;) {
            // fetch_add hands each index to exactly one worker, whatever the number of threads.
            const std::size_t i = next.fetch_add(1);
            if (i >= count) return;
            FileResult result = work(i);
            {
                std::lock_guard<std::mutex> lock(guard);
                results[i] = std::move(result);
                // finished also counts results that cannot be reported yet because an earlier file
                // is still running.
                ++finished;
            }
            // Notified after the lock is released; the waiting side also times out, so a missed
            // wake-up costs at most 200 ms.
            changed.notify_one();
        }
    };
    std::vector<std::thread> threads;
    // Never more threads than files; with no files none are started, and the calling thread's
    // worker returns at once.
    const std::size_t wanted = std::min<std::size_t>(jobs, count);
    for (std::size_t t = 0; t < wanted; ++t) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // fewer threads than asked; at least the calling one works
        }
    }
    // With no thread started, the calling thread does all the work here, so every slot is full
    // before reporting begins.
    if (threads.empty()) worker();

    std::size_t reported = 0;
    while (reported < count) {
        std::unique_lock<std::mutex> lock(guard);
        // Wakes when the next file in order has its result, or after 200 ms so the progress line
        // keeps moving while that file is slow: with file 0 still running and files 1 to 9 done,
        // it shows 9 done and reports nothing.
        changed.wait_for(lock, std::chrono::milliseconds(200),
                         [&] { return results[reported].has_value(); });
        const std::size_t doneNow = finished;
        std::vector<std::pair<std::size_t, FileResult>> ready;
        // Takes the longest run of ready results starting at the next unreported index.
        while (reported < count && results[reported]) {
            ready.emplace_back(reported, std::move(*results[reported]));
            ++reported;
        }
        // report and the progress line run with the lock released, so console output does not hold
        // up workers storing their results.
        lock.unlock();
        for (auto& [index, result] : ready) report(index, result);
        progress.Show(doneNow, count);
    }
    // By now every index has been handed out, so each worker has returned or is about to.
    for (std::thread& thread : threads) thread.join();
    // Clears the last progress text before the summary is written.
    progress.Wipe();
}

// The list shown before the question, and how many files will be converted.
std::size_t ListPlan(Platform& platform, const std::vector<BatchFile>& files, int target,
                     Console& console) {
    // Classifies each file from its version alone, without running the converter: unreadable,
    // skipped, at format 6 or above, or to be converted, and only the last are counted. The list
    // is built whole and written to standard error in one call.
    std::size_t toConvert = 0;
    std::string text;
    for (const BatchFile& file : files) {
        text += "  " + PrintableText(file.shown) + ": ";
        std::uint16_t version = 0;
        const ResultCode code = file.code != 0
                                    ? file.code
                                    : ReadFileFormatVersion(platform, file.full.c_str(), &version);
        if (code != 0) {
            text += "cannot be read (error " + std::to_string(code) + ")\n";
        } else if (version <= target) {
            text += SkipWords(version, target) + "\n";
        } else if (version >= 6) {
            text += "at " + VersionWords(version) + ", which this program cannot convert\n";
        } else {
            ++toConvert;
            text += VersionWords(version) + " to " + TargetWords(target) + "\n";
        }
    }
    console.Err(text);
    return toConvert;
}

// Trailing spaces, a carriage return and leading spaces are removed and ASCII capitals lowered, so
// " YES\r" counts; anything else, including an empty line, is a no, matching the [y/N] default.
bool IsYes(std::string answer) {
    while (!answer.empty() && (answer.back() == ' ' || answer.back() == '\r')) answer.pop_back();
    const std::size_t start = answer.find_first_not_of(' ');
    answer = start == std::string::npos ? std::string() : answer.substr(start);
    for (char& c : answer) c = static_cast<char>(c | (c >= 'A' && c <= 'Z' ? 0x20 : 0));
    return answer == "y" || answer == "yes";
}

}  // namespace

// Usage errors and a question that cannot be asked return kExitUsage before any path is touched;
// the paths are then expanded once, and that same list is shown, asked about, worked and counted.
int RunConvertCommand(Platform& platform, int argc, const char* const* argv, Console& console) {
    Settings settings;
    const std::vector<std::string> args(argv, argv + argc);
    const std::string error = ReadSettings(args, &settings);
    if (!error.empty()) {
        console.Err(kProgram + error +
                    "\nUsage: quillet convert --to VERSION [OPTION]... PATH...\n" +
                    "Try quillet help convert.\n");
        return kExitUsage;
    }
    // Either --dry-run or --yes removes the question; with neither, it is asked, and only at a
    // terminal.
    const bool ask = !settings.dryRun && !settings.yes;
    if (ask && !console.InputIsTerminal()) {
        console.Err(std::string(kProgram) +
                    "standard input is not a terminal, so no question can be asked: add --yes "
                    "to convert, or --dry-run to see what would happen. Nothing was changed.\n");
        return kExitUsage;
    }

    const std::vector<BatchFile> files = ExpandPaths(platform, settings.paths, settings.recursive);
    if (ask) {
        console.Err(kProgram + Files(files.size()) + ":\n");
        const std::size_t toConvert = ListPlan(platform, files, settings.target, console);
        // With nothing to convert, no question is asked and the batch runs, reporting its skips
        // and failures.
        if (toConvert > 0) {
            console.Err("Convert " + Files(toConvert) + " to Quillet Version " +
                        TargetWords(settings.target) + "? [y/N] ");
            std::string answer;
            if (!console.ReadLine(&answer) || !IsYes(answer)) {
                console.Err(std::string(kProgram) + "nothing was converted.\n");
                // A failed read or any answer but yes leaves every file untouched and fails the
                // command.
                return kExitFailed;
            }
        }
    }

    unsigned jobs = settings.jobs;
    // hardware_concurrency may report 0, which max turns into 1; the result is capped at kMaxJobs.
    if (jobs == 0) jobs = std::max(1u, std::min(kMaxJobs, std::thread::hardware_concurrency()));
    ProgressLine progress(console, platform);
    Tally tally;
    const int target = settings.target;
    // Runs on worker threads; it only reads settings, files and target.
    auto work = [&](std::size_t i) {
        return settings.dryRun ? DryRunOne(platform, files[i], target)
                               : ConvertOne(platform, files[i], target);
    };
    // Runs on the calling thread in file order. With --json every file gets a JSON line on
    // standard output and failures are also told on standard error; without it, failures go only
    // to standard error and the rest to standard output.
    auto report = [&](std::size_t i, const FileResult& result) {
        tally.Add(result.outcome);
        progress.Wipe();
        if (settings.json) console.Out(JsonLine(platform, files[i], result, target));
        if (result.outcome == Outcome::kFailed) {
            console.Err(kProgram + PrintableText(files[i].shown) + ": " + result.message + "\n");
        } else if (!settings.json) {
            console.Out(PrintableText(files[i].shown) + ": " + result.message + "\n");
        }
    };
    RunAll(files.size(), jobs, work, report, progress);

    // Only a failed file fails the command; skips and dry-run forecasts do not.
    const int exitCode = tally.failed > 0 ? kExitFailed : kExitOk;
    if (settings.json) {
        JsonWriter w;
        w.BeginObject();
        w.Key("summary");
        // "summary": true marks the closing object, a key the per-file lines lack.
        w.Bool(true);
        w.Key("files");
        w.Number(static_cast<std::int64_t>(files.size()));
        w.Key("converted");
        w.Number(static_cast<std::int64_t>(tally.converted));
        w.Key("skipped");
        w.Number(static_cast<std::int64_t>(tally.skipped));
        w.Key("failed");
        w.Number(static_cast<std::int64_t>(tally.failed));
        w.Key("would-convert");
        w.Number(static_cast<std::int64_t>(tally.wouldConvert));
        w.Key("exit");
        w.Number(exitCode);
        w.EndObject();
        console.Out(w.text() + "\n");
    } else {
        // Reads like "quillet convert: 3 files: 2 converted, 1 skipped, 0 failed"; a dry run puts
        // the would-convert count first instead.
        std::string summary = kProgram + Files(files.size()) + ": ";
        summary += settings.dryRun ? std::to_string(tally.wouldConvert) + " would be converted"
                                   : std::to_string(tally.converted) + " converted";
        summary += ", " + std::to_string(tally.skipped) + " skipped, " +
                   std::to_string(tally.failed) + " failed\n";
        console.Err(summary);
    }
    return exitCode;
}

}  // namespace quillet
