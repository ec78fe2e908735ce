#include "base/device_name.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(DeviceName, EveryDeviceInEveryFormAndNothingElse) {
    struct Row { const char* name; bool device; };
    const Row rows[] = {
        {"con", true}, {"CON", true}, {"Prn", true}, {"aux", true}, {"nul", true},
        {"com1", true}, {"COM9", true}, {"lpt1", true}, {"LpT9", true},
        {"con.txt", true}, {"NUL.tar.gz", true}, {"com1.dat", true}, {"con .txt", true}, {"con.", true},
        {"com0", false}, {"lpt10", false}, {"com", false}, {"cons", false}, {"acon", false},
        {"con_x", false}, {"x.con", false}, {"", false}, {".con", false}, {"co", false}, {"lpt", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(orvex::IsDeviceName(row.name, std::strlen(row.name)), row.device);
    }
}

TEST(DeviceName, AnyComponentOfAPath) {
    struct Row { const char* path; bool device; };
    const Row rows[] = {
        {"data\\con", true}, {"aux\\levels.xf", true}, {"data/Lpt3.log", true}, {"a\\b\\nul.txt", true},
        {"data\\console", false}, {"data\\levels.xf", false}, {"connect\\x", false}, {"x", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(orvex::HasDeviceComponent(row.path, std::strlen(row.path)), row.device);
    }
}
