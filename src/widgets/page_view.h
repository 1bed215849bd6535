// Keeping what the user acts on in view on the one scrolling page: the
// sentence and the result of an action, the control that takes the keyboard
// focus, and the button a dialog was opened from once the dialog is gone.
// Everything here works on whatever QScrollArea encloses the widget, so the
// panels need nothing from the screen that places them.
#pragma once

class QAbstractButton;
class QKeyEvent;
class QScrollArea;
class QWidget;

namespace qiv::widgets {

// The nearest QScrollArea whose page holds `widget`, or nullptr.
QScrollArea* enclosingPage(const QWidget* widget);

// Scrolls the enclosing page so that `first` is in view, and `second` too
// when both fit (`first` wins when they do not). Pending layout is done
// first, so controls made by the action that calls this are in their places.
// Without an enclosing page, or for a hidden widget, nothing happens.
void revealInPage(QWidget* first, QWidget* second = nullptr);

// From now on `control` scrolls itself into view whenever it takes the
// keyboard focus by the keyboard or by the program (not by a click: a page
// that moved under the mouse would lose the click).
void revealOnFocus(QWidget* control);

// After a dialog opened from `opener` is gone: gives `opener` the focus
// again if it can take it and the focus has not found another control
// meanwhile (it is nowhere, or parked on a container of the page).
void returnFocusTo(QWidget* opener);

// Enter and Return press a focused button, as Space does; a held key does
// not repeat the press. True when the key was taken.
bool pressOnEnter(QAbstractButton* button, const QKeyEvent* event);

}  // namespace qiv::widgets
