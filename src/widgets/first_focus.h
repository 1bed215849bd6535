// Where the keyboard focus starts on a page: the toolkit gives it to the
// first control of the window's Tab order, on the home screen the Lock
// button of the top bar, so that a keyboard or screen reader user would
// start on the one control that undoes what they came to do. The page names
// the control to pass over; the next control along the Tab order takes the
// focus once the page is shown and has such a control, unless the user moved
// the focus already. While the page settles (controls shown or hidden before
// the user's first key or click) a control that went out of sight with the
// focus hands it on the same way.
#pragma once

class QWidget;

namespace qiv::widgets {

void startFocusAfter(QWidget* page, QWidget* passedOver);

}  // namespace qiv::widgets
