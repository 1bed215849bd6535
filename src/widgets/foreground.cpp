#include "widgets/foreground.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

#ifdef _WIN32
#include <windows.h>
#else
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QWindow>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#endif

namespace qiv::widgets {

#ifdef _WIN32

std::optional<bool> foregroundIsThisProgram() {
    const HWND foreground = GetForegroundWindow();
    if (foreground == nullptr) return false;
    DWORD process = 0;
    GetWindowThreadProcessId(foreground, &process);
    return process == GetCurrentProcessId();
}

void activateOwnWindow(QWidget* window) {
    window->raise();
    window->activateWindow();
}

#else

namespace {

// A window manager nests a client in a frame or two; deeper is not a frame.
constexpr int kMaxFrameDepth = 8;

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t value = reply->atom;
    std::free(reply);
    return value;
}

// The root window's _NET_ACTIVE_WINDOW; nothing when the window manager does
// not set it.
std::optional<xcb_window_t> activeWindow(xcb_connection_t* connection, xcb_window_t root) {
    const xcb_atom_t name = atom(connection, "_NET_ACTIVE_WINDOW");
    if (name == XCB_ATOM_NONE) return std::nullopt;
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, root, name, XCB_ATOM_WINDOW, 0, 1);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (reply == nullptr) return std::nullopt;
    std::optional<xcb_window_t> value;
    if (reply->type == XCB_ATOM_WINDOW && reply->format == 32) {
        value = xcb_get_property_value_length(reply) >= 4
                    ? *static_cast<const xcb_window_t*>(xcb_get_property_value(reply))
                    : XCB_WINDOW_NONE;
    }
    std::free(reply);
    return value;
}

std::optional<xcb_window_t> parentOf(xcb_connection_t* connection, xcb_window_t window) {
    xcb_query_tree_reply_t* reply =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
    if (reply == nullptr) return std::nullopt;
    const xcb_window_t parent = reply->parent;
    std::free(reply);
    return parent;
}

// The native windows of this process's toolkit windows.
std::vector<xcb_window_t> ownWindows() {
    std::vector<xcb_window_t> windows;
    for (const QWindow* window : QGuiApplication::allWindows()) {
        if (window->handle() != nullptr) windows.push_back(static_cast<xcb_window_t>(window->winId()));
    }
    return windows;
}

}  // namespace

std::optional<bool> foregroundIsThisProgram() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) return std::nullopt;
    xcb_connection_t* connection = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (screen == nullptr) return std::nullopt;
    const std::optional<xcb_window_t> active = activeWindow(connection, screen->root);
    if (!active) return std::nullopt;
    if (*active == XCB_WINDOW_NONE || *active == screen->root) return false;
    // The active window itself, or a window manager's frame holding one of
    // ours: walk up from each of our windows towards the root.
    for (xcb_window_t window : ownWindows()) {
        for (int depth = 0; depth <= kMaxFrameDepth && window != XCB_WINDOW_NONE && window != screen->root;
             ++depth) {
            if (window == *active) return true;
            const std::optional<xcb_window_t> parent = parentOf(connection, window);
            if (!parent) break;
            window = *parent;
        }
    }
    return false;
}

void activateOwnWindow(QWidget* window) {
    window->raise();
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr || !window->testAttribute(Qt::WA_WState_Created) ||
        foregroundIsThisProgram() != true) {
        window->activateWindow();
        return;
    }
    // The window manager already shows one of ours as active, and ignores a
    // request to activate it; the toolkit, which refused the focus while the
    // closing dialog still blocked the window, waits for a focus event that
    // does not come again. The input focus is set on the window, and the
    // toolkit is told that the window is active.
    xcb_set_input_focus(x11->connection(), XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(window->winId()),
                        XCB_CURRENT_TIME);
    xcb_flush(x11->connection());
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QApplication::setActiveWindow(window);
    QT_WARNING_POP
}

#endif

}  // namespace qiv::widgets
