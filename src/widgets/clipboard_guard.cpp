#include "widgets/clipboard_guard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <utility>

#include "widgets/clipboard_marks.h"

namespace qiv::widgets {
ClipboardGuard::ClipboardGuard(QObject* parent, std::unique_ptr<Countdown> countdown, QClipboard* clipboard)
    : QObject(parent),
      clipboard_(clipboard != nullptr ? clipboard : QGuiApplication::clipboard()),
      countdown_(countdown ? std::move(countdown) : qtCountdown()) {
    // Text copied over the guarded one (here or in another program) is the
    // user's: the guard lets go of it.
    connect(clipboard_, &QClipboard::dataChanged, this, [this] {
        if (guarding() && clipboard_->text() != held_) {
            forget();
            emit cleared();
        }
    });
}

ClipboardGuard::~ClipboardGuard() {
    // Not through clear(): no signal from a half-destroyed object.
    clearOwnSelection();
    if (guarding() && clipboard_->text() == held_) clipboard_->clear();
    forget();
}

bool ClipboardGuard::copy(const QString& text) {
    if (text.isEmpty()) return false;
    forget();
    // A buffer of the guard's own, shared with no other string, so that
    // forget() overwrites these very characters (see there).
    held_ = QString(text.constData(), text.size());
    clipboard_->setMimeData(markedText(text).release());
    if (clipboard_->text() != held_) {
        // The platform refused the text: nothing to guard.
        forget();
        return false;
    }
    countdown_->start(kClearAfter, [this] { clearCopy(); });
    return true;
}

void ClipboardGuard::clear() {
    clearOwnSelection();
    clearCopy();
}

void ClipboardGuard::clearCopy() {
    if (!guarding()) return;
    const bool ours = clipboard_->text() == held_;
    forget();
    if (ours) clipboard_->clear();
    emit cleared();
}

void ClipboardGuard::clearOwnSelection() {
    if (clipboard_->supportsSelection() && clipboard_->ownsSelection())
        clipboard_->clear(QClipboard::Selection);
}

void ClipboardGuard::forget() {
    countdown_->stop();
    // Our own copy of the text goes too, overwritten where it lies: copy()
    // gave held_ a buffer that no other string shares, so data() does not
    // detach. The volatile writes are not dropped as stores to memory about
    // to be freed. The clipboard's copies are the platform's.
    Q_ASSERT(held_.isEmpty() || held_.isDetached());
    volatile char16_t* characters = held_.isEmpty() ? nullptr : reinterpret_cast<char16_t*>(held_.data());
    for (qsizetype i = 0; i < held_.size(); ++i) characters[i] = u'\0';
    held_.clear();
}

}  // namespace qiv::widgets
