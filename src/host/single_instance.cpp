#include "host/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#ifdef _WIN32
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include "host/win32_host.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <map>
#endif

namespace qiv::host {
namespace {

constexpr int kHashDigits = 32;

#ifndef _WIN32
constexpr int kSendTimeoutMs = 2000;
constexpr int kBacklog = 8;
const QByteArray kActivate = QByteArrayLiteral("activate\n");

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Whether `path` is a folder of this user's alone: a folder (not a link to
// one), owned by the effective user, open to nobody else. Otherwise `why`
// says what it is instead.
bool isPrivateFolder(const QString& path, QString& why) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        why = path + QStringLiteral(": ") + systemError(errno);
    } else if (!S_ISDIR(info.st_mode)) {
        why = path + QStringLiteral(" is not a folder");
    } else if (info.st_uid != ::geteuid()) {
        why = path + QStringLiteral(" belongs to another user");
    } else if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        why = path + QStringLiteral(" is open to other users");
    } else {
        return true;
    }
    return false;
}

// `path` made (mode 0700) unless it exists, then checked as isPrivateFolder.
bool makePrivateFolder(const QString& path, QString& why) {
    if (::mkdir(QFile::encodeName(path).constData(), S_IRWXU) != 0 && errno != EEXIST) {
        why = path + QStringLiteral(": ") + systemError(errno);
        return false;
    }
    return isPrivateFolder(path, why);
}

// A plain Unix domain socket beside the lock file: the one request needs no
// more than the system's calls, and the program loads no network library.
bool socketAddress(const QString& path, sockaddr_un& address) {
    const QByteArray encoded = QFile::encodeName(path);
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (encoded.size() >= static_cast<qsizetype>(sizeof address.sun_path)) return false;
    std::memcpy(address.sun_path, encoded.constData(), static_cast<size_t>(encoded.size()));
    return true;
}

int streamSocket(int flags = 0) { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0); }

bool isRegularFileOfOurs(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}
#endif

}  // namespace

QString canonicalStorePath(const QString& dataFolder) {
    const QString absolute =
        QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(dataFolder)).absoluteFilePath());
    // The longest part that exists, with its links resolved; the rest does
    // not exist yet, so it holds no link.
    QString existing = absolute;
    QString rest;
    QString path = absolute;
    for (;;) {
        const QFileInfo info(existing);
        const QString canonical = info.canonicalFilePath();
        if (!canonical.isEmpty()) {
            path = QDir::cleanPath(canonical + rest);
            break;
        }
        const QString parent = info.path();
        if (parent == existing || parent.isEmpty()) break;
        rest = QLatin1Char('/') + info.fileName() + rest;
        existing = parent;
    }
#ifdef _WIN32
    path = path.toCaseFolded();
#endif
    return path;
}

QString instanceName(const QString& dataFolder) {
    const QByteArray digest =
        QCryptographicHash::hash(canonicalStorePath(dataFolder).toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("qiv-signer-") + QString::fromLatin1(digest.left(kHashDigits));
}

QString runtimeFolder(QString* why) {
    QStringList refused;
#ifdef _WIN32
    const QString localAppData = QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
    if (localAppData.isEmpty()) {
        refused << QStringLiteral("%LOCALAPPDATA% is not set");
    } else {
        const QString folder = localAppData + QStringLiteral("/QivMarket/Runtime");
        if (QDir().mkpath(folder)) return folder;
        refused << folder + QStringLiteral(" could not be made");
    }
#else
    QString problem;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) {
        refused << QStringLiteral("$XDG_RUNTIME_DIR is not set");
    } else if (!QDir::isAbsolutePath(runtime)) {
        refused << QStringLiteral("$XDG_RUNTIME_DIR is not an absolute path");
    } else if (isPrivateFolder(runtime, problem)) {
        return runtime;
    } else {
        refused << problem;
    }
    // A folder of the user's own in the temporary folder, never the shared
    // folder itself; and when another user took that name first, one below
    // the user's cache folder, which nobody else can write to.
    const QString temporary =
        QDir::tempPath() + QStringLiteral("/qiv-signer-") + QString::number(::geteuid());
    if (makePrivateFolder(temporary, problem)) return temporary;
    refused << problem;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty()) {
        const QString folder = cache + QStringLiteral("/qiv-signer-runtime");
        QDir().mkpath(cache);
        if (makePrivateFolder(folder, problem)) return folder;
        refused << problem;
    }
