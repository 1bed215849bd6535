// The desk being left while the program's window may still be in front: the
// screen locked, the machine going to sleep, another user taking the seat, a
// remote session disconnected, the screen saver starting. The platform's
// source (the host's DeskWatcher) emits deskLeft(); every leave watcher
// given this object leaves at once when it does.
#pragma once

#include <QObject>

namespace qiv::widgets {

class DeskEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // The user left the desk; emitted once per event the platform reports.
    void deskLeft();
};

}  // namespace qiv::widgets
