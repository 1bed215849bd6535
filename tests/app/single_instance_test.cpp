// One program per store, with two processes: this test program claims a
// data folder and starts itself again as the second program for the same
// folder (or for another one), through the real lock file and socket or
// window message, under the runtime folders a user's session may have.
#include "host/single_instance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "qt_test_environment.h"

namespace qiv::host {
namespace {

constexpr int kTimeoutMs = 20000;
const char* const kSecondFolder = "QIV_SECOND_INSTANCE_FOLDER";

// Exit codes of the second program, one per outcome of its claim.
constexpr int kClaimed = 0;
constexpr int kRaised = 3;
constexpr int kUnanswered = 4;
constexpr int kUnguarded = 5;

// The second program: claims the folder named by the environment, prints
// the reason it was given and ends with the code of its outcome.
TEST(SingleInstance, SecondProgram) {
    if (qEnvironmentVariableIsEmpty(kSecondFolder)) GTEST_SKIP() << "run by the tests below";
    int code = 0;
    {
        SingleInstance instance(qEnvironmentVariable(kSecondFolder));
        switch (instance.claim()) {
            case SingleInstance::Outcome::claimed:
                code = kClaimed;
                break;
            case SingleInstance::Outcome::raised:
                code = kRaised;
                break;
            case SingleInstance::Outcome::unanswered:
                code = kUnanswered;
                break;
            case SingleInstance::Outcome::unguarded:
                code = kUnguarded;
                break;
        }
        std::printf("%s\n", qUtf8Printable(instance.reason()));
    }
    // Without the test program's own teardown (its QApplication).
    std::fflush(stdout);
    std::_Exit(code);
}

struct Second {
    int code = -1;
    QString output;
};

// Runs the second program for `folder`; `wrapper` (a program and its first
// arguments) starts it when given.
Second runSecond(const QString& folder, const QStringList& wrapper = {}) {
    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kSecondFolder), folder);
    second.setProcessEnvironment(environment);
    QStringList arguments = wrapper;
    arguments << QCoreApplication::applicationFilePath()
              << QStringLiteral("--gtest_filter=SingleInstance.SecondProgram");
    second.start(arguments.takeFirst(), arguments);
    if (!second.waitForStarted(kTimeoutMs)) return {-3, second.errorString()};
    // The first program answers on this thread while the second waits.
    if (!QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, kTimeoutMs)) {
        second.kill();
        second.waitForFinished();
        return {};
    }
    const QString output = QString::fromUtf8(second.readAllStandardOutput()).trimmed();
    return {second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -2, output};
}

int secondCode(const QString& folder) { return runSecond(folder).code; }

// Sets environment variables for one test (a null value unsets one) and puts
// back what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::initializer_list<std::pair<const char*, std::optional<QString> > > values) {
        for (const auto& [name, value] : values) {
            saved_.push_back({name, qEnvironmentVariableIsSet(name)
                                        ? std::optional(qEnvironmentVariable(name))
                                        : std::nullopt});
            set(name, value);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) set(name, value);
    }

private:
    static void set(const char* name, const std::optional<QString>& value) {
        if (value)
            qputenv(name, value->toLocal8Bit());
        else
            qunsetenv(name);
    }
    std::vector<std::pair<const char*, std::optional<QString> > > saved_;
};

// The first program for `folder` on this thread, and what the second
// programs for the same store do.
void expectOneProgramPerStore(const QString& folder, const QStringList& sameStore) {
    SingleInstance first(folder);
    ASSERT_EQ(first.claim(), SingleInstance::Outcome::claimed) << qPrintable(first.reason());
    QSignalSpy raised(&first, &SingleInstance::activationRequested);
#ifdef _WIN32
    // The request is broadcast to top-level windows: the program has its one.
    QWidget window;
    window.winId();
#endif
    for (const QString& other : sameStore) {
        SCOPED_TRACE(qPrintable(other));
        const int before = raised.count();
        EXPECT_EQ(secondCode(other), kRaised);
        EXPECT_TRUE(raised.count() == before + 1 || raised.wait(kTimeoutMs));
        EXPECT_EQ(raised.count(), before + 1);
    }
    // Another store runs alongside.
    EXPECT_EQ(secondCode(folder + QStringLiteral("-other")), kClaimed);
}

