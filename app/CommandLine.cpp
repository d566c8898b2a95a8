// ParseCommandLine: GNU-style options without global state.

#include "app/CommandLine.h"

#include <cstring>

namespace quillet {

namespace {

// The option whose long name is `name`, or else the only one it is a prefix
// of. *error tells why none was found.
const OptionSpec* FindLong(std::span<const OptionSpec> specs, const std::string& name,
                           std::string* error) {
    // An exact name wins even when it is also a prefix of another long name; otherwise the name
    // must be a prefix of exactly one, so "--rec" finds recursive, while the empty name from
    // "--=x" is a prefix of every option.
    const OptionSpec* prefixMatch = nullptr;
    int prefixMatches = 0;
    for (const OptionSpec& spec : specs) {
        if (name == spec.longName) return &spec;
        // strncmp stops at the first difference or at the end of longName, so a name longer than
        // longName never matches as a prefix.
        if (std::strncmp(spec.longName, name.c_str(), name.size()) == 0) {
            prefixMatch = &spec;
            ++prefixMatches;
        }
    }
    if (prefixMatches == 1) return prefixMatch;
    *error = (prefixMatches == 0 ? "unknown option --" : "ambiguous option --") + name;
    return nullptr;
}

const OptionSpec* FindShort(std::span<const OptionSpec> specs, char name) {
    for (const OptionSpec& spec : specs) {
        // A shortName of 0 never matches, so options without a short form are reachable only by
        // their long name.
        if (spec.shortName != 0 && spec.shortName == name) return &spec;
    }
    return nullptr;
}

}  // namespace

std::string ParseCommandLine(std::span<const OptionSpec> specs, std::span<const std::string> args,
                             ParsedCommandLine* parsed) {
    *parsed = ParsedCommandLine{};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Everything after "--" is an operand, even text that starts with a dash.
        if (arg == "--") {
            parsed->operands.insert(parsed->operands.end(), args.begin() + i + 1, args.end());
            break;
        }
        // Operands and options may interleave; an empty argument is an operand too.
        if (arg.size() < 2 || arg[0] != '-') {
            parsed->operands.push_back(arg);  // "-" alone is an operand too
            continue;
        }
        if (arg[1] == '-') {
            // For "--jobs=4", equals is 6, the name is the 4 bytes after the dashes, "jobs", and
            // the value is "4"; without '=', npos keeps the rest of the argument as the name.
            const std::size_t equals = arg.find('=');
            const std::string name =
                arg.substr(2, equals == std::string::npos ? equals : equals - 2);
            std::string error;
            const OptionSpec* spec = FindLong(specs, name, &error);
            if (spec == nullptr) return error;
            ParsedOption option{spec->id, {}};
            if (!spec->takesValue) {
                if (equals != std::string::npos) {
                    return std::string("option --") + spec->longName + " takes no value";
                }
            } else if (equals != std::string::npos) {
                option.value = arg.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                // The next argument is taken as the value whatever it looks like, so "--to -n"
                // gives --to the value "-n".
                option.value = args[++i];
            } else {
                return std::string("option --") + spec->longName + " needs a value";
            }
            parsed->options.push_back(std::move(option));
            continue;
        }
        // One or more short options; one that takes a value takes the rest
        // of the argument, or else the next argument.
        for (std::size_t k = 1; k < arg.size(); ++k) {
            // "-yr" gives yes and recursive, and "-yj4" gives yes, then jobs with the value "4".
            const OptionSpec* spec = FindShort(specs, arg[k]);
            if (spec == nullptr) return std::string("unknown option -") + arg[k];
            ParsedOption option{spec->id, {}};
            if (spec->takesValue) {
                if (k + 1 < arg.size()) {
                    option.value = arg.substr(k + 1);
                } else if (i + 1 < args.size()) {
                    option.value = args[++i];
                } else {
                    return std::string("option -") + arg[k] + " needs a value";
                }
                parsed->options.push_back(std::move(option));
                // The rest of the argument was the value, so no more letters are read from it.
                break;
            }
            parsed->options.push_back(std::move(option));
        }
    }
    return std::string();
}

}  // namespace quillet
