// The lock-on-leaving rule under the real Qt lifecycle: the home screen in a
// top-level window on the xcb platform (Xvfb with a window manager, started
// by lifecycle_xvfb_test.sh), with the real timers, the real foreground
// check and the program's real file dialogs. The user's moves are made with
// xdotool: opening and cancelling the program's own file dialog and dragging
// the window by its title bar (which the toolkit reports as the application
// going inactive) keep the identity unlocked; activating another program's
// window locks it, also one that carries the signer's pid or names the
// signer's window as the one it is transient for. A guided approval survives
// the program's own save dialog opened and cancelled, and a move of the
// window. What the program puts on the clipboard and the primary selection is
// read by another X client (xclip): it carries the secret mark, and a lock
// leaves neither holding it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <memory>
#include <utility>
#include <vector>

#include "app/production_review_home.h"
#include "host/qt_public_files_platform.h"
#include "identity/desktop_key_store.h"
#include "identity/production_session.h"
#include "qt_test_environment.h"
#include "x11_home_fixture.h"
#include "support/memory_protection.h"
#include "support/transfer_simulator.h"
#include "transfer/desktop_public_files.h"
#include "widgets/expandable_section.h"

namespace qiv::app {
namespace {

using test::runWhileServing;
constexpr int kTimeoutMs = test::kX11TimeoutMs;
// Longer than the settling of an inactive application, with room to spare.
constexpr int kBeyondSettleMs = 1500;
const QString kPassphrase = QStringLiteral("correct horse battery staple");

// The standard output of xclip reading `target` of the X selection
// `selection` ("clipboard", "primary"), while this program's event loop
// answers the request; empty when xclip fails (nobody holds that target).
QByteArray selectionRead(const char* selection, const char* target = "UTF8_STRING") {
    QProcess process;
    process.start(QStringLiteral("xclip"),
                  {QStringLiteral("-selection"), QString::fromLatin1(selection), QStringLiteral("-t"),
                   QString::fromLatin1(target), QStringLiteral("-o")});
    if (!process.waitForStarted()) return "(xclip did not start)";
    const bool done = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, kTimeoutMs);
    const bool ok = done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return ok ? process.readAllStandardOutput() : QByteArray();
}

class LifecycleX11 : public test::X11Home {
protected:
    LifecycleX11() : X11Home("qiv-lifecycle-check") {}

    // Waits for the program's file dialog `name` to be shown and active.
    QFileDialog* dialogShown(const char* name) {
        QFileDialog* dialog = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                dialog = window_.findChild<QFileDialog*>(QString::fromLatin1(name));
                return dialog != nullptr && dialog->isVisible() && dialog->isActiveWindow();
            },
            kTimeoutMs);
        return shown ? dialog : nullptr;
    }
    // Drags the window by its title bar with the mouse, as a user moves it;
    // true once it moved.
    bool dragWindow() {
        const QRect frame = window_.frameGeometry();
        const QPoint start(frame.x() + 200, frame.y() + (window_.geometry().y() - frame.y()) / 2);
        QString drag =
            QStringLiteral("xdotool mousemove --sync %1 %2; sleep 0.3; xdotool mousedown 1; sleep 0.3;")
                .arg(start.x())
                .arg(start.y());
        for (int step = 1; step <= 10; ++step) {
            drag += QStringLiteral(" xdotool mousemove --sync %1 %2; sleep 0.1;")
                        .arg(start.x() + step * 12)
                        .arg(start.y() + step * 8);
        }
        drag += QStringLiteral(" sleep 1; xdotool mouseup 1");
        if (!runWhileServing(QStringLiteral("sh"), {QStringLiteral("-c"), drag})) return false;
        return QTest::qWaitFor([&] { return window_.frameGeometry().topLeft() != frame.topLeft(); },
                               kTimeoutMs);
    }
    // Starts another program (`other`) and makes its window the active one.
    bool activateAnotherProgram(QProcess& other) {
        other.start(QStringLiteral("xmessage"), {QStringLiteral("-name"), QStringLiteral("qiv-other-program"),
                                                 QStringLiteral("another program")});
        return other.waitForStarted() &&
               runWhileServing(QStringLiteral("sh"),
                               {QStringLiteral("-c"),
                                QStringLiteral("for i in $(seq 100); do w=$(xdotool search --name "
                                               "qiv-other-program | head -1); [ -n \"$w\" ] && exec xdotool "
                                               "windowactivate --sync $w; sleep 0.1; done; exit 1")});
    }
    bool dialogGone() {
        return QTest::qWaitFor([&] { return window_.findChild<QFileDialog*>() == nullptr; }, kTimeoutMs);
    }

    void unlock() {
        control<QLineEdit>("production-password")->setText(kPassphrase);
        press("production-unlock");
        ASSERT_TRUE(idle());
        ASSERT_TRUE(session_.unlocked()) << message().toStdString();
    }

    void makeReady() {
        control<QLineEdit>("production-password")->setText(kPassphrase);
        control<QLineEdit>("production-repeat")->setText(kPassphrase);
        press("production-create");
        ASSERT_TRUE(idle());
        const QString backup = control<QTextEdit>("production-encrypted-backup")->toPlainText();
        ASSERT_FALSE(backup.isEmpty());
        control<QLineEdit>("production-password")->setText(kPassphrase);
        control<QPlainTextEdit>("production-backup")->setPlainText(backup);
        press("production-recover");
        ASSERT_TRUE(idle());
        ASSERT_TRUE(session_.unlocked() && session_.verified()) << message().toStdString();
    }
};

