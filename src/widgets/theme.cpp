#include "widgets/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace qiv::widgets {
namespace {

// Reads as light until applyTheme has run, whatever the desktop uses.
ColorScheme g_current = ColorScheme::light;

// The order of the members is a contract: kLight and kDark fill them by position, and styleSheetOf
// passes them on as %1 (window) to %14 (problemBackground). They share one type, so two swapped
// colours still compile.
struct Colors {
    const char* window;
    const char* base;
    const char* alternate;
    const char* text;
    const char* muted;
    const char* button;
    const char* border;
    const char* accent;
    // Text on top of accent: selected text and the primary button's label.
    const char* onAccent;
    const char* good;
    const char* caution;
    // Colours the left edge of a problem message and BrightText; the message's text keeps its
    // normal colour.
    const char* problem;
    const char* messageBackground;
    const char* problemBackground;
};

// The first row of seven ends with border, the second starts with accent.
constexpr Colors kLight{"#f4f5f7", "#ffffff", "#eef1f4", "#1b1f24", "#5a626c", "#e9ecf0", "#c5cbd3",
                        "#1f6a84", "#ffffff", "#1e7b4f", "#9a6200", "#b3261e", "#e8f1f5", "#fbeceb"};
// The accent is pale here, so onAccent is nearly black where the light set has white.
constexpr Colors kDark{"#15181c", "#1d2126", "#23282e", "#e6e8eb", "#a3abb5", "#2a2f36", "#434b55",
                       "#5fb0cc", "#0b1a20", "#5cc98f", "#e5b454", "#f2867c", "#1c2a31", "#35201f"};

const Colors& colorsOf(ColorScheme scheme) { return scheme == ColorScheme::dark ? kDark : kLight; }

// setColor without a group sets the active, inactive and disabled colours at once, so the disabled
// overrides have to come last or they would be overwritten.
QPalette paletteOf(const Colors& c) {
    QPalette p;
    const QColor text(c.text);
    const QColor muted(c.muted);
    p.setColor(QPalette::Window, QColor(c.window));
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(c.base));
    p.setColor(QPalette::AlternateBase, QColor(c.alternate));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, muted);
    p.setColor(QPalette::ToolTipBase, QColor(c.base));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Button, QColor(c.button));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(c.problem));
    p.setColor(QPalette::Highlight, QColor(c.accent));
    p.setColor(QPalette::HighlightedText, QColor(c.onAccent));
    p.setColor(QPalette::Link, QColor(c.accent));
    p.setColor(QPalette::Mid, QColor(c.border));
    p.setColor(QPalette::Midlight, QColor(c.alternate));
    // darker(130) divides the HSV value by 1.3: the light border #c5cbd3 goes from 211 to about
    // 162.
    p.setColor(QPalette::Dark, QColor(c.border).darker(130));
    p.setColor(QPalette::Light, QColor(c.base));
    // Black at 90 of 255 alpha, about 35 % opaque.
    p.setColor(QPalette::Shadow, QColor(0, 0, 0, 90));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, muted);
    }
    // A disabled field takes the window's colour, as the sheet does with %1 for disabled line
    // edits.
    p.setColor(QPalette::Disabled, QPalette::Base, QColor(c.window));
    p.setColor(QPalette::Disabled, QPalette::Button, QColor(c.alternate));
    return p;
}

// Fusion with check box outlines that stand out from their background by at
// least 3:1 (Fusion's own outline, a shade of the window colour, has about
// 1.8:1 in the light scheme and 1.15:1 in the dark one): the muted text
// colour of the light and dark schemes, the text colour of a contrast theme.
class PageStyle final : public QProxyStyle {
public:
    PageStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element != PE_IndicatorCheckBox) return;
        const QPalette::ColorRole role =
            g_current == ColorScheme::contrast ? QPalette::WindowText : QPalette::PlaceholderText;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(option->palette.color(QPalette::Active, role), 1));
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
};

