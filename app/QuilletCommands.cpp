// The quillet program's subcommand table, its help and version, and the
// dispatch to a subcommand.

#include "app/QuilletCommands.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "salvage/Salvage.h"

#ifndef QUILLET_VERSION
// Without QUILLET_VERSION from the build, the version reads "0". A definition must expand to a
// string literal, because it is joined to the literals around it in kQuilletVersionText.
#define QUILLET_VERSION "0"
#endif

namespace quillet {

// Printed for --version at the top level, and also when --version comes after a command name. The
// text carries its own line end because Console::Out writes it as given.
const char kQuilletVersionText[] = "quillet " QUILLET_VERSION "\n";

namespace {

// Printed by "quillet help convert" and by "quillet convert --help". RunQuillet answers both
// itself, so RunConvertCommand is never called for a --help that comes before "--".
constexpr char kConvertHelp[] =
    "Usage: quillet convert --to VERSION [OPTION]... PATH...\n"
    "Converts Quillet data files to an older Quillet version, each as quillet-convert\n"
    "would: the original is kept as \"NAME Backup.qdx\" (or \"NAME Backup 2.qdx\", ...)\n"
    "next to the file, and a file that cannot be converted is left as it was.\n"
    "\n"
    "PATH is a file or a folder. A folder stands for its *.qdx files (with\n"
    "--recursive, those of its subfolders too), leaving out files named like the\n"
    "backups (\"NAME Backup.qdx\", \"NAME Backup 2.qdx\", ...): name a backup to\n"
    "convert it. Files already at or below VERSION are skipped.\n"
    "\n"
    "  -t, --to VERSION  the Quillet version to reach: 3.0 (format 4) or 2.0\n"
    "                    (format 3); a format 5 file reaches 2.0 in one step\n"
    "  -y, --yes         convert without asking (needed when standard input is not\n"
    "                    a terminal)\n"
    "  -n, --dry-run     tell what would happen to each file, changing nothing: the\n"
    "                    converter's plan, run on a copy in memory\n"
    "      --json        one JSON object per line on standard output for each file,\n"
    "                    then a summary object\n"
    "  -j, --jobs N      convert N files at a time (default: one per processor)\n"
    "  -r, --recursive   take the *.qdx files of subfolders too\n"
    "      --help        print this help and end\n"
    "      --            every argument after this one is a PATH\n"
    "\n"
    "On a terminal the files and what will happen to them are listed first, with\n"
    "one question for them all. One line per file goes to standard output;\n"
    "failures go to standard error with the code, what it means and what to do.\n"
    "\n"
    "Exit status: 0 when every file is converted or already at VERSION, 1 when a\n"
    "file failed (the others are converted) or the question was not answered yes,\n"
    "2 for a usage error (nothing is changed).\n";

// This help, not the kHelpText in CheckCommand.cpp, is what users of this program see. RunQuillet
// answers --help before RunCheck ever reads its arguments.
constexpr char kCheckHelp[] =
    "Usage: quillet check [--json] [--verbose] FILE...\n"
    "Tells what is in each Quillet data file, whether it is sound, and what the\n"
    "converter would do with it: the same report as quillet-check. Files are only\n"
    "read, never changed.\n"
    "\n"
    "      --json      print one JSON document instead of the plain report\n"
    "      --verbose   say where each problem is in the file's own terms\n"
    "      --help      print this help and end\n"
    "      --          every argument after this one is a FILE\n"
    "\n"
    "Exit status: 0 when every file is sound (with notes or without), 1 when one\n"
    "is damaged, 2 for a usage error or a file that cannot be read.\n";

// Printed for "help salvage" and "salvage --help". The parse error in RunSalvageCommand points
// users here.
constexpr char kSalvageHelp[] =
    "Usage: quillet salvage FILE [--output OUT] [--json]\n"
    "Gets back everything that can be read from a damaged Quillet data file into a\n"
    "new file of the same format, sound and ready to convert: every list, folder,\n"
    "column and item that can still be read. FILE is only read, never changed.\n"
    "\n"
    "      --output OUT  the new file (default: \"NAME Salvaged.qdx\" next to FILE);\n"
    "                    it must not exist: nothing is ever overwritten\n"
    "      --json        print the report as one JSON document\n"
    "      --help        print this help and end\n"
    "\n"
    "The report tells, for each folder and list, what was kept and what was lost.\n"
    "\n"
    "Exit status: 0 when nothing was lost (FILE was sound; OUT is a clean, compacted\n"
    "copy), 1 when OUT was written and something was lost, 2 when nothing could be\n"
    "written (a usage error, an unreadable header, no table readable).\n";

// MainHelp lists the commands in this order. FindSubcommand returns the first entry whose name
// matches, so a second entry with the same name would never run.
constexpr Subcommand kSubcommands[] = {
    {"convert", "convert data files to an older Quillet version", kConvertHelp, RunConvertCommand},
    {"check", "tell what is in data files and whether they are sound", kCheckHelp, RunCheckCommand},
    {"salvage", "get back what can be read from a damaged data file", kSalvageHelp,
     RunSalvageCommand},
};

// Shared by MainHelp and by the error RunQuillet gives when no argument at all is passed.
constexpr char kUsageLine[] = "Usage: quillet COMMAND [OPTION]... [ARGUMENT]...\n";

// The command list is built from the table, so a new entry in kSubcommands appears in the main
// help with no change here. Only the "help" line is written by hand.
std::string MainHelp() {
    std::string text = kUsageLine;
    text +=
        "Converts Quillet data files to an older Quillet version and checks them, for\n"
        "scripts and batches of files.\n"
        "\n"
        "Commands:\n";
    for (const Subcommand& command : Subcommands()) {
        std::string line = "  ";
        line += command.name;
        // Pads "  NAME" to 12 characters, but always adds at least two spaces. "  convert" has 9
        // characters and becomes 12, so the summary starts in column 13. A 10-letter name gives 12
        // characters, padded to 14.
        line.resize(std::max<std::size_t>(line.size() + 2, 12), ' ');
        text += line + command.summary + "\n";
    }
    text +=
        "  help      print the help of a command: quillet help COMMAND\n"
        "\n"
        "Options:\n"
        "  --help      print this help and end\n"
        "  --version   print the version and end\n"
        "\n"
        "Exit status: 0 success, 1 a file failed or has a problem, 2 a usage error.\n";
    return text;
}

// Linear search with an exact, case-sensitive match, so "Check" is not "check". Returns null when
// nothing matches; both callers then report an unknown command.
const Subcommand* FindSubcommand(const char* name) {
    for (const Subcommand& command : Subcommands()) {
        if (std::strcmp(command.name, name) == 0) return &command;
    }
    return nullptr;
}

// An unknown command is a usage error, so it exits with 2, as a bad option does.
int UnknownCommand(const char* name, Console& console) {
    console.Err(std::string("quillet: unknown command '") + name + "'\nTry quillet --help.\n");
    return kExitUsage;
}

}  // namespace

// The span views the static table, so the pointers FindSubcommand returns stay valid for the whole
// run.
std::span<const Subcommand> Subcommands() {
    return kSubcommands;
}

// The Console is passed on as the CheckOutput, so check writes straight to the console. RunCheck
// parses its own arguments.
int RunCheckCommand(Platform& platform, int argc, const char* const* argv, Console& console) {
    return RunCheck(platform, argc, argv, console);
}

// The arguments are parsed before anything runs. On a parse error the usage code is returned
// without touching any file.
int RunSalvageCommand(Platform& platform, int argc, const char* const* argv, Console& console) {
    SalvageOptions options;
    std::string error;
    if (!ParseSalvageArguments(argc, argv, &options, &error)) {
        console.Err("quillet salvage: " + error + "\nTry quillet help salvage.\n");
        return kExitUsage;
    }
    // RunSalvage writes into string streams. These reach the console only after it returns,
    // standard output first, so none of its output shows while it runs.
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunSalvage(platform, options, out, err);
    console.Out(out.str());
    console.Err(err.str());
    return status;
}

// The order of the tests decides how the first argument is read: top-level --help, -h and
// --version first, then "help", then any other leading dash, then the table lookup.
int RunQuillet(Platform& platform, int argc, const char* const* argv, Console& console) {
    // Happens when main received no arguments beyond the program name.
    if (argc == 0) {
        console.Err(std::string(kUsageLine) + "Try quillet --help.\n");
        return kExitUsage;
    }
    const char* first = argv[0];
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) {
        console.Out(MainHelp());
        return kExitOk;
    }
    if (std::strcmp(first, "--version") == 0) {
        console.Out(kQuilletVersionText);
        return kExitOk;
    }
    // "help" alone prints the main help; "help check" prints kCheckHelp. Two or more words after
    // "help" are a usage error.
    if (std::strcmp(first, "help") == 0) {
        if (argc == 1) {
            console.Out(MainHelp());
            return kExitOk;
        }
        if (argc > 2) {
            console.Err("quillet: help takes one command\nUsage: quillet help COMMAND\n");
            return kExitUsage;
        }
        const Subcommand* command = FindSubcommand(argv[1]);
        if (command == nullptr) return UnknownCommand(argv[1], console);
        console.Out(command->help);
        return kExitOk;
    }
    // Only reached once --help, -h and --version are ruled out. A first argument such as "--json"
    // is reported here instead of being looked up as a command name.
    if (first[0] == '-') {
        console.Err(std::string("quillet: unknown option ") + first +
                    " (options follow the command)\nTry quillet --help.\n");
        return kExitUsage;
    }
    const Subcommand* command = FindSubcommand(first);
    if (command == nullptr) return UnknownCommand(first, console);

    // --help and --version anywhere before "--" are answered here, whatever
    // else is given, so that every command answers them the same way.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--help") == 0) {
            console.Out(command->help);
            return kExitOk;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            console.Out(kQuilletVersionText);
            return kExitOk;
        }
    }
    // The command receives the arguments after its own name. For "check --json a.qdx" (argc 3),
    // RunCheckCommand gets argc 2 with argv[0] = "--json".
    return command->run(platform, argc - 1, argv + 1, console);
}

}  // namespace quillet
