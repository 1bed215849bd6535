// The keyboard focus after one of the program's dialogs closes: the window
// the dialog was opened over is activated again and a control of it takes
// the focus, the one that had it when the dialog opened if it can still take
// it, else the next one along the Tab order. Without this the window can be
// left with no focus at all on X11 (the toolkit gives the focus back only
// when the window manager reactivates the window, which it does not always
// do, in particular while assistive technology is attached), and neither
// the keyboard nor a screen reader reaches it until the user clicks it.
#pragma once

class QDialog;

namespace qiv::widgets {

// Call before the dialog is opened.
void returnFocusWhenClosed(QDialog* dialog);

}  // namespace qiv::widgets
