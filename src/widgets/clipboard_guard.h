// What the signer puts on the system clipboard (an encrypted backup, an
// approval, a signature) does not stay there: one ClipboardGuard, owned by
// the home screen and used by every copy button of the page, empties the
// clipboard 60 seconds after a copy, when the signer locks and when the guard
// is destroyed (the program ends) -- each time only while the clipboard
// still holds the text the guard put there, so whatever the user copied
// since, in this program or another, is left alone. Its copies carry the
// marks of clipboard_marks.h, which keep them out of clipboard histories and
// managers. On a lock and with the guard, an X11 primary selection this
// program owns (text selected in one of its windows) goes as well.
//
// The waiting is a Countdown, a replaceable one-shot timer, so tests run the
// 60 seconds (and the home screen's idle lock) without waiting.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

#include "widgets/countdown.h"

class QClipboard;

namespace qiv::widgets {

class ClipboardGuard final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kClearAfter{60000};

    // The line shown beside the copy buttons of the page.
    inline static const QString kNotice = QStringLiteral(
        "Copied items are cleared from the clipboard after 60 seconds, when the signer locks and when it "
        "closes.");
    // The feedback after a successful copy.
    inline static const QString kCopiedMessage =
        QStringLiteral("Copied to the clipboard. It is cleared after 60 seconds.");

    // `clipboard` defaults to the application's; `countdown` to a QTimer.
    explicit ClipboardGuard(QObject* parent = nullptr, std::unique_ptr<Countdown> countdown = nullptr,
                            QClipboard* clipboard = nullptr);
    // Clears the clipboard if it still holds the guarded text.
    ~ClipboardGuard() override;

    // Puts `text` on the clipboard and guards it; the 60 seconds start again.
    // Empty text is not copied (false). True when the clipboard then holds it.
    bool copy(const QString& text);

    // Empties the clipboard now if it still holds the guarded text, and stops
    // guarding; empties the primary selection if this program owns it. Run
    // on every lock.
    void clear();

    // Whether a copy is still being guarded (not yet cleared or replaced).
    bool guarding() const { return !held_.isEmpty(); }

signals:
    // The guard stopped guarding: the clipboard was emptied by clear() or the
    // countdown, or it no longer held the guarded text.
    void cleared();

private:
    void forget();
    void clearCopy();  // clear() without the primary selection: the 60 seconds
    void clearOwnSelection();

    QClipboard* clipboard_;
    std::unique_ptr<Countdown> countdown_;
    QString held_;
};

}  // namespace qiv::widgets