TEST_F(LifecycleX11, OnlyLeavingTheProgramLocksIt) {
    makeReady();

    // The program's own open dialog, opened and cancelled with the keyboard.
    press("guided-open");
    ASSERT_NE(dialogShown("public-open-dialog"), nullptr);
    QTest::qWait(kBeyondSettleMs);
    EXPECT_TRUE(session_.unlocked()) << "locked while the dialog was open";
    ASSERT_TRUE(
        runWhileServing(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}));
    ASSERT_TRUE(dialogGone());
    QTest::qWait(kBeyondSettleMs);
    EXPECT_TRUE(session_.unlocked()) << "locked by the cancelled dialog";

    // Dragging the window by its title bar: the window manager grabs the
    // pointer, and the toolkit reports the application inactive meanwhile.
    ASSERT_TRUE(dragWindow()) << "the window did not move";
    QTest::qWait(kBeyondSettleMs);
    EXPECT_TRUE(session_.unlocked()) << "locked by moving the window";
    EXPECT_NE(message(), ProductionReviewHome::kLockedMessage);

    // Another program's window becomes active: that is leaving.
    QProcess other;
    ASSERT_TRUE(activateAnotherProgram(other));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !session_.unlocked(); }, kBeyondSettleMs * 4));
    EXPECT_EQ(message(), ProductionReviewHome::kLockedMessage);
    other.kill();
    other.waitForFinished();
}

TEST_F(LifecycleX11, ALockLeavesNeitherTheClipboardNorThePrimarySelectionHoldingTheBackup) {
    control<QLineEdit>("production-password")->setText(kPassphrase);
    control<QLineEdit>("production-repeat")->setText(kPassphrase);
    press("production-create");
    ASSERT_TRUE(idle());
    auto* shown = control<QTextEdit>("production-encrypted-backup");
    const QString backup = shown->toPlainText();
    ASSERT_FALSE(backup.isEmpty());

    // Select to copy: a mouse drag over the start of the shown backup.
    QWidget* surface = shown->viewport();
    const QPoint start = shown->cursorRect(QTextCursor(shown->document())).center();
    QTest::mousePress(surface, Qt::LeftButton, {}, start);
    QTest::mouseMove(surface, start + QPoint(200, 0));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, start + QPoint(200, 0));
    const QString dragged = shown->textCursor().selectedText();
    ASSERT_GT(dragged.size(), 5);
    EXPECT_EQ(QString::fromUtf8(selectionRead("primary")), dragged);
    EXPECT_EQ(selectionRead("primary", "x-kde-passwordManagerHint"), "secret");

    // All of it, copied with the keyboard.
    shown->setFocus(Qt::MouseFocusReason);
    QTest::keySequence(shown, QKeySequence::SelectAll);
    QTest::keySequence(shown, QKeySequence::Copy);
    EXPECT_EQ(QString::fromUtf8(selectionRead("clipboard")), backup);
    EXPECT_EQ(selectionRead("clipboard", "x-kde-passwordManagerHint"), "secret");
    EXPECT_TRUE(home_->clipboardGuard().guarding());

    QProcess other;
    ASSERT_TRUE(activateAnotherProgram(other));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return message() == ProductionReviewHome::kLockedMessage; }, kTimeoutMs));
    EXPECT_TRUE(shown->toPlainText().isEmpty());
    for (const char* name : {"clipboard", "primary"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(selectionRead(name), QByteArray());
    }
    other.kill();
    other.waitForFinished();
}