TEST(SingleInstance, SecondForTheSameStoreBringsTheFirstForwardAndEnds) {
    QTemporaryDir base;
    const QString folder = base.path() + QStringLiteral("/QivMarket/Signer");
    QStringList sameStore{folder, folder + QStringLiteral("/../Signer/")};
    ASSERT_TRUE(QDir().mkpath(folder));
#ifdef _WIN32
    sameStore << folder.toUpper() << QDir::toNativeSeparators(folder.toLower());
#else
    // The data folder reached through a link to it, or to a folder above it.
    ASSERT_TRUE(QFile::link(folder, base.path() + QStringLiteral("/link")));
    ASSERT_TRUE(QFile::link(base.path() + QStringLiteral("/QivMarket"), base.path() + QStringLiteral("/up")));
    sameStore << base.path() + QStringLiteral("/link") << base.path() + QStringLiteral("/up/Signer");
#endif
    expectOneProgramPerStore(folder, sameStore);
}

TEST(SingleInstance, TheClaimEndsWithItsHolder) {
    QTemporaryDir base;
    {
        SingleInstance first(base.path());
        ASSERT_EQ(first.claim(), SingleInstance::Outcome::claimed);
    }
    EXPECT_EQ(secondCode(base.path()), kClaimed);
    SingleInstance again(base.path());
    EXPECT_EQ(again.claim(), SingleInstance::Outcome::claimed);
}

TEST(SingleInstance, NamesComeFromTheCanonicalPath) {
    QTemporaryDir base;
    QString expected = QFileInfo(base.path()).canonicalFilePath() + QStringLiteral("/a/c");
#ifdef _WIN32
    expected = expected.toCaseFolded();
#endif
    EXPECT_EQ(canonicalStorePath(base.path() + QStringLiteral("/./a/b/../c/")), expected);
    EXPECT_EQ(instanceName(QStringLiteral("/a/b")), instanceName(QStringLiteral("/a/./b/")));
    EXPECT_NE(instanceName(QStringLiteral("/a/b")), instanceName(QStringLiteral("/a/c")));
    EXPECT_TRUE(instanceName(QStringLiteral("/a/b")).startsWith(QStringLiteral("qiv-signer-")));
    EXPECT_EQ(instanceName(QStringLiteral("/a/b")).size(), 11 + 32);
#ifdef _WIN32
    EXPECT_EQ(instanceName(QStringLiteral("C:/Users/A/Store")),
              instanceName(QStringLiteral("c:\\users\\a\\STORE")));
#endif
}

QString lockFileOf(const QString& folder) {
    return runtimeFolder() + QLatin1Char('/') + instanceName(folder) + QStringLiteral(".lock");
}

#ifndef _WIN32
mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}
#endif

// What the lock file's place may hold when the program starts, none of it
// the lock of a live program: each is taken over.
TEST(SingleInstance, WhatALockFileHoldsNeverKeepsTheProgramFromStarting) {
    QTemporaryDir runtime;
#ifdef _WIN32
    const ScopedEnvironment environment{{"LOCALAPPDATA", runtime.path()}};
    QWidget window;  // the window a request to come to the front reaches
    window.winId();
#else
    const ScopedEnvironment environment{{"XDG_RUNTIME_DIR", runtime.path()}};
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), S_IRWXU), 0);
#endif
    QTemporaryDir base;
    const QString outside = base.path() + QStringLiteral("/outside");

    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    struct Case {
        const char* name;
        std::function<bool(const QString& lock)> plant;
    };
    const std::vector<Case> cases = {
        {"left by a program that died",
         [&](const QString& lock) { return write(lock, "999999999\nvellum\n\n"); }},
        {"empty", [&](const QString& lock) { return write(lock, ""); }},
        {"garbage", [&](const QString& lock) { return write(lock, QByteArray("\x00\xff\x13garbage", 10)); }},
        // Pid 1 is alive here, but on another computer it names another process.
        {"from another host",
         [&](const QString& lock) { return write(lock, "1\nvellum\nsome-other-host\n"); }},
#ifndef _WIN32
        {"mode 0000",
         [&](const QString& lock) { return write(lock, "1\n") && QFile(lock).setPermissions({}); }},
        {"a link", [&](const QString& lock) { return write(outside, "kept") && QFile::link(outside, lock); }},
        {"a FIFO",
         [&](const QString& lock) { return ::mkfifo(QFile::encodeName(lock).constData(), 0600) == 0; }},
#endif
    };
    ASSERT_TRUE(QDir().mkpath(runtimeFolder()));
    for (const Case& planted : cases) {
        SCOPED_TRACE(planted.name);
        const QString folder = base.path() + QStringLiteral("/store-") + QString::fromLatin1(planted.name);
        const QString lock = lockFileOf(folder);
        ASSERT_TRUE(planted.plant(lock));
        const Second second = runSecond(folder);
        EXPECT_EQ(second.code, kClaimed) << qPrintable(second.output);
#ifndef _WIN32
        EXPECT_EQ(modeOf(lock), S_IFREG | S_IRUSR | S_IWUSR);
#endif
        // The program really holds it: a third is the second for the store.
        SingleInstance first(folder);
        EXPECT_EQ(first.claim(), SingleInstance::Outcome::claimed);
        EXPECT_EQ(secondCode(folder), kRaised);
    }
