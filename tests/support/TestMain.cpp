// The main of every test program that starts itself again as a second
// process: GoogleTest, or, when started with "--child <mode> <args...>" by a
// test that needs another process, the child mode the program supplies in its
// RunChildMode (tests/platform/ChildProcess.h).
//
// It is not part of the support library: each program that needs it lists it
// among its sources, the others link GoogleTest's own main.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>

#include "tests/platform/ChildProcess.h"

int main(int argc, char** argv) {
#ifdef SIGPIPE
    ::signal(SIGPIPE, SIG_IGN);  // a child that died must not kill the test
#endif
    if (argc >= 2 && std::strcmp(argv[1], "--child") == 0) {
        return quillet::testing::RunChildMode(argc - 2, argv + 2);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