// Another client's window is another program's, whatever it says of itself.
TEST_F(LifecycleX11, AnotherClientsWindowLocksWhateverItCarries) {
    const QByteArray client = qgetenv("QIV_X11_OTHER_CLIENT");
    ASSERT_FALSE(client.isEmpty()) << "QIV_X11_OTHER_CLIENT names the other client (lifecycle_xvfb_test.sh)";
    makeReady();
    const QString pid = QString::number(QCoreApplication::applicationPid());
    const QString ours = QString::number(window_.winId());
    const std::vector<std::pair<const char*, QStringList>> hints = {
        {"the signer's pid", {QStringLiteral("--pid"), pid}},
        {"transient for the signer's window", {QStringLiteral("--transient-for"), ours}},
        {"both", {QStringLiteral("--pid"), pid, QStringLiteral("--transient-for"), ours}},
    };
    for (const auto& [what, arguments] : hints) {
        SCOPED_TRACE(what);
        if (!session_.unlocked()) unlock();
        window_.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
        QProcess other;
        other.start(QString::fromLocal8Bit(client),
                    QStringList{QStringLiteral("--title"), QStringLiteral("qiv-other-client")} + arguments);
        ASSERT_TRUE(other.waitForStarted());
        QByteArray shown;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                shown += other.readAllStandardOutput();
                return shown.contains('\n');
            },
            kTimeoutMs));
        const QString id = QString::fromLatin1(shown.trimmed()).section(QLatin1Char('='), 1);
        ASSERT_TRUE(runWhileServing(QStringLiteral("xdotool"),
                                    {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id}));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !session_.unlocked(); }, kBeyondSettleMs * 4))
            << "still unlocked with the other client's window in front";
        EXPECT_EQ(message(), ProductionReviewHome::kLockedMessage);
        other.kill();
        other.waitForFinished();
    }
}

TEST_F(LifecycleX11, AGuidedApprovalSurvivesTheProgramsSaveDialogAndAWindowMove) {
    // The simulated order's signer, restored through the screen.
    restoreReady();
    if (HasFatalFailure()) return;

    // The order's request, opened through the program's own open dialog.
    const QString requestPath = writeFundingRequest();
    press("guided-open");
    QFileDialog* open = dialogShown("public-open-dialog");
    ASSERT_NE(open, nullptr);
    // The path typed into the dialog's file name field, then Return.
    ASSERT_TRUE(runWhileServing(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                                            QStringLiteral("5"), requestPath}));
    ASSERT_TRUE(
        runWhileServing(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}));
    ASSERT_TRUE(dialogGone());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return control<QPushButton>("guided-review")->isEnabled(); }, kTimeoutMs));
    press("guided-review");
    auto* code = control<QCheckBox>("guided-code-confirm");
    ASSERT_NE(code, nullptr);
    QTest::mouseClick(code, Qt::LeftButton, {}, QPoint(8, code->height() / 2));
    auto* terms = control<QCheckBox>("guided-terms-confirm");
    QTest::mouseClick(terms, Qt::LeftButton, {}, QPoint(8, terms->height() / 2));
    press("guided-approve");
    ASSERT_TRUE(control<QPushButton>("guided-save")->isVisible());

    // "Save approval file instead": the dialog stays open beyond the
    // settling, then is cancelled with the keyboard.
    press("guided-save");
    ASSERT_NE(dialogShown("public-save-dialog"), nullptr);
    QTest::qWait(kBeyondSettleMs);
    ASSERT_TRUE(
        runWhileServing(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}));
    ASSERT_TRUE(dialogGone());
    QTest::qWait(kBeyondSettleMs);
    EXPECT_TRUE(session_.unlocked()) << "locked by the program's own save dialog";
    EXPECT_TRUE(control<QPushButton>("guided-save")->isVisible()) << "the save dialog dropped the approval";

    // Moving the window (the toolkit reports the application inactive) keeps it too.
    ASSERT_TRUE(dragWindow()) << "the window did not move";
    QTest::qWait(kBeyondSettleMs);
    EXPECT_TRUE(session_.unlocked()) << "locked by moving the window";
    EXPECT_NE(message(), ProductionReviewHome::kLockedMessage);
    EXPECT_TRUE(control<QPushButton>("guided-save")->isVisible()) << "moving the window dropped the approval";
    EXPECT_TRUE(control<QPushButton>("guided-return")->isEnabled());
}

}  // namespace
}  // namespace qiv::app