#ifndef _WIN32
    // The link was replaced, not followed.
    QFile kept(outside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "kept");
#endif
}

#ifndef _WIN32

// Without $XDG_RUNTIME_DIR the claims lie in a private folder of the user's
// own, and the second program still finds the first.
TEST(SingleInstance, WithoutARuntimeFolderTheClaimIsPrivateAndStillFound) {
    QTemporaryDir temporary;
    QTemporaryDir cache;
    const ScopedEnvironment environment{
        {"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", temporary.path()}, {"XDG_CACHE_HOME", cache.path()}};
    const QString own = temporary.path() + QStringLiteral("/qiv-signer-") + QString::number(::geteuid());
    QTemporaryDir base;
    const QString folder = base.path() + QStringLiteral("/store");

    EXPECT_EQ(runtimeFolder(), own);
    {
        SCOPED_TRACE("made in the temporary folder");
        expectOneProgramPerStore(folder, {folder});
        EXPECT_EQ(modeOf(own), S_IFDIR | S_IRWXU);
        EXPECT_EQ(modeOf(lockFileOf(folder)), S_IFREG | S_IRUSR | S_IWUSR);
    }

    // Another user's folder (or a link) in the way: never used.
    ASSERT_TRUE(QDir(own).removeRecursively());
    std::vector<std::pair<const char*, std::function<bool()> > > inTheWay = {
        {"a link to a folder", [&] { return QFile::link(cache.path(), own); }},
        {"a folder open to others",
         [&] {
             return ::mkdir(QFile::encodeName(own).constData(), 0777) == 0 &&
                    ::chmod(QFile::encodeName(own).constData(), 0777) == 0;
         }},
    };
    if (::geteuid() == 0) {
        inTheWay.push_back({"another user's folder", [&] {
                                return ::mkdir(QFile::encodeName(own).constData(), 0700) == 0 &&
                                       ::chown(QFile::encodeName(own).constData(), 65534, 65534) ==
                                           0;  // nobody
                            }});
    }
    for (const auto& [name, plant] : inTheWay) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(plant());
        EXPECT_EQ(runtimeFolder(), cache.path() + QStringLiteral("/qiv-signer-runtime"));
        expectOneProgramPerStore(folder, {folder});
        EXPECT_EQ(modeOf(runtimeFolder()), S_IFDIR | S_IRWXU);
        ::unlink(QFile::encodeName(own).constData());
        ::rmdir(QFile::encodeName(own).constData());
    }
}

