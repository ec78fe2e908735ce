// Entry of every test program of this folder: "--child <name>" runs one
// child case (rest::ChildMain), anything else runs the tests.
#include "tests/rest/rest_support.h"

#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return rest::ChildMain(argv[2]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
