// The window's opening geometry against the available area of its screen,
// in logical units: kept where it fits, else cut down and moved inside.
#include "host/window_geometry.h"

#include <gtest/gtest.h>

namespace qiv::host {
namespace {

TEST(WindowGeometry, KeepsTheRequestWhereItFitsAndClampsItElsewhere) {
    const QRect requested(10, 10, 1280, 720);
    struct Case {
        const char* name;
        QRect available;
        QRect expected;
    };
    const Case cases[] = {
        {"1440x900 at 100 %", {0, 0, 1440, 900}, requested},
        {"exactly fitting", {10, 10, 1280, 720}, requested},
        // 1600 x 1000 pixels at 200 % are 800 x 500 logical units.
        {"1600x1000 at 200 %", {0, 0, 800, 500}, {0, 0, 800, 500}},
        {"200 % with a 24 unit panel on top", {0, 24, 800, 476}, {0, 24, 800, 476}},
        {"wide but short", {0, 0, 1920, 600}, {10, 0, 1280, 600}},
        {"a second screen to the right", {1440, 0, 1280, 1024}, {1440, 10, 1280, 720}},
        {"1366x768 at 125 %", {0, 0, 1093, 614}, {0, 0, 1093, 614}},
        {"no screen known", {}, requested},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect fitted = fitToScreen(requested, c.available);
        EXPECT_EQ(fitted, c.expected);
        if (!c.available.isEmpty()) {
            EXPECT_TRUE(c.available.contains(fitted));
        }
    }
}

}  // namespace
}  // namespace qiv::host