#endif
    if (why != nullptr)
        *why = QStringLiteral("No private folder for the lock: ") + refused.join(QStringLiteral("; "));
    return {};
}

SingleInstance::Outcome SingleInstance::unguarded(const QString& why) {
    reason_ = why;
    return Outcome::unguarded;
}

#ifdef _WIN32

struct SingleInstance::Lock {
    void* handle = nullptr;
    ~Lock() { closeExclusive(handle); }
};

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

SingleInstance::Outcome SingleInstance::claim() {
    QString why;
    const QString folder = runtimeFolder(&why);
    if (folder.isEmpty()) return unguarded(why);
    const QString path =
        QDir::toNativeSeparators(folder + QLatin1Char('/') + name_ + QStringLiteral(".lock"));
    const ExclusiveFile file = openExclusive(path.toStdWString());
    const unsigned message = registerActivationMessage(name_.toStdWString());
    if (file.heldElsewhere) {
        if (broadcastActivation(message)) return Outcome::raised;
        reason_ = QStringLiteral("the request to come to the front could not be sent");
        return Outcome::unanswered;
    }
    if (file.handle == nullptr)
        return unguarded(path + QStringLiteral(": ") + QString::fromStdWString(systemErrorText(file.error)));
    lock_ = std::make_unique<Lock>();
    lock_->handle = file.handle;
    channel_ = std::make_unique<Channel>();
    channel_->owner = this;
    channel_->message = message;
    QCoreApplication::instance()->installNativeEventFilter(channel_.get());
    return Outcome::claimed;
}

#else

struct SingleInstance::Lock {
    int fd = -1;
    ~Lock() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

enum class Taken { ours, held, failed };

// Opens and locks the lock file at `path` (created 0600 when missing). What
// it holds is never read: only a live holder's flock keeps it. In the
// private folder anything at `path` is the user's own doing, so what is not
// a regular file of the user's (a link, a FIFO, a leftover of another
// account) is removed, and a lock file of ours whose mode was narrowed is
// made openable again; neither can be the file a live holder has locked.
Taken takeLock(const QByteArray& path, int& fd, QString& why) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        // O_NONBLOCK: a FIFO in its place must not hang the start-up.
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    S_IRUSR | S_IWUSR);
        int error = errno;
        if (fd >= 0) {
            struct stat info {};
            if (::fstat(fd, &info) == 0 && isRegularFileOfOurs(info)) {
                if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                    if ((info.st_mode & 07777) != (S_IRUSR | S_IWUSR)) ::fchmod(fd, S_IRUSR | S_IWUSR);
                    return Taken::ours;
                }
                error = errno;
                ::close(fd);
                fd = -1;
                if (error == EWOULDBLOCK) return Taken::held;
                why = QFile::decodeName(path) + QStringLiteral(": ") + systemError(error);
                return Taken::failed;
            }
            ::close(fd);
            fd = -1;
        } else if (error != ELOOP && error != ENXIO && error != EACCES) {
            // ENOSPC, EISDIR, EMFILE, ...: nothing to clear.
            why = QFile::decodeName(path) + QStringLiteral(": ") + systemError(error);
            return Taken::failed;
        }
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0) {
            why = QFile::decodeName(path) + QStringLiteral(": ") + systemError(errno);
            return Taken::failed;
        }
        const bool cleared = isRegularFileOfOurs(info) ? ::chmod(path.constData(), S_IRUSR | S_IWUSR) == 0
                                                       : ::unlink(path.constData()) == 0;
        if (!cleared) {
            why = QFile::decodeName(path) + QStringLiteral(": ") + systemError(errno);
            return Taken::failed;
        }
    }
    why = QFile::decodeName(path) + QStringLiteral(" could not be opened as a lock file");
    return Taken::failed;
}

}  // namespace

// The first program's listening socket and the connections of second
// programs until each has sent its request. Any program of the user can
// connect, so what it may hold here is bounded: at most kMaxConnections at a
// time, each dropped when it has sent nothing within kIdleMs; and while the
// process has no descriptor to spare, the listener (which then stays
// readable) is not watched for kRestMs, so the event loop never spins on it.
struct SingleInstance::Channel {
    static constexpr std::size_t kMaxConnections = 8;
    static constexpr int kIdleMs = 1500;
    static constexpr int kRestMs = 500;

    struct Connection {
        std::unique_ptr<QSocketNotifier> readable;
        std::unique_ptr<QTimer> idle;
    };

