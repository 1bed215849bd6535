// Whether the window the desktop shows active belongs to this program.
//
// The toolkit reports the application as inactive whenever no window of its
// own has the focus: also while one of the program's native file dialogs is
// open (it is not a toolkit window) and, on some desktops, while the window
// manager moves or resizes the window. Screens that lock on leaving ask this
// before they do.
#pragma once

namespace qiv::widgets {

// True when the active window of the desktop is a window of this process
// (a toolkit window, a native dialog of this process, or a window transient
// for one of ours). Windows: the foreground window's process. X11: the window
// manager's _NET_ACTIVE_WINDOW, its _NET_WM_PID and WM_TRANSIENT_FOR. Other
// platforms (offscreen, Wayland) cannot tell: false.
bool foregroundIsThisProgram();

}  // namespace qiv::widgets
