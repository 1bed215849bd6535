// What assistive technology sees of the page:
//   - a section header is a button with an expanded or collapsed state, not
//     a check box;
//   - the page's containers (panels, cards, sections, field groups) list
//     only the children that are not hidden, so a hidden or folded control is
//     not in the tree;
//   - a hidden or disabled button of the page cannot be pressed through it;
//   - a status sentence is announced when it changes;
//   - a secret field tells neither its text nor its changes.
// installPageAccessibility() is idempotent; the page's controls call it.
#pragma once

#include <QAccessible>
#include <functional>

class QObject;
class QWidget;

namespace qiv::widgets {

void installPageAccessibility();

// The property that marks a secret field (set by markSecret).
inline constexpr char kSecretField[] = "qivSecretField";
// Makes `field` (a QLineEdit) a secret field for assistive technology: a
// password text whose characters, length and edits are not reported.
void markSecret(QWidget* field);

// What a label of the page is to assistive technology: a status sentence
// (read as a status, its changes announced) or a heading.
inline constexpr char kTextKind[] = "qivTextKind";
inline constexpr char kStatusText[] = "status";
inline constexpr char kHeadingText[] = "heading";
void markText(QWidget* label, const char* kind);

// Tells assistive technology that `label`'s text changed: a name change,
// and for a problem also an alert.
void announce(QWidget* label, bool problem);

// Tells assistive technology that a section header was folded or unfolded.
void announceExpanded(QWidget* header);

// Sees every event the two functions above send, besides assistive
// technology (which Qt reaches only while a screen reader is running);
// nullptr stops. For tests.
using AnnouncementObserver = std::function<void(QObject* object, QAccessible::Event type)>;
void observeAnnouncements(AnnouncementObserver observer);

}  // namespace qiv::widgets
