// Entry of the path layer's test program: "--child <name>" runs one child
// case (fixture::ChildMain, in typed_file_test.cpp), anything else runs the
// tests.
#include "tests/support/file_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return fixture::ChildMain(argv[2]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
