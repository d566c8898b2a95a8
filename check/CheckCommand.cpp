// quillet-check's command line: options, the reports in order, progress
// lines for slow files, and the exit code.

#include "check/CheckCommand.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "check/FileReport.h"
#include "check/JsonWriter.h"
#include "check/TextReport.h"
#include "platform/Utf8Text.h"

#ifndef QUILLET_CHECK_VERSION
// Without QUILLET_CHECK_VERSION from the build, the version reads "0".
#define QUILLET_CHECK_VERSION "0"
#endif

namespace quillet {

const char kCheckVersionText[] = "quillet-check " QUILLET_CHECK_VERSION "\n";

namespace {

constexpr char kHelpText[] =
    "Usage: quillet-check [--json] [--verbose] FILE...\n"
    "Tells what is in each Quillet data file, whether it is sound, and what the\n"
    "converter would do with it. Files are only read, never changed; a file that\n"
    "another program has open for reading can be checked.\n"
    "\n"
    "Each file gets one verdict: sound; sound, with notes (harmless oddities that\n"
    "Quillet passes over); damaged, but it converts (the conversion carries the\n"
    "damage over); damaged, it will not convert. A report that is not sound ends\n"
    "with what you can do.\n"
    "\n"
    "  --json      print one JSON document instead of the plain report\n"
    "  --verbose   say where each problem is in the file's own terms (table,\n"
    "              chunk, record, block, byte)\n"
    "  --help      print this help and end\n"
    "  --version   print the version and end\n"
    "  --          every argument after this one is a file\n"
    "\n"
    "Exit code: 0 when every file is sound (with notes or without), 1 when one\n"
    "is damaged, 2 for a usage error or a file that cannot be read.\n";

// Equal to kExitUsage in QuilletCommands.h, so check's usage errors match those of the other
// commands.
constexpr int kUsageError = 2;
// How long, in the platform's tick units, a file's check runs before its first progress line, and
// the least gap between two lines.
constexpr std::uint32_t kProgressAfterMs = 1000;

}  // namespace

// Every argument is parsed before any file is read, so a usage error anywhere means no file is
// checked.
int RunCheck(Platform& platform, int argc, const char* const* argv, CheckOutput& output) {
    bool json = false;
    bool verbose = false;
    bool optionsEnded = false;
    std::vector<const char*> files;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        // Only arguments starting with two dashes are options. "-x" or "-" is taken as a file
        // name, and after "--" so is "--json".
        if (!optionsEnded && arg[0] == '-' && arg[1] == '-') {
            if (std::strcmp(arg, "--") == 0) {
                optionsEnded = true;
            } else if (std::strcmp(arg, "--json") == 0) {
                json = true;
            } else if (std::strcmp(arg, "--verbose") == 0) {
                verbose = true;
            } else if (std::strcmp(arg, "--help") == 0) {
                output.Out(kHelpText);
                return 0;
            } else if (std::strcmp(arg, "--version") == 0) {
                output.Out(kCheckVersionText);
                return 0;
            } else {
                output.Err(std::string("quillet-check: unknown option ") + PrintableText(arg) +
                           "\nTry quillet-check --help.\n");
                return kUsageError;
            }
        } else if (arg[0] == '\0') {
            output.Err("quillet-check: an empty file name\n");
            return kUsageError;
        } else {
            files.push_back(arg);
        }
    }
    // For example, "--json --verbose" alone ends here with exit code 2.
    if (files.empty()) {
        output.Err(
            "quillet-check: no file given\nUsage: quillet-check [--json] [--verbose] FILE...\n");
        return kUsageError;
    }

    // The highest code over all files wins. One damaged file gives 1, but an unreadable file
    // anywhere gives 2.
    int exitCode = 0;
    std::vector<FileReport> reports;
    for (const char* path : files) {
        // A line on standard error at most once a second, from the first
        // second on, so that a long check shows it is still going.
        const std::uint32_t start = platform.TickCount();
        std::uint32_t lastShown = start;
        bool shown = false;
        // The unsigned subtraction stays right across a wrap of the 32-bit tick count. With start
        // 1000: a call at 1500 stays silent, 2100 shows a line, 2600 is silent (only 500 since),
        // and 3200 shows again.
        const ProgressFunction progress = [&](const char* stage) {
            const std::uint32_t now = platform.TickCount();
            if (now - start < kProgressAfterMs) return;
            if (shown && now - lastShown < kProgressAfterMs) return;
            shown = true;
            lastShown = now;
            output.Err("quillet-check: " + PrintableText(path) + ": " + stage + "...\n");
        };
        FileReport report = CheckFile(platform, path, progress);
        exitCode = std::max(exitCode, report.ExitCode());
        // With --json, the reports are kept and written as one document after the last file. Plain
        // text is written as soon as each file is checked.
        if (json) {
            reports.push_back(std::move(report));
        } else {
            // A blank line separates the reports. Pointers are compared, so only the first
            // argument's report goes without one, even if a later argument repeats its name.
            if (path != files.front()) output.Out("\n");
            output.Out(ReportToText(platform, report, verbose));
        }
    }
    if (json) output.Out(ReportsToJson(platform, reports));
    return exitCode;
}

}  // namespace quillet
