// The signer's look: one light and one dark palette on the Fusion style, a
// style sheet in logical units (so it stays crisp at every scale factor), and
// the fonts the screens use for headings and machine text. Under a contrast
// theme the user chose (Windows), the desktop's colours replace both the
// palette and the style sheet.
#pragma once

#include <QFont>
#include <QPalette>

class QApplication;

namespace qiv::widgets {

// `contrast`: the platform's own palette and no style sheet of ours.
enum class ColorScheme { light, dark, contrast };

// The scheme the desktop asks for, judged from the palette the platform
// theme gave the application before applyTheme replaced it.
ColorScheme systemColorScheme();

// Installs the style, palette and style sheet of the scheme application-wide.
// May be called again when the desktop's theme changes.
void applyTheme(QApplication& application, ColorScheme scheme);

// The scheme applyTheme installed last.
ColorScheme currentColorScheme();

// Page headings and the top bar title: the application font, larger and bold.
QFont headingFont(qreal scale = 1.25);
// Hashes, keys, backups and JSON: the system's fixed-width font.
QFont machineFont();

}  // namespace qiv::widgets
