#include "widgets/foreground.h"

#include <QGuiApplication>

#ifdef _WIN32
#include <windows.h>
#else
#include <QtGui/qguiapplication_platform.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <optional>
#endif

namespace qiv::widgets {

#ifdef _WIN32

bool foregroundIsThisProgram() {
    const HWND foreground = GetForegroundWindow();
    if (foreground == nullptr) return false;
    DWORD process = 0;
    GetWindowThreadProcessId(foreground, &process);
    return process == GetCurrentProcessId();
}

#else

namespace {

constexpr int kMaxTransientSteps = 8;

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t value = reply->atom;
    std::free(reply);
    return value;
}

// The first 32-bit item of a window's property.
std::optional<std::uint32_t> cardinal(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                                      xcb_atom_t type) {
    if (name == XCB_ATOM_NONE) return std::nullopt;
    const xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, window, name, type, 0, 1);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (reply == nullptr) return std::nullopt;
    std::optional<std::uint32_t> value;
    if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        value = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return value;
}

bool ownWindow(xcb_window_t window) {
    for (const QWindow* candidate : QGuiApplication::allWindows()) {
        if (candidate->handle() != nullptr && candidate->winId() == window) return true;
    }
    return false;
}

}  // namespace

bool foregroundIsThisProgram() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) return false;
    xcb_connection_t* connection = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (screen == nullptr) return false;
    const xcb_atom_t activeAtom = atom(connection, "_NET_ACTIVE_WINDOW");
    const xcb_atom_t pidAtom = atom(connection, "_NET_WM_PID");
    std::optional<std::uint32_t> window = cardinal(connection, screen->root, activeAtom, XCB_ATOM_WINDOW);
    const auto self = static_cast<std::uint32_t>(::getpid());
    for (int step = 0; step < kMaxTransientSteps && window && *window != XCB_WINDOW_NONE; ++step) {
        if (ownWindow(*window)) return true;
        if (cardinal(connection, *window, pidAtom, XCB_ATOM_CARDINAL) == self) return true;
        window = cardinal(connection, *window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
    }
    return false;
}

#endif

}  // namespace qiv::widgets
