// The clipboard guard over the application's real clipboard, on a manual
// clock: what it copied goes after 60 seconds, on clear() and with the
// guard, and only while the clipboard still holds that text.
#include "widgets/clipboard_guard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "manual_countdown.h"
#include "qt_test_environment.h"

namespace qiv::widgets {
namespace {

using namespace std::chrono_literals;

const QString kBackup = QStringLiteral("{\"schema\":\"qiv-production-recovery-v1\"}");
const QString kOther = QStringLiteral("something the user copied");

class ClipboardGuardTest : public ::testing::Test {
protected:
    void SetUp() override { clipboard()->clear(); }
    void TearDown() override {
        guard_.reset();
        clipboard()->clear();
    }

    static QClipboard* clipboard() { return QGuiApplication::clipboard(); }

    test::ManualTime time_;
    std::unique_ptr<ClipboardGuard> guard_ = std::make_unique<ClipboardGuard>(nullptr, time_.countdown());
};

TEST_F(ClipboardGuardTest, ClearsItsCopyAfterSixtySecondsAndNotBefore) {
    ASSERT_TRUE(guard_->copy(kBackup));
    EXPECT_EQ(clipboard()->text(), kBackup);
    QSignalSpy cleared(guard_.get(), &ClipboardGuard::cleared);

    time_.advance(ClipboardGuard::kClearAfter - 1ms);
    EXPECT_EQ(clipboard()->text(), kBackup);
    EXPECT_TRUE(guard_->guarding());

    time_.advance(1ms);
    EXPECT_TRUE(clipboard()->text().isEmpty());
    EXPECT_FALSE(guard_->guarding());
    EXPECT_EQ(cleared.count(), 1);
}

TEST_F(ClipboardGuardTest, ASecondCopyStartsTheSixtySecondsAgain) {
    ASSERT_TRUE(guard_->copy(kBackup));
    time_.advance(50s);
    const QString approval = QStringLiteral("{\"approval\":1}");
    ASSERT_TRUE(guard_->copy(approval));
    time_.advance(50s);
    EXPECT_EQ(clipboard()->text(), approval);
    time_.advance(10s);
    EXPECT_TRUE(clipboard()->text().isEmpty());
}

TEST_F(ClipboardGuardTest, LeavesTextCopiedSinceAlone) {
    // On the countdown, on clear() and on destruction alike.
    const std::pair<const char*, std::function<void()>> ends[] = {
        {"countdown", [this] { time_.advance(ClipboardGuard::kClearAfter); }},
        {"clear", [this] { guard_->clear(); }},
        {"destruction", [this] { guard_.reset(); }},
    };
    for (const auto& [name, end] : ends) {
        SCOPED_TRACE(name);
        guard_ = std::make_unique<ClipboardGuard>(nullptr, time_.countdown());
        ASSERT_TRUE(guard_->copy(kBackup));
        clipboard()->setText(kOther);
        end();
        EXPECT_EQ(clipboard()->text(), kOther);
    }
}

TEST_F(ClipboardGuardTest, LetsGoOfTextReplacedOnTheClipboard) {
    ASSERT_TRUE(guard_->copy(kBackup));
    QSignalSpy cleared(guard_.get(), &ClipboardGuard::cleared);
    clipboard()->setText(kOther);
    // Some platforms report the change through their event queue.
    if (guard_->guarding()) cleared.wait(5000);
    EXPECT_FALSE(guard_->guarding());
    EXPECT_FALSE(time_.anyArmed());
    EXPECT_EQ(cleared.count(), 1);
}

TEST_F(ClipboardGuardTest, ClearAndDestructionEmptyTheGuardedCopy) {
    ASSERT_TRUE(guard_->copy(kBackup));
    guard_->clear();
    EXPECT_TRUE(clipboard()->text().isEmpty());
    EXPECT_FALSE(time_.anyArmed());

    ASSERT_TRUE(guard_->copy(kBackup));
    guard_.reset();
    EXPECT_TRUE(clipboard()->text().isEmpty());
}

TEST_F(ClipboardGuardTest, EmptyTextIsNotCopied) {
    clipboard()->setText(kOther);
    EXPECT_FALSE(guard_->copy(QString()));
    EXPECT_EQ(clipboard()->text(), kOther);
    EXPECT_FALSE(guard_->guarding());
}

}  // namespace
}  // namespace qiv::widgets
