#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include "host/desk_watcher.h"
#include "host/win32_host.h"

namespace qiv::host {
namespace {

// Reads every message the toolkit's windows receive; takes none of them
// away from the toolkit.
class DeskMessages final : public QAbstractNativeEventFilter {
public:
    DeskMessages(DeskWatcher& watcher, void*& window, bool& registered)
        : watcher_(watcher), window_(window), registered_(registered) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "windows_generic_MSG") return false;
        if (isDeskLeftMessage(message)) emit watcher_.deskLeft();
        if (registered_ && isDestroyOf(message, window_)) {
            unregisterSessionNotifications(window_);
            registered_ = false;
        }
        return false;
    }

private:
    DeskWatcher& watcher_;
    void*& window_;
    bool& registered_;
};

}  // namespace

DeskWatcher::DeskWatcher(QObject* parent) : widgets::DeskEvents(parent) {}

DeskWatcher::~DeskWatcher() {
    if (filter_) QCoreApplication::instance()->removeNativeEventFilter(filter_.get());
    if (registered_) unregisterSessionNotifications(window_);
}

void DeskWatcher::start(void* window) {
    if (started_) return;
    started_ = true;
    window_ = window;
    filter_ = std::make_unique<DeskMessages>(*this, window_, registered_);
    QCoreApplication::instance()->installNativeEventFilter(filter_.get());
    // The session changes go to a window registered for them; the power and
    // screen saver messages reach every top-level window anyway.
    registered_ = window_ != nullptr && registerSessionNotifications(window_);
    emit watching();
}

}  // namespace qiv::host

// The meta-object of desk_watcher.h (no desk_watcher.cpp holds it).
#include "moc_desk_watcher.cpp"
