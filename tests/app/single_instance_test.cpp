// One program per store, with two processes: this test program claims a
// data folder and starts itself again as the second program for the same
// folder (and once for another folder), through the real lock file and
// local socket.
#include "host/single_instance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "qt_test_environment.h"

namespace qiv::host {
namespace {

constexpr int kTimeoutMs = 20000;
const char* const kSecondFolder = "QIV_SECOND_INSTANCE_FOLDER";

// The second program: claims the folder named by the environment and ends
// with 0 when it held it, 3 when another program did.
TEST(SingleInstance, SecondProgram) {
    if (qEnvironmentVariableIsEmpty(kSecondFolder)) GTEST_SKIP() << "run by SecondForTheSameStore";
    int code = 0;
    {
        SingleInstance instance(qEnvironmentVariable(kSecondFolder));
        code = instance.claim() ? 0 : 3;
    }
    // Without the test program's own teardown (its QApplication).
    std::fflush(stdout);
    std::_Exit(code);
}

int runSecond(const QString& folder) {
    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kSecondFolder), folder);
    second.setProcessEnvironment(environment);
    second.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=SingleInstance.SecondProgram")});
    // The first program answers on this thread while the second waits.
    if (!QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, kTimeoutMs)) {
        second.kill();
        second.waitForFinished();
        return -1;
    }
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -2;
}

TEST(SingleInstance, SecondForTheSameStoreBringsTheFirstForwardAndEnds) {
    QTemporaryDir base;
    const QString folder = base.path() + QStringLiteral("/QivMarket/Signer");
    SingleInstance first(folder);
    ASSERT_TRUE(first.claim());
    QSignalSpy raised(&first, &SingleInstance::activationRequested);
#ifdef _WIN32
    // The request is broadcast to top-level windows: the program has its one.
    QWidget window;
    window.winId();
#endif

    EXPECT_EQ(runSecond(folder), 3);
    EXPECT_TRUE(raised.count() == 1 || raised.wait(kTimeoutMs));
    EXPECT_EQ(raised.count(), 1);
    // The same folder written another way is the same store.
    EXPECT_EQ(runSecond(folder + QStringLiteral("/../Signer/")), 3);

    // Another store runs alongside.
    EXPECT_EQ(runSecond(base.path() + QStringLiteral("/other")), 0);
}

TEST(SingleInstance, TheClaimEndsWithItsHolder) {
    QTemporaryDir base;
    {
        SingleInstance first(base.path());
        ASSERT_TRUE(first.claim());
    }
    EXPECT_EQ(runSecond(base.path()), 0);
    SingleInstance again(base.path());
    EXPECT_TRUE(again.claim());
}

TEST(SingleInstance, NamesComeFromTheFolder) {
    EXPECT_EQ(instanceName(QStringLiteral("/a/b")), instanceName(QStringLiteral("/a/./b/")));
    EXPECT_NE(instanceName(QStringLiteral("/a/b")), instanceName(QStringLiteral("/a/c")));
    EXPECT_TRUE(instanceName(QStringLiteral("/a/b")).startsWith(QStringLiteral("qiv-signer-")));
    EXPECT_EQ(instanceName(QStringLiteral("/a/b")).size(), 11 + 32);
}

}  // namespace
}  // namespace qiv::host
