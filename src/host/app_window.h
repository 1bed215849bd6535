// The desktop program's one top-level window. It hosts the application's
// content, keeps the title it was given, and is placed in logical units
// (Qt scales them per monitor). On Windows its title bar and the palette
// follow the user's light, dark or contrast theme, also when the theme
// changes while it runs.
#pragma once

#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>
#include <memory>

class QAbstractNativeEventFilter;

namespace qiv::widgets {
enum class ColorScheme;
}

namespace qiv::host {

// The scheme the user's desktop asks for. Windows: a contrast theme the user
// turned on, else the light or dark app theme of the registry; elsewhere (or
// when the registry cannot be read) judged from the platform's palette, to be
// asked before the signer's theme replaces it.
widgets::ColorScheme desktopColorScheme();

class AppWindow : public QWidget {
    Q_OBJECT
public:
    AppWindow(const QString& title, std::unique_ptr<QWidget> content);
    ~AppWindow() override;

    // Creates the native window with its outer (frame) top-left at `origin`
    // and its outer size `outerSize`, both in logical units. False when no
    // native window could be made. The window is not shown yet.
    bool create(QPoint origin, QSize outerSize);

signals:
    // Once, right after the first frame reached the screen (or, should the
    // window stay covered, a moment after it was shown): the place for work
    // that the first frame does not need.
    void firstFrameShown();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Makes the outer size the requested one once the frame is known (on
    // some desktops only after the window manager framed the window).
    void fitFrame();
    void announceFirstFrame();

    QPoint origin_;
    QSize outerSize_;
    bool frameFitted_ = false;
    bool firstFrameAnnounced_ = false;
    // Windows: follows theme changes while the window exists.
    std::unique_ptr<QAbstractNativeEventFilter> themeFilter_;
};

// The window title of a build: "QIV Signer " and the role in capitals.
QString windowTitle(const std::string& role);

}  // namespace qiv::host
