// The platform's reports of the desk being left, as widgets::DeskEvents:
//
// - Windows: the session notifications of the program's window
//   (WTSRegisterSessionNotification; WM_WTSSESSION_CHANGE for a locked
//   session, a console disconnect as a user switch makes, a remote
//   disconnect), WM_POWERBROADCAST with PBT_APMSUSPEND, and the screen saver
//   starting (WM_SYSCOMMAND SC_SCREENSAVE, which the system posts to the
//   foreground window), read through the Win32 glue.
// - Linux: logind on the system bus (the manager's PrepareForSleep(true);
//   this process's session: its Lock signal, LockedHint becoming true and
//   Active becoming false when another session takes the seat) and the
//   freedesktop screen saver's ActiveChanged(true) on the session bus.
//
// A bus or service that is missing is simply not heard; the other reports
// stay. Nothing is watched before start().
#pragma once

#include <QString>
#include <memory>

#include "widgets/desk_events.h"

#ifndef _WIN32
#include <QDBusConnection>
#include <QVariantMap>
#endif

class QAbstractNativeEventFilter;

namespace qiv::host {

class DeskWatcher final : public widgets::DeskEvents {
    Q_OBJECT
public:
    explicit DeskWatcher(QObject* parent = nullptr);
#ifndef _WIN32
    // Over the given buses instead of the user's system and session buses.
    DeskWatcher(QDBusConnection system, QDBusConnection session, QObject* parent = nullptr);
#endif
    ~DeskWatcher() override;
    DeskWatcher(const DeskWatcher&) = delete;
    DeskWatcher& operator=(const DeskWatcher&) = delete;

    // Starts watching; `window` is the program's native window (an HWND on
    // Windows, where the session notifications go to a window; unused
    // elsewhere). Again: nothing.
    void start(void* window);

signals:
    // Every report this watcher can hear is subscribed (Linux: the session
    // was looked up, found or not).
    void watching();

#ifndef _WIN32
private slots:
    void prepareForSleep(bool sleeping);
    void sessionLocked();
    void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                  const QStringList& invalidated);
    void screenSaverActiveChanged(bool active);
#endif

private:
    bool started_ = false;
#ifdef _WIN32
    void* window_ = nullptr;
    bool registered_ = false;
    std::unique_ptr<QAbstractNativeEventFilter> filter_;
#else
    void watchSession(const QString& path);
    QDBusConnection system_;
    QDBusConnection session_;
    // The user's system and session buses, connected by start().
    bool userBuses_ = false;
#endif
};

}  // namespace qiv::host
