// Whether the window the desktop shows active belongs to this program.
//
// The toolkit reports the application as inactive whenever no window of its
// own has the focus: also while the window manager moves or resizes the
// window on some desktops. Screens that lock on leaving ask this before they
// do.
#pragma once

#include <optional>

class QWidget;

namespace qiv::widgets {

// True when the active window of the desktop is one of this process's own
// windows, false when it is any other window (or none), nothing when the
// desktop cannot tell.
//
// Windows: the foreground window's process, as the system records it.
// X11: the window manager's _NET_ACTIVE_WINDOW must be one of the toolkit's
// windows of this process, or the frame the window manager put around one of
// them. What another client writes on its own window (_NET_WM_PID,
// WM_TRANSIENT_FOR) never makes it ours. No answer: another platform
// (Wayland, offscreen), or a window manager that does not publish the active
// window.
std::optional<bool> foregroundIsThisProgram();

// Makes `window` (one of this program's top-level windows) the active one
// again, also where the window manager already shows it active but the
// toolkit lost the input focus (X11), so that the keyboard reaches it.
void activateOwnWindow(QWidget* window);

}  // namespace qiv::widgets
