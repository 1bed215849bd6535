#include "host/app_window.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "host/window_geometry.h"
#include "widgets/theme.h"

#ifdef _WIN32
#include "host/win32_host.h"
#endif

namespace qiv::host {
namespace {

// Small enough for a half-screen window on a laptop, large enough that the
// page's column stays readable.
constexpr QSize kMinimumSize(560, 480);

// When a shown window was never exposed (covered), firstFrameShown() comes
// this long after the show anyway.
constexpr int kFirstFrameAtLatestMs = 1000;

#ifdef _WIN32
// Applies the title bar theme and the palette again when Windows reports a
// change of the app theme, the contrast theme or the colours.
class ThemeChangeFilter final : public QAbstractNativeEventFilter {
public:
    explicit ThemeChangeFilter(QWidget& window) : window_(window) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "windows_generic_MSG" || !isThemeChangeMessage(message)) return false;
        applyTitleBarTheme(reinterpret_cast<void*>(window_.winId()));
        widgets::applyTheme(*qApp, desktopColorScheme());
        return false;
    }

private:
    QWidget& window_;
};
#endif

}  // namespace

widgets::ColorScheme desktopColorScheme() {
#ifdef _WIN32
    if (highContrastOn()) return widgets::ColorScheme::contrast;
    if (const std::optional<bool> light = appsUseLightTheme()) {
        return *light ? widgets::ColorScheme::light : widgets::ColorScheme::dark;
    }
#endif
    return widgets::systemColorScheme();
}

QString windowTitle(const std::string& role) {
    return QStringLiteral("QIV Signer ") + QString::fromStdString(role).toUpper();
}

AppWindow::AppWindow(const QString& title, std::unique_ptr<QWidget> content) {
    setObjectName(QStringLiteral("vellum-window"));
    setWindowTitle(title);
    setMinimumSize(kMinimumSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The layout takes the content as a child: it lives and dies with the window.
    layout->addWidget(content.release());
}

AppWindow::~AppWindow() {
    if (themeFilter_) qApp->removeNativeEventFilter(themeFilter_.get());
}

bool AppWindow::create(QPoint origin, QSize outerSize) {
    // The screen the window opens on: the one holding the origin.
    QScreen* screen = QGuiApplication::screenAt(origin);
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
    const QRect fitted = fitToScreen(QRect(origin, outerSize), available);
    origin_ = fitted.topLeft();
    outerSize_ = fitted.size();
    // A small screen at a large scale may hold less than the usual minimum.
    if (!available.isEmpty()) setMinimumSize(kMinimumSize.boundedTo(available.size()));
    resize(outerSize_);
    move(origin_);
    winId();  // creates the native window
    if (windowHandle() == nullptr || windowHandle()->handle() == nullptr) return false;
    // The expose event paints and flushes the frame before it returns.
    windowHandle()->installEventFilter(this);
#ifdef _WIN32
    themeFilter_ = std::make_unique<ThemeChangeFilter>(*this);
    qApp->installNativeEventFilter(themeFilter_.get());
    applyTitleBarTheme(reinterpret_cast<void*>(winId()));
    applyWindowIcon(reinterpret_cast<void*>(winId()));
#endif
    fitFrame();
    return true;
}

bool AppWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (!frameFitted_ && (event->type() == QEvent::Move || event->type() == QEvent::Show)) fitFrame();
    if (event->type() == QEvent::Show && !firstFrameAnnounced_) {
        QTimer::singleShot(kFirstFrameAtLatestMs, this, &AppWindow::announceFirstFrame);
    }
    return handled;
}

bool AppWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && watched == windowHandle() && !firstFrameAnnounced_ &&
        windowHandle()->isExposed()) {
        // Queued: runs once the expose event has been painted.
        QTimer::singleShot(0, this, &AppWindow::announceFirstFrame);
    }
    return QWidget::eventFilter(watched, event);
}

void AppWindow::announceFirstFrame() {
    if (firstFrameAnnounced_) return;
    firstFrameAnnounced_ = true;
    if (windowHandle() != nullptr) windowHandle()->removeEventFilter(this);
    emit firstFrameShown();
}

void AppWindow::fitFrame() {
    if (frameFitted_ || windowHandle() == nullptr) return;
    const QMargins frame = windowHandle()->frameMargins();
    if (frame.isNull()) return;  // not framed (yet): the client size is the outer size
    frameFitted_ = true;
    resize(outerSize_.width() - frame.left() - frame.right(),
           outerSize_.height() - frame.top() - frame.bottom());
    move(origin_);
}

}  // namespace qiv::host