// Sizes in em follow the font, and px are logical pixels: both scale with
// the screen, so nothing here breaks at 150 or 200 %.
QString styleSheetOf(const Colors& c) {
    return QStringLiteral(R"(
QWidget#production-topbar { background: %2; border-bottom: 1px solid %7; }
QLabel[muted="true"] { color: %5; }
QPushButton {
    padding: 0.45em 1.1em; border-radius: 6px; border: 1px solid %7;
    background: %6; color: %4; min-height: 1.3em;
}
QPushButton:hover { border-color: %8; }
QPushButton:focus { border: 2px solid %8; }
QPushButton:disabled { color: %5; background: %3; border-color: %3; }
QPushButton[emphasis="primary"] { background: %8; color: %9; border: 2px solid %8; font-weight: 600; }
QPushButton[emphasis="primary"]:hover { background: %8; border-color: %4; }
QPushButton[emphasis="primary"]:focus { border: 2px solid %4; }
QPushButton[emphasis="primary"]:disabled { background: %3; color: %5; border-color: %7; }
QPushButton#production-lock { background: transparent; border: 1px solid transparent; color: %8; font-weight: 600; }
QPushButton#production-lock:hover, QPushButton#production-lock:focus { border: 1px solid %8; }
QLineEdit, QPlainTextEdit {
    background: %2; border: 1px solid %7; border-radius: 6px; padding: 0.35em 0.5em; color: %4;
    selection-background-color: %8; selection-color: %9;
}
QLineEdit:focus, QPlainTextEdit:focus { border: 2px solid %8; }
QLineEdit:disabled, QPlainTextEdit:disabled { background: %1; color: %5; }
QLineEdit[echoMode="2"] { lineedit-password-character: 8226; }
QTextEdit[machine="true"] {
    background: %3; border: 1px solid %7; border-radius: 6px; padding: 0.4em 0.5em; color: %4;
    selection-background-color: %8; selection-color: %9;
}
QTextEdit[machine="true"]:focus { border: 2px solid %8; }
QTextEdit[pageText="true"] {
    background: transparent; border: none; padding: 0; color: %4;
    selection-background-color: %8; selection-color: %9;
}
QTextEdit[pageText="true"][muted="true"] { color: %5; }
QLabel#production-message {
    background: %13; border: 1px solid %7; border-left: 4px solid %8; border-radius: 4px; padding: 0.6em 0.8em;
}
QLabel#production-message[tone="problem"] { border-left-color: %12; background: %14; }
QLabel#production-status { font-weight: 600; }
QLabel#production-status[tone="good"] { color: %10; }
QLabel#production-status[tone="caution"] { color: %11; }
QLabel#production-status-indicator { background: %5; }
QLabel#production-status-indicator[tone="good"] { background: %10; }
QLabel#production-status-indicator[tone="caution"] { background: %11; }
QFrame[section="true"] { background: %2; border: 1px solid %7; border-radius: 8px; }
QFrame[section="true"] QLabel { background: transparent; }
QFrame[quoted="true"] { background: %3; border: none; border-left: 4px solid %5; border-radius: 2px; }
QFrame[quoted="true"] QLabel { background: transparent; }
QToolButton[sectionHeader="true"] {
    border: none; background: transparent; font-weight: 600; padding: 0.45em 0.2em; color: %4; text-align: left;
}
QToolButton[sectionHeader="true"]:focus { color: %8; }
QScrollArea#production-page { border: none; background: %1; }
QWidget#production-column { background: %1; }
)")
        .arg(c.window, c.base, c.alternate, c.text, c.muted, c.button, c.border, c.accent, c.onAccent)
        .arg(c.good, c.caution, c.problem, c.messageBackground, c.problemBackground);
}

}  // namespace

// Compares lightness instead of asking for a named theme. With the dark set, window is about 24
// and text about 232, which gives dark; a tie gives light.
ColorScheme systemColorScheme() {
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    const QColor text = QGuiApplication::palette().color(QPalette::WindowText);
    return window.lightness() < text.lightness() ? ColorScheme::dark : ColorScheme::light;
}

void applyTheme(QApplication& application, ColorScheme scheme) {
    g_current = scheme;
    // Fusion draws the same on every platform and takes the palette fully.
    if (dynamic_cast<PageStyle*>(application.style()) == nullptr) application.setStyle(new PageStyle);
    if (scheme == ColorScheme::contrast) {
        // A palette with no role set resolves every role from the platform
        // theme: the contrast colours, also after the user changes them.
        application.setStyleSheet(QString());
        application.setPalette(QPalette());
        return;
    }
    const Colors& colors = colorsOf(scheme);
    application.setPalette(paletteOf(colors));
    application.setStyleSheet(styleSheetOf(colors));
}

ColorScheme currentColorScheme() { return g_current; }

QFont headingFont(qreal scale) {
    // A copy, so the application's own font is unchanged.
    QFont font = QApplication::font();
    // pointSizeF is -1 for a font sized in pixels; such a font keeps its size and gets just the
    // weight. Otherwise 10 pt becomes 12.5 pt at the default scale.
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * scale);
    font.setWeight(QFont::DemiBold);
    return font;
}

// Family and size are both the system's, so the size can differ from the application font's.
QFont machineFont() { return QFontDatabase::systemFont(QFontDatabase::FixedFont); }

}  // namespace qiv::widgets