// The claim cannot be made, or its holder does not answer: never a quiet
// end, always a reason.
TEST(SingleInstance, AClaimThatCannotBeMadeSaysWhy) {
    QTemporaryDir base;
    const QString folder = base.path() + QStringLiteral("/store");
    const auto expectUnguarded = [](const Second& second, const char* says) {
        EXPECT_EQ(second.code, kUnguarded) << qPrintable(second.output);
        EXPECT_TRUE(second.output.contains(QLatin1String(says))) << qPrintable(second.output);
    };
    {
        SCOPED_TRACE("no usable private folder");
        const QString file = base.path() + QStringLiteral("/a-file");
        ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
        const ScopedEnvironment environment{
            {"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", file}, {"XDG_CACHE_HOME", file}};
        expectUnguarded(runSecond(folder), "No private folder for the lock");
    }
    QTemporaryDir runtime;
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), S_IRWXU), 0);
    const ScopedEnvironment environment{{"XDG_RUNTIME_DIR", runtime.path()}};
    {
        SCOPED_TRACE("a folder in the lock file's place");
        ASSERT_TRUE(QDir().mkpath(lockFileOf(folder)));
        expectUnguarded(runSecond(folder), "Is a directory");
        ASSERT_TRUE(QDir(lockFileOf(folder)).removeRecursively());
    }
    {
        SCOPED_TRACE("a full runtime folder");
        // A private mount namespace with a tmpfs that has no inode to spare
        // over the runtime folder, where the system allows one.
        const QString mount = QStringLiteral(
            "mount -t tmpfs -o size=4k,nr_inodes=1,mode=0700 tmpfs \"$XDG_RUNTIME_DIR\" "
            "&& exec \"$@\"");
        const QStringList wrapper{QStringLiteral("unshare"),
                                  QStringLiteral("--mount"),
                                  QStringLiteral("sh"),
                                  QStringLiteral("-c"),
                                  mount,
                                  QStringLiteral("sh")};
        if (QProcess::execute(QStringLiteral("unshare"),
                              {QStringLiteral("--mount"), QStringLiteral("true")}) != 0) {
            std::printf("skipped: no private mount namespace for the full runtime folder\n");
        } else {
            expectUnguarded(runSecond(folder, wrapper), "No space left on device");
        }
    }
    {
        SCOPED_TRACE("a live holder without its socket");
        SingleInstance first(folder);
        ASSERT_EQ(first.claim(), SingleInstance::Outcome::claimed);
        const QString socket =
            runtime.path() + QLatin1Char('/') + instanceName(folder) + QStringLiteral(".socket");
        ASSERT_EQ(::unlink(QFile::encodeName(socket).constData()), 0);
        const Second second = runSecond(folder);
        EXPECT_EQ(second.code, kUnanswered);
        EXPECT_TRUE(second.output.contains(socket)) << qPrintable(second.output);
    }
}

const char* const kIdleClient = "QIV_IDLE_CLIENT_SOCKET";

// A client of the activation socket that never sends: opens up to
// QIV_IDLE_CLIENT_COUNT connections (trying for QIV_IDLE_CLIENT_MS, after
// QIV_IDLE_CLIENT_DELAY_MS), prints "connected N", then waits until the
// program has closed all of them, prints "closed N" and ends with 0 (1 when
// some were still open after 20 s).
TEST(SingleInstance, IdleClient) {
    if (qEnvironmentVariableIsEmpty(kIdleClient)) GTEST_SKIP() << "run by the tests below";
    // The program under test may have lowered its own limit before starting
    // this one.
    struct rlimit files {};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::usleep(static_cast<useconds_t>(qEnvironmentVariableIntValue("QIV_IDLE_CLIENT_DELAY_MS")) * 1000);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = qgetenv(kIdleClient);
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const int wanted = qEnvironmentVariableIntValue("QIV_IDLE_CLIENT_COUNT");
    std::vector<int> open;
    QElapsedTimer trying;
    trying.start();
    while (static_cast<int>(open.size()) < wanted &&
           trying.elapsed() < qEnvironmentVariableIntValue("QIV_IDLE_CLIENT_MS")) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            open.push_back(fd);
            continue;
        }
        ::close(fd);
        ::usleep(1000);
    }
    std::printf("connected %zu\n", open.size());
    std::fflush(stdout);

    std::vector<bool> closed(open.size());
    std::size_t closedCount = 0;
    QElapsedTimer waiting;
    waiting.start();
    while (closedCount < open.size() && waiting.elapsed() < 20000) {
        for (std::size_t i = 0; i < open.size(); ++i) {
            char byte = 0;
            if (!closed[i] && ::recv(open[i], &byte, 1, MSG_DONTWAIT) == 0) {
                closed[i] = true;
                ++closedCount;
            }
        }
        ::usleep(20000);
    }
    std::printf("closed %zu\n", closedCount);
    std::fflush(stdout);
    std::_Exit(closedCount == open.size() ? 0 : 1);
}

// The idle client above for the program's socket for `folder`, started.
std::unique_ptr<QProcess> startIdleClient(const QString& folder, int count, int tryingMs, int delayMs = 0) {
    auto client = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kIdleClient),
                       runtimeFolder() + QLatin1Char('/') + instanceName(folder) + QStringLiteral(".socket"));
    environment.insert(QStringLiteral("QIV_IDLE_CLIENT_COUNT"), QString::number(count));
    environment.insert(QStringLiteral("QIV_IDLE_CLIENT_MS"), QString::number(tryingMs));
    environment.insert(QStringLiteral("QIV_IDLE_CLIENT_DELAY_MS"), QString::number(delayMs));
    client->setProcessEnvironment(environment);
    client->start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=SingleInstance.IdleClient")});
    return client;
}

