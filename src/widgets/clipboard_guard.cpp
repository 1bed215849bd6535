#include "widgets/clipboard_guard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <utility>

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
    if (guarding() && clipboard_->text() == held_) clipboard_->clear();
    forget();
}

bool ClipboardGuard::copy(const QString& text) {
    if (text.isEmpty()) return false;
    forget();
    held_ = text;
    clipboard_->setText(text);
    if (clipboard_->text() != held_) {
        // The platform refused the text: nothing to guard.
        forget();
        return false;
    }
    countdown_->start(kClearAfter, [this] { clear(); });
    return true;
}

void ClipboardGuard::clear() {
    if (!guarding()) return;
    const bool ours = clipboard_->text() == held_;
    forget();
    if (ours) clipboard_->clear();
    emit cleared();
}

void ClipboardGuard::forget() {
    countdown_->stop();
    // Our own copy of the text goes too; the clipboard's copies are the
    // platform's.
    held_.fill(QChar(u'\0'));
    held_.clear();
}

}  // namespace qiv::widgets
