#pragma once
// The quillet program: one command with subcommands (convert, check, ...),
// run against any Platform and Console so that tests can call it.
//
// Each subcommand is one entry of the table in QuilletCommands.cpp: its name,
// a one-line summary for `quillet --help`, its help text for `quillet help
// NAME` and `quillet NAME --help`, and the function that runs it. Adding a
// subcommand is adding one entry.

#include <span>
#include <string>

#include "check/CheckCommand.h"
#include "platform/Platform.h"

namespace quillet {

// Standard output and error (CheckOutput), and the user at a terminal.
class Console : public CheckOutput {
  public:
    // Standard input is a terminal: a question can be asked.
    virtual bool InputIsTerminal() = 0;
    // Standard error is a terminal: a progress line can be shown there.
    virtual bool ErrorIsTerminal() = 0;
    // Reads one line of standard input, without its line end. False at the
    // end of input.
    virtual bool ReadLine(std::string* line) = 0;
};

// Exit codes of every subcommand.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A subcommand's function: its arguments after its name, and its exit code.
using SubcommandFunction = int (*)(Platform& platform, int argc, const char* const* argv,
                                   Console& console);

struct Subcommand {
    const char* name;
    const char* summary;  // one line, no full stop
    const char* help;     // the whole help text, each line ended
    SubcommandFunction run;
};

// Every subcommand, in the order `quillet --help` lists them.
std::span<const Subcommand> Subcommands();

// Runs the program with its arguments (argv[0] excluded) and returns the
// exit code.
int RunQuillet(Platform& platform, int argc, const char* const* argv, Console& console);

// The version line of --version.
extern const char kQuilletVersionText[];

// The subcommands' functions.
int RunConvertCommand(Platform& platform, int argc, const char* const* argv, Console& console);
int RunCheckCommand(Platform& platform, int argc, const char* const* argv, Console& console);
int RunSalvageCommand(Platform& platform, int argc, const char* const* argv, Console& console);

}  // namespace quillet
