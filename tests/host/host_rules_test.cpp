// The desktop program's window arithmetic: placement by monitor DPI, the
// title-bar theme from the registry value, and the maximised bounds.
#include <gtest/gtest.h>

#include "host_rules.h"

using namespace tirn::host;

// Position and size both grow by dpi / 96 from a base of 10, 10, 1000, 720: at 144 the factor is
// 1.5, giving 15, 15, 1500, 1080.
TEST(HostRules, PlacementScalesWithTheMonitorDpi) {
    struct Case {
        unsigned dpi;
        Rect expected;
    };
    const Case cases[] = {
        {96, {10, 10, 1000, 720}},   {144, {15, 15, 1500, 1080}},
        {192, {20, 20, 2000, 1440}}, {120, {13, 13, 1250, 900}},  // 12.5 rounds away from zero
        {0, {10, 10, 1000, 720}},                                 // unknown: as 96
    };
    for (const Case& c : cases)
        EXPECT_EQ(scaledPlacement(c.dpi), c.expected) << "dpi " << c.dpi;
}

TEST(HostRules, TitleBarIsDarkOnlyWhenAppsUseTheDarkTheme) {
    EXPECT_TRUE(darkTitleBar(0u));
    EXPECT_FALSE(darkTitleBar(1u));
    // A missing registry value gives a light title bar, and so does a number other than 0 and 1,
    // so dark needs an explicit 0.
    EXPECT_FALSE(darkTitleBar(std::nullopt));
    EXPECT_FALSE(darkTitleBar(2u));
}

TEST(HostRules, MaximisedWindowLeavesTheTaskbarVisible) {
    struct Case {
        const char* name;
        Rect monitor;
        Rect work;
        MaximizedBounds expected;
    };
    // The rectangles hold x, y, width and height. The expected position is the work area's corner
    // measured from the monitor's own corner, not from the desktop's: in the last row -1280 -
    // (-1280) = 0 and 140 - 100 = 40. The size is the work area's, unchanged.
    const Case cases[] = {
        {"taskbar at the bottom", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, {0, 0, 1920, 1040}},
        {"taskbar on the left", {0, 0, 1920, 1080}, {62, 0, 1858, 1080}, {62, 0, 1858, 1080}},
        {"taskbar at the top", {0, 0, 1920, 1080}, {0, 48, 1920, 1032}, {0, 48, 1920, 1032}},
        {"second monitor to the right",
         {1920, 0, 2560, 1440},
         {1920, 0, 2560, 1400},
         {0, 0, 2560, 1400}},
        {"second monitor to the left, taskbar on top",
         {-1280, 100, 1280, 1024},
         {-1280, 140, 1280, 984},
         {0, 40, 1280, 984}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(maximizedBounds(c.monitor, c.work), c.expected) << c.name;
}
