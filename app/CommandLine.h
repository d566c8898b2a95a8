#pragma once
// The options of the quillet program, read the way GNU programs read theirs:
// options and operands in any order, "--name value" and "--name=value",
// "-x value" and "-xvalue", flags bundled ("-yr"), a long name shortened to
// any prefix that names one option alone, "-" an operand, and "--" ending the
// options. Written here instead of taken from getopt_long so that it keeps no
// global state and reads any argument list a test hands it.

#include <span>
#include <string>
#include <vector>

namespace quillet {

struct OptionSpec {
    const char* longName;  // without the dashes
    char shortName;        // 0 when the option has no short form
    bool takesValue;
    int id;  // what ParsedOption::id holds for it
};

struct ParsedOption {
    int id = 0;
    std::string value;  // for an option that takes a value
};

struct ParsedCommandLine {
    std::vector<ParsedOption> options;  // in the order given
    std::vector<std::string> operands;  // in the order given
};

// Reads `args` against `specs`. Returns the empty text, or the usage error in
// a sentence ("unknown option --frobnicate"); *parsed is then incomplete.
std::string ParseCommandLine(std::span<const OptionSpec> specs, std::span<const std::string> args,
                             ParsedCommandLine* parsed);

}  // namespace quillet
