// The signer's theme against the palette the platform gives: its light and
// dark schemes replace that palette and add a style sheet; the contrast
// scheme (a contrast theme the user chose) gives every colour back to the
// platform and drops the style sheet, also after one of ours was applied.
#include "widgets/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>
#include <cmath>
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

// WCAG's contrast ratio of two opaque colours.
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double x = luminance(a) + 0.05;
    const double y = luminance(b) + 0.05;
    return std::max(x, y) / std::min(x, y);
}

// A consent box's outline, as drawn, against the page around it and against
// the box's inside, checked or not: at least 3:1 in both schemes, at 100 and
// 200 %.
TEST_F(ThemeTest, CheckBoxOutlinesStandOutFromTheirBackground) {
    for (const widgets::ColorScheme scheme : {widgets::ColorScheme::light, widgets::ColorScheme::dark}) {
        widgets::applyTheme(*application_, scheme);
        for (const qreal scale : {1.0, 2.0}) {
            for (const bool checked : {false, true}) {
                SCOPED_TRACE(testing::Message() << (scheme == widgets::ColorScheme::light ? "light" : "dark") << " x"
                                                << scale << (checked ? " checked" : ""));
                QWidget page;
                page.setAutoFillBackground(true);
                auto* box = new QCheckBox(QStringLiteral("I checked the amounts"), &page);
                box->setChecked(checked);
                page.resize(320, 60);
                box->move(10, 10);
                box->adjustSize();
                QStyleOptionButton option;
                option.initFrom(box);
                const QRect indicator = box->style()
                                            ->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box)
                                            .translated(box->pos());
                QPixmap pixmap(page.size() * scale);
                pixmap.setDevicePixelRatio(scale);
                page.render(&pixmap);
                const QImage image = pixmap.toImage();
                const auto at = [&](int x, int y) { return image.pixelColor(QPoint(x, y) * scale); };
                const int middle = indicator.center().y();
                const QColor outside = at(indicator.left() - 3, middle);
                const QColor edge = at(indicator.left(), middle);
                const QColor inside = at(indicator.left() + 2, middle);
                EXPECT_GE(contrast(edge, outside), 3.0) << edge.name().toStdString() << " on "
                                                        << outside.name().toStdString();
                EXPECT_GE(contrast(edge, inside), 3.0) << edge.name().toStdString() << " around "
                                                       << inside.name().toStdString();
            }
        }
    }
}

}  // namespace
}  // namespace qiv::app
