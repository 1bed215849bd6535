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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <map>
#endif

namespace qiv::host {
namespace {

constexpr int kHashDigits = 32;

// The file `name` + `suffix` in the user's runtime folder.
QString runtimeFile(const QString& name, QLatin1String suffix) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    return folder + QLatin1Char('/') + name + suffix;
}

#ifndef _WIN32
constexpr int kSendTimeoutMs = 2000;
constexpr int kBacklog = 8;
const QByteArray kActivate = QByteArrayLiteral("activate\n");

// A plain Unix domain socket beside the lock file: the one request needs no
// more than the system's calls, and the program loads no network library.
bool socketAddress(const QString& name, sockaddr_un& address) {
    const QByteArray path = QFile::encodeName(runtimeFile(name, QLatin1String(".socket")));
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= static_cast<qsizetype>(sizeof address.sun_path)) return false;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    return true;
}

int streamSocket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }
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
    std::optional<std::uint64_t> lastRequest;

    bool nativeEventFilter(const QByteArray& eventType, void* native, qintptr*) override {
        if (eventType != "windows_generic_MSG") return false;
        // Each of the program's top-level windows receives the broadcast:
        // one request is answered once.
        const std::optional<std::uint64_t> request = activationRequest(native, message);
        if (request && request != lastRequest) {
            lastRequest = request;
            emit owner->activationRequested();
        }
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

// The first program's listening socket and the connections of second
// programs until each has sent its request.
struct SingleInstance::Channel {
    int listener = -1;
    QByteArray path;
    std::unique_ptr<QSocketNotifier> accepting;
    std::map<int, std::unique_ptr<QSocketNotifier> > connections;

    void drop(int fd) {
        const auto found = connections.find(fd);
        if (found == connections.end()) return;
        found->second->setEnabled(false);
        // The notifier may be the sender of the signal being handled.
        found->second.release()->deleteLater();
        connections.erase(found);
        ::close(fd);
    }

    ~Channel() {
        accepting.reset();
        for (auto& [fd, notifier] : connections) {
            notifier.reset();
            ::close(fd);
        }
        if (listener >= 0) {
            ::close(listener);
            ::unlink(path.constData());
        }
    }
};

bool SingleInstance::claim() {
    sockaddr_un address{};
    const bool addressed = socketAddress(name_, address);
    if (!lock_.tryLock(0)) {
        const int fd = addressed ? streamSocket() : -1;
        if (fd < 0) return false;
        const timeval timeout{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            (void)::send(fd, kActivate.constData(), static_cast<size_t>(kActivate.size()), MSG_NOSIGNAL);
        }
        ::close(fd);
        return false;
    }
    channel_ = std::make_unique<Channel>();
    // Without the socket the claim still holds; only the raising is lost.
    if (!addressed) return true;
    const int listener = streamSocket();
    if (listener < 0) return true;
    // The lock is ours: a socket left by a crashed holder can go.
    ::unlink(address.sun_path);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(address.sun_path, S_IRUSR | S_IWUSR) != 0 || ::listen(listener, kBacklog) != 0) {
        ::close(listener);
        ::unlink(address.sun_path);
        return true;
    }
    channel_->listener = listener;
    channel_->path = QByteArray(address.sun_path);
    channel_->accepting = std::make_unique<QSocketNotifier>(listener, QSocketNotifier::Read);
    QObject::connect(channel_->accepting.get(), &QSocketNotifier::activated, this, [this] {
        const int fd = ::accept4(channel_->listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, this, [this, fd] {
            char received[64];
            const ssize_t count = ::recv(fd, received, sizeof received, 0);
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
            // Only the one request is understood; anything else is dropped.
            const QByteArray expected = kActivate.trimmed();
            if (count >= expected.size() &&
                QByteArray(received, static_cast<qsizetype>(count)).startsWith(expected))
                emit activationRequested();
            channel_->drop(fd);
        });
        channel_->connections.emplace(fd, std::move(notifier));
    });
    return true;
}

#endif

SingleInstance::SingleInstance(const QString& dataFolder, QObject* parent)
    : QObject(parent), name_(instanceName(dataFolder)), lock_(runtimeFile(name_, QLatin1String(".lock"))) {
    // Held for the program's life: never stale while its holder runs.
    lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() {
    channel_.reset();
    if (lock_.isLocked()) lock_.unlock();
}

}  // namespace qiv::host