    int listener = -1;
    QByteArray path;
    std::unique_ptr<QSocketNotifier> accepting;
    QTimer resting;
    std::map<int, Connection> connections;

    Channel() {
        resting.setSingleShot(true);
        resting.setInterval(kRestMs);
        QObject::connect(&resting, &QTimer::timeout, [this] { watch(); });
    }

    // The listener is watched exactly when another connection can be taken.
    void watch() {
        if (accepting) accepting->setEnabled(!resting.isActive() && connections.size() < kMaxConnections);
    }

    void drop(int fd) {
        const auto found = connections.find(fd);
        if (found == connections.end()) return;
        found->second.readable->setEnabled(false);
        found->second.idle->stop();
        // Either may be the sender of the signal being handled.
        found->second.readable.release()->deleteLater();
        found->second.idle.release()->deleteLater();
        connections.erase(found);
        ::close(fd);
        watch();
    }

    ~Channel() {
        accepting.reset();
        for (auto& [fd, connection] : connections) {
            connection.readable.reset();
            connection.idle.reset();
            ::close(fd);
        }
        if (listener >= 0) {
            ::close(listener);
            ::unlink(path.constData());
        }
    }
};

void SingleInstance::acceptConnections() {
    Channel& channel = *channel_;
    while (channel.connections.size() < Channel::kMaxConnections) {
        const int fd = ::accept4(channel.listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                channel.resting.start();
            break;
        }
        Channel::Connection connection;
        connection.readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(connection.readable.get(), &QSocketNotifier::activated, this, [this, fd] {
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
        connection.idle = std::make_unique<QTimer>();
        connection.idle->setSingleShot(true);
        QObject::connect(connection.idle.get(), &QTimer::timeout, this, [this, fd] { channel_->drop(fd); });
        connection.idle->start(Channel::kIdleMs);
        channel.connections.emplace(fd, std::move(connection));
    }
    channel.watch();
}

SingleInstance::Outcome SingleInstance::claim() {
    QString why;
    const QString folder = runtimeFolder(&why);
    if (folder.isEmpty()) return unguarded(why);
    const QString base = folder + QLatin1Char('/') + name_;
    sockaddr_un address{};
    const bool addressed = socketAddress(base + QStringLiteral(".socket"), address);

    int fd = -1;
    switch (takeLock(QFile::encodeName(base + QStringLiteral(".lock")), fd, why)) {
        case Taken::failed:
            return unguarded(why);
        case Taken::held: {
            const int client = addressed ? streamSocket() : -1;
            if (client < 0) {
                reason_ =
                    addressed ? systemError(errno) : QStringLiteral("the path of its socket is too long");
                return Outcome::unanswered;
            }
            const timeval timeout{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
            ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            const bool sent =
                ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                ::send(client, kActivate.constData(), static_cast<size_t>(kActivate.size()), MSG_NOSIGNAL) ==
                    kActivate.size();
            if (!sent)
                reason_ = QFile::decodeName(address.sun_path) + QStringLiteral(": ") + systemError(errno);
            ::close(client);
            return sent ? Outcome::raised : Outcome::unanswered;
        }
        case Taken::ours:
            break;
    }
    lock_ = std::make_unique<Lock>();
    lock_->fd = fd;
    channel_ = std::make_unique<Channel>();
    // Without the socket the claim still holds; only the raising is lost.
    if (!addressed) return Outcome::claimed;
    const int listener = streamSocket(SOCK_NONBLOCK);
    if (listener < 0) return Outcome::claimed;
    // The lock is ours: a socket left by a crashed holder can go.
    ::unlink(address.sun_path);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(address.sun_path, S_IRUSR | S_IWUSR) != 0 || ::listen(listener, kBacklog) != 0) {
        ::close(listener);
        ::unlink(address.sun_path);
        return Outcome::claimed;
    }
    channel_->listener = listener;
    channel_->path = QByteArray(address.sun_path);
    channel_->accepting = std::make_unique<QSocketNotifier>(listener, QSocketNotifier::Read);
    QObject::connect(channel_->accepting.get(), &QSocketNotifier::activated, this,
                     &SingleInstance::acceptConnections);
    return Outcome::claimed;
}

#endif

SingleInstance::SingleInstance(const QString& dataFolder, QObject* parent)
    : QObject(parent), name_(instanceName(dataFolder)) {}

SingleInstance::~SingleInstance() {
    // The socket goes before the lock: a program that takes the lock next
    // finds no socket of ours to remove.
    channel_.reset();
    lock_.reset();
}

}  // namespace qiv::host
