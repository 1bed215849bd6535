#include "host/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef _WIN32
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include "host/win32_host.h"
#else
#include <QLocalServer>
#include <QLocalSocket>
#endif

namespace qiv::host {
namespace {

constexpr int kHashDigits = 32;

QString lockPath(const QString& name) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    return folder + QStringLiteral("/") + name + QStringLiteral(".lock");
}

#ifndef _WIN32
constexpr int kSendTimeoutMs = 2000;
const QByteArray kActivate = QByteArrayLiteral("activate\n");
#endif

}  // namespace

QString instanceName(const QString& dataFolder) {
    const QString path = QDir::cleanPath(QFileInfo(dataFolder).absoluteFilePath());
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("qiv-signer-") + QString::fromLatin1(digest.left(kHashDigits));
}

#ifdef _WIN32

// The first program listens for the registered message; a second one
// broadcasts it (after allowing the first to take the foreground).
struct SingleInstance::Channel final : QAbstractNativeEventFilter {
    SingleInstance* owner = nullptr;
    unsigned message = 0;

    bool nativeEventFilter(const QByteArray& eventType, void* native, qintptr*) override {
        if (eventType == "windows_generic_MSG" && isMessage(native, message))
            emit owner->activationRequested();
        return false;
    }
    ~Channel() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
};

bool SingleInstance::claim() {
    const unsigned message = registerActivationMessage(name_.toStdWString());
    if (!lock_.tryLock(0)) {
        broadcastActivation(message);
        return false;
    }
    channel_ = std::make_unique<Channel>();
    channel_->owner = this;
    channel_->message = message;
    QCoreApplication::instance()->installNativeEventFilter(channel_.get());
    return true;
}

#else

struct SingleInstance::Channel {
    QLocalServer server;
};

bool SingleInstance::claim() {
    if (!lock_.tryLock(0)) {
        QLocalSocket socket;
        socket.connectToServer(name_);
        if (socket.waitForConnected(kSendTimeoutMs)) {
            socket.write(kActivate);
            socket.waitForBytesWritten(kSendTimeoutMs);
            socket.disconnectFromServer();
        }
        return false;
    }
    channel_ = std::make_unique<Channel>();
    // The lock is ours: a socket left by a crashed holder can go.
    QLocalServer::removeServer(name_);
    channel_->server.setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(&channel_->server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = channel_->server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // Only the one request is understood; anything else is dropped.
                if (socket->readAll().startsWith(kActivate.trimmed())) emit activationRequested();
                socket->disconnectFromServer();
            });
        }
    });
    // Without the socket the claim still holds; only the raising is lost.
    channel_->server.listen(name_);
    return true;
}

#endif

SingleInstance::SingleInstance(const QString& dataFolder, QObject* parent)
    : QObject(parent), name_(instanceName(dataFolder)), lock_(lockPath(name_)) {
    // Held for the program's life: never stale while its holder runs.
    lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() {
    channel_.reset();
    if (lock_.isLocked()) lock_.unlock();
}

}  // namespace qiv::host
