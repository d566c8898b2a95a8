// The entry point of quillet, on every platform a console program.

#include <cstdio>
#include <iostream>
#include <string>

#include "app/QuilletCommands.h"
#include "platform/Folders.h"

namespace {

// Writes straight to the C standard streams and flushes after every write. Output and error text
// therefore appear in the order of the calls, even when both are redirected.
class StandardConsole final : public quillet::Console {
  public:
    void Out(const std::string& text) override {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    void Err(const std::string& text) override {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
    bool InputIsTerminal() override { return quillet::IsTerminal(quillet::StandardStream::kInput); }
    bool ErrorIsTerminal() override { return quillet::IsTerminal(quillet::StandardStream::kError); }
    // Drops one trailing carriage return, so a line ending in CR LF reads the same as one ending
    // in LF. Returns false once getline fails at the end of input.
    bool ReadLine(std::string* line) override {
        if (!std::getline(std::cin, *line)) return false;
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return true;
    }
};

}  // namespace

// Drops the program name before dispatch. When argc is 0, no arguments are passed and argv is not
// advanced.
int main(int argc, char** argv) {
    StandardConsole console;
    return quillet::RunQuillet(quillet::Platform::Default(), argc > 0 ? argc - 1 : 0,
                               argc > 0 ? argv + 1 : argv, console);
}
