// The identity controls of the home screen: the line that names the state of
// the identity (none saved, saved, unlocked, recovery verified) with a dot in
// its colour, and the block that creates a new identity or unlocks the saved
// one (its hint, the repeated passphrase for a new identity, the unlock note,
// the unlock and create buttons and the line that repeats the sentence of
// their action). The passphrase field is the page's: it stands in this block
// while the identity is not ready.
#pragma once

#include <QFrame>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace qiv::panels {
class StatusLine;
}

namespace qiv::widgets {
class LineField;
}  // namespace qiv::widgets

namespace qiv::app {

// The state line: "No production identity saved" … "Recovery verified".
class IdentityState final : public QWidget {
    Q_OBJECT
public:
    explicit IdentityState(QWidget* parent);

    void showState(bool saved, bool unlocked, bool ready);
    QLabel* line() const { return line_; }

private:
    QLabel* line_ = nullptr;
    QLabel* indicator_ = nullptr;
};

class IdentityControls final : public QFrame {
    Q_OBJECT
public:
    // `repeat` (the repeated passphrase of a new identity) is placed here for good.
    IdentityControls(widgets::LineField& repeat, QWidget* parent);

    // Places the page's passphrase field above the repeated one.
    void placePassphrase(widgets::LineField* passphrase);
    // The hint, the fields and the button for whether an identity is saved.
    void showState(bool saved);
    // Presses the state's button (unlock a saved identity, create one
    // otherwise) when it can be pressed.
    void pressPrimary(bool saved);
    // The note that no protected storage answers, while `unavailable`.
    void showStorageNote(bool unavailable);
    // The line under the repeated sentence that names the real cause of a
    // failure ("": none).
    void showCause(const QString& cause);

    QPushButton* unlockButton() const { return unlockButton_; }
    QPushButton* createButton() const { return createButton_; }
    panels::StatusLine* echo() const { return echo_; }
    // The controls after the passphrase that can take the keyboard focus,
    // in screen order.
    std::vector<QWidget*> focusChain() const;

signals:
    void unlockRequested();
    void createRequested();

private:
    widgets::LineField& repeat_;
    QVBoxLayout* fields_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* unlockNote_ = nullptr;
    QPushButton* unlockButton_ = nullptr;
    QPushButton* createButton_ = nullptr;
    panels::StatusLine* echo_ = nullptr;
    QLabel* storageNote_ = nullptr;
    QLabel* cause_ = nullptr;
};

}  // namespace qiv::app