// The number the client printed after `word`, once it has.
int clientCount(QProcess& client, const char* word) {
    const QByteArray prefix = QByteArray(word) + ' ';
    QByteArray line;
    (void)QTest::qWaitFor(
        [&] {
            while (client.canReadLine()) {
                line = client.readLine().trimmed();
                if (line.startsWith(prefix)) return true;
            }
            return client.state() == QProcess::NotRunning && !client.canReadLine();
        },
        kTimeoutMs);
    return line.startsWith(prefix) ? line.mid(prefix.size()).toInt() : -1;
}

int openDescriptors() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files).size());
}

// Lowers this process's soft limit of open files for one test.
class FileLimit {
public:
    explicit FileLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const struct rlimit lowered { limit, saved_.rlim_max };
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~FileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    struct rlimit saved_ {};
};

class ActivationSocket : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::chmod(QFile::encodeName(runtime_.path()).constData(), S_IRWXU), 0);
        ASSERT_EQ(first_.claim(), SingleInstance::Outcome::claimed);
    }
    QTemporaryDir runtime_;
    ScopedEnvironment environment_{{"XDG_RUNTIME_DIR", runtime_.path()}};
    QTemporaryDir base_;
    const QString folder_ = base_.path() + QStringLiteral("/store");
    SingleInstance first_{folder_};
};

// A same-user client opening a thousand connections and sending nothing
// takes a bounded number of the program's descriptors, for a bounded time:
// with room for 48 more files the program can still open its own, and hears
// a second program.
TEST_F(ActivationSocket, IdleConnectionsCannotExhaustTheProgram) {
    const FileLimit limit(static_cast<rlim_t>(openDescriptors() + 48));
    const std::unique_ptr<QProcess> client = startIdleClient(folder_, 1000, 2000);
    const int connected = clientCount(*client, "connected");
    EXPECT_GT(connected, 8);
    RecordProperty("connections_established_of_1000", connected);

    std::vector<std::unique_ptr<QFile> > files;
    QString failure;
    for (int i = 0; i < 32 && failure.isEmpty(); ++i) {
        files.push_back(std::make_unique<QFile>(base_.path() + QStringLiteral("/file-%1").arg(i)));
        if (!files.back()->open(QIODevice::WriteOnly)) failure = files.back()->errorString();
    }
    EXPECT_TRUE(failure.isEmpty()) << qPrintable(failure);
    files.clear();
    QSignalSpy raised(&first_, &SingleInstance::activationRequested);
    EXPECT_EQ(secondCode(folder_), kRaised);
    EXPECT_TRUE(raised.count() == 1 || raised.wait(kTimeoutMs));

    // Every idle connection was dropped.
    EXPECT_EQ(clientCount(*client, "closed"), connected);
    EXPECT_TRUE(QTest::qWaitFor([&] { return client->state() == QProcess::NotRunning; }, kTimeoutMs));
    EXPECT_EQ(client->exitCode(), 0);
}

// With no descriptor to spare the pending connections cannot be taken; the
// program does not spin on them, and takes them once descriptors are back.
TEST_F(ActivationSocket, WithoutDescriptorsTheListenerRests) {
    const std::unique_ptr<QProcess> client = startIdleClient(folder_, 4, 500, 300);
    ASSERT_TRUE(client->waitForStarted(kTimeoutMs));
    std::vector<int> filler;
    {
        const FileLimit limit(static_cast<rlim_t>(openDescriptors() + 16));
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
        ASSERT_EQ(errno, EMFILE);
        // The client connects meanwhile; the program's loop stays idle.
        struct rusage before {};
        ::getrusage(RUSAGE_SELF, &before);
        QTest::qWait(1500);
        struct rusage after {};
        ::getrusage(RUSAGE_SELF, &after);
        const double cpuSeconds = static_cast<double>(after.ru_utime.tv_sec + after.ru_stime.tv_sec -
                                                      before.ru_utime.tv_sec - before.ru_stime.tv_sec) +
                                  (after.ru_utime.tv_usec + after.ru_stime.tv_usec - before.ru_utime.tv_usec -
                                   before.ru_stime.tv_usec) /
                                      1e6;
        EXPECT_LT(cpuSeconds, 0.5);
        for (const int fd : filler) ::close(fd);
    }
    EXPECT_EQ(clientCount(*client, "connected"), 4);
    EXPECT_EQ(clientCount(*client, "closed"), 4);
    EXPECT_EQ(secondCode(folder_), kRaised);
}

#endif

}  // namespace
}  // namespace qiv::host
