// The child modes of the quillet-check test program, started by a test with
// "--child <mode> <args...>" (tests/support/TestMain.cpp):
//
//   hold <path>   opens the data file for reading the way a reader of the
//                 list manager does (read-only, others may read), says
//                 "open <code>", and keeps it open until the end of input.

#include <cstring>
#include <iostream>
#include <string>

#include "container/DataFile.h"
#include "tests/platform/ChildProcess.h"

namespace quillet::testing {

int RunChildMode(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[0], "hold") != 0) return 2;
    DataFile file(Platform::Default());
    bool created = false;
    const ResultCode r = file.Open(argv[1], &created, OpenReadOnly | OpenShareRead);
    std::cout << "open " << r << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

}  // namespace quillet::testing
