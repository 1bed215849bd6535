// The clipboard guard over the application's real clipboard, on a manual
// clock: what it copied goes after 60 seconds, on clear() and with the
// guard, and only while the clipboard still holds that text. Its copies carry
// the secret marks (on Windows read back through the system's clipboard),
// and the keyboard and menu copies of shown text go through it.
#include "widgets/clipboard_guard.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "manual_countdown.h"
#include "qt_test_environment.h"
#include "widgets/selectable_text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qiv::widgets {
namespace {

using namespace std::chrono_literals;

const QString kBackup = QStringLiteral("{\"schema\":\"qiv-production-recovery-v1\"}");
const QString kOther = QStringLiteral("something the user copied");

// time_ is declared before guard_ because the guard's initialiser takes a countdown from it; it is
// also destroyed after the guard.
class ClipboardGuardTest : public ::testing::Test {
protected:
    void SetUp() override { clipboard()->clear(); }
    void TearDown() override {
        // The guard goes before the final clear, so its own clean-up cannot touch the next test's
        // clipboard.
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
    // Created after the copy, so it counts signals from here on.
    QSignalSpy cleared(guard_.get(), &ClipboardGuard::cleared);

    // One millisecond short of the limit; the step of 1 ms below then reaches it exactly.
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
    // 100 seconds after the first copy but 50 after the second: a countdown still running from the
    // first would have ended by now.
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
        // A new guard for each pass, since the last way of ending destroys it.
        guard_ = std::make_unique<ClipboardGuard>(nullptr, time_.countdown());
        ASSERT_TRUE(guard_->copy(kBackup));
        // Set past the guard, as another program would do it.
        clipboard()->setText(kOther);
        end();
        EXPECT_EQ(clipboard()->text(), kOther);
    }
}

TEST_F(ClipboardGuardTest, LetsGoOfTextReplacedOnTheClipboard) {
    ASSERT_TRUE(guard_->copy(kBackup));
    // Watches before the text is replaced, so a change reported at once is counted too.
    QSignalSpy cleared(guard_.get(), &ClipboardGuard::cleared);
    clipboard()->setText(kOther);
    // Some platforms report the change through their event queue.
    if (guard_->guarding()) cleared.wait(5000);
    EXPECT_FALSE(guard_->guarding());
    EXPECT_FALSE(time_.anyArmed());
    // The signal also comes when the guard lets go without emptying the clipboard itself.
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

#ifdef _WIN32
// The bytes the system's clipboard holds in the registered format `name`,
// read through the Win32 clipboard; null when it holds none.
QByteArray systemClipboardFormat(const wchar_t* name) {
    QByteArray bytes;
    const UINT format = RegisterClipboardFormatW(name);
    // Another program (or the toolkit's own window) may hold it a moment.
    for (int attempt = 0; attempt < 50 && !OpenClipboard(nullptr); ++attempt) Sleep(20);
    if (HANDLE data = GetClipboardData(format)) {
        if (const void* locked = GlobalLock(data)) {
            bytes = QByteArray(static_cast<const char*>(locked), static_cast<qsizetype>(GlobalSize(data)));
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return bytes;
}

// The formats that keep a copy out of the clipboard history and the cloud
// clipboard, as the system holds them. (The X11 mark is read by another X
// client in clipboard_x11_check.)
TEST_F(ClipboardGuardTest, CopiesAreMarkedAsSecrets) {
    ASSERT_TRUE(guard_->copy(kBackup));
    // Present (the first format counts by its presence), and the DWORD 0.
    const wchar_t* const formats[] = {L"ExcludeClipboardContentFromMonitorProcessing",
                                      L"CanIncludeInClipboardHistory", L"CanUploadToCloudClipboard"};
    for (const wchar_t* format : formats) {
        SCOPED_TRACE(QString::fromWCharArray(format).toStdString());
        const QByteArray bytes = systemClipboardFormat(format);
        ASSERT_GE(bytes.size(), 4);
        EXPECT_EQ(bytes.left(4), QByteArray(4, '\0'));
    }
    EXPECT_TRUE(systemClipboardFormat(L"a format nobody set").isNull());
    EXPECT_EQ(clipboard()->text(), kBackup);
}
#endif

// Shown text copied with the keyboard or the context menu goes through the
// guard of the page it sits in: cleared after 60 seconds like a copy button's.
TEST_F(ClipboardGuardTest, ShownTextIsCopiedThroughThePagesGuard) {
    QWidget page;
    auto* guard = new ClipboardGuard(&page, time_.countdown());
    auto* section = new QWidget(&page);
    auto* text = new SelectableText(QStringLiteral("shown-backup"), QStringLiteral("Backup"), section);
    auto* layout = new QVBoxLayout(section);
    layout->addWidget(text);
    text->setText(kBackup);
    page.show();

    const std::pair<const char*, std::function<void()>> copies[] = {
        {"keyboard", [&] { QTest::keySequence(text, QKeySequence::Copy); }},
        {"context menu",
         [&] {
             QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5), text->mapToGlobal(QPoint(5, 5)));
             QCoreApplication::sendEvent(text, &event);
             QMenu* menu = text->findChild<QMenu*>();
             ASSERT_NE(menu, nullptr);
             auto* copy = menu->findChild<QAction*>(QStringLiteral("edit-copy"));
             ASSERT_NE(copy, nullptr);
             copy->trigger();
             menu->close();
         }},
    };
    for (const auto& [name, copy] : copies) {
        SCOPED_TRACE(name);
        clipboard()->clear();
        text->selectAll();
        copy();
        EXPECT_EQ(clipboard()->text(), kBackup);
        EXPECT_TRUE(guard->guarding());
        time_.advance(ClipboardGuard::kClearAfter);
        EXPECT_TRUE(clipboard()->text().isEmpty());
    }
    // Nothing selected: nothing copied.
    clipboard()->setText(kOther);
    text->moveCursor(QTextCursor::End);
    QTest::keySequence(text, QKeySequence::Copy);
    EXPECT_EQ(clipboard()->text(), kOther);
}

TEST_F(ClipboardGuardTest, EmptyTextIsNotCopied) {
    // Text already on the clipboard shows that a refused copy leaves it as it was.
    clipboard()->setText(kOther);
    EXPECT_FALSE(guard_->copy(QString()));
    EXPECT_EQ(clipboard()->text(), kOther);
    EXPECT_FALSE(guard_->guarding());
}

}  // namespace
}  // namespace qiv::widgets
