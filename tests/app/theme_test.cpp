// The signer's theme against the palette the platform gives: its light and
// dark schemes replace that palette and add a style sheet; the contrast
// scheme (a contrast theme the user chose) gives every colour back to the
// platform and drops the style sheet, also after one of ours was applied.
#include "widgets/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>
#include <memory>

namespace qiv::app {
namespace {

// This program's own application, created before any theme is applied, so
// that the platform's palette can be recorded first.
class ThemeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        application_ = std::make_unique<QApplication>(argc_, argv_);
        // Under the style the theme installs: the style supplies the roles
        // the platform leaves open.
        application_->setStyle(QStringLiteral("Fusion"));
        platform_ = std::make_unique<QPalette>(QGuiApplication::palette());
    }
    static void TearDownTestSuite() {
        platform_.reset();
        application_.reset();
    }

    static bool isPlatformPalette(const QPalette& palette) {
        for (int group = 0; group < QPalette::NColorGroups; ++group) {
            for (int role = 0; role < QPalette::NColorRoles; ++role) {
                const auto g = static_cast<QPalette::ColorGroup>(group);
                const auto r = static_cast<QPalette::ColorRole>(role);
                if (palette.color(g, r) != platform_->color(g, r)) return false;
            }
        }
        return true;
    }

    static inline int argc_ = 1;
    static inline char name_[16] = "qiv-theme-test";
    static inline char* argv_[2] = {name_, nullptr};
    static inline std::unique_ptr<QApplication> application_;
    static inline std::unique_ptr<QPalette> platform_;
};

TEST_F(ThemeTest, AContrastThemeGetsThePlatformsColoursAndNoStyleSheet) {
    for (const widgets::ColorScheme ours : {widgets::ColorScheme::light, widgets::ColorScheme::dark}) {
        SCOPED_TRACE(ours == widgets::ColorScheme::light ? "after light" : "after dark");
        widgets::applyTheme(*application_, ours);
        EXPECT_FALSE(isPlatformPalette(QGuiApplication::palette()));
        EXPECT_FALSE(application_->styleSheet().isEmpty());

        applyTheme(*application_, widgets::ColorScheme::contrast);
        EXPECT_EQ(widgets::currentColorScheme(), widgets::ColorScheme::contrast);
        EXPECT_TRUE(isPlatformPalette(QGuiApplication::palette()));
        EXPECT_TRUE(application_->styleSheet().isEmpty());
    }
}

}  // namespace
}  // namespace qiv::app
