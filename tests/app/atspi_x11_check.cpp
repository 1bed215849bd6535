// What a screen reader hears of the home screen over the accessibility bus:
// the home screen in a top-level window on the xcb platform (Xvfb with a
// window manager), with a listener registered on the bus writing every event
// to the file named by QIV_ATSPI_EVENTS (atspi_xvfb_test.sh starts both).
// Keys are typed and dialogs driven with xdotool, as a user's keyboard does.
//   - no event carries a passphrase character, typed, removed or emptied;
//   - after a file is opened through the program's own dialog, the window is
//     active again and a control of it has the keyboard focus;
//   - a section header reports expanded and collapsed, not checked;
//   - a failure is announced while the focus is on another control.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <vector>

#include "app/production_review_home.h"
#include "identity/desktop_key_store.h"
#include "identity/production_session.h"
#include "panels/panel_support.h"
#include "host/qt_public_files_platform.h"
#include "qt_test_environment.h"
#include "x11_home_fixture.h"
#include "support/memory_protection.h"
#include "support/transfer_simulator.h"
#include "transfer/desktop_public_files.h"
#include "widgets/expandable_section.h"

namespace qiv::app {
namespace {

constexpr int kTimeoutMs = 30000;

// One event as the listener wrote it.
struct Heard {
    QString type, role, name, detail1, detail2, data;
    QString line;
};

// The listener's file, read from a mark on.
class Bus {
public:
    Bus() : path_(qEnvironmentVariable("QIV_ATSPI_EVENTS")) {}

    bool available() const { return !path_.isEmpty(); }
    // Later reads see only what the listener hears from now on.
    void mark() { offset_ = QFile(path_).size(); }
    std::vector<Heard> heard() const {
        std::vector<Heard> events;
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(offset_)) return events;
        for (const QByteArray& raw : file.readAll().split('\n')) {
            if (raw.isEmpty()) continue;
            const QString line = QString::fromUtf8(raw);
            QStringList fields = line.split(QLatin1Char('\t'));
            while (fields.size() < 6) fields << QString();
            for (QString& field : fields) {
                field.replace(QStringLiteral("\\n"), QStringLiteral("\n")).replace(QStringLiteral("\\t"), "\t");
            }
            events.push_back({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], line});
        }
        return events;
    }
    // Waits, serving this program's events, until an event `matches`.
    template <class Match>
    bool waitFor(Match matches, int timeoutMs = kTimeoutMs) const {
        return QTest::qWaitFor(
            [&] {
                for (const Heard& event : heard()) {
                    if (matches(event)) return true;
                }
                return false;
            },
            timeoutMs);
    }
    QString dump() const {
        QString all;
        for (const Heard& event : heard()) all += event.line + QLatin1Char('\n');
        return all;
    }

private:
    QString path_;
    qint64 offset_ = 0;
};

using test::runWhileServing;
bool typeKeys(const QString& text) {
    return runWhileServing(QStringLiteral("xdotool"),
                           {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}
bool key(const QString& name) { return runWhileServing(QStringLiteral("xdotool"), {QStringLiteral("key"), name}); }

class AtspiX11 : public test::X11Home {
protected:
    AtspiX11() : X11Home("qiv-atspi-check") {}

    void SetUp() override {
        ASSERT_TRUE(bus_.available()) << "QIV_ATSPI_EVENTS names no listener file";
        X11Home::SetUp();
    }

    // Gives `widget` the keyboard focus and waits until the listener heard it.
    bool focusHeard(QWidget* widget) {
        bus_.mark();
        widget->setFocus(Qt::TabFocusReason);
        const QString name = widget->accessibleName();
        return bus_.waitFor([&](const Heard& event) {
            return event.type == QLatin1String("focus:") && event.name == name;
        });
    }

    Bus bus_;
};

TEST_F(AtspiX11, NoEventCarriesThePassphrase) {
    const QString passphrase = QStringLiteral("quartz lantern meadow");
    auto* field = control<QLineEdit>("production-password");
    auto* repeat = control<QLineEdit>("production-repeat");
    ASSERT_TRUE(focusHeard(field)) << bus_.dump().toStdString();
    // Typed, partly rubbed out, typed again, then emptied as the screen
    // empties it after use.
    ASSERT_TRUE(typeKeys(passphrase));
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->text() == passphrase; }, kTimeoutMs));
    ASSERT_TRUE(key(QStringLiteral("BackSpace")) && key(QStringLiteral("BackSpace")));
    ASSERT_TRUE(typeKeys(QStringLiteral("ow")));
    ASSERT_TRUE(key(QStringLiteral("ctrl+a")) && key(QStringLiteral("ctrl+x")) && typeKeys(passphrase));
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->text() == passphrase; }, kTimeoutMs));
    field->setText(QString());
    // The focus moving on is heard after everything before it.
    repeat->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(bus_.waitFor([&](const Heard& event) {
        return event.type == QLatin1String("focus:") && event.name == repeat->accessibleName();
    })) << bus_.dump().toStdString();

    // The field is heard as a password text, and nothing of what was typed.
    bool sawField = false;
    for (const Heard& event : bus_.heard()) {
        SCOPED_TRACE(event.line.toStdString());
        if (event.role == QLatin1String("password text")) {
            sawField = true;
            EXPECT_FALSE(event.type.startsWith(QLatin1String("object:text-changed")));
            // A caret position would tell the passphrase's length.
            EXPECT_FALSE(event.type.startsWith(QLatin1String("object:text-caret-moved")) &&
                         event.detail1 != QLatin1String("0"));
        }
        for (const QString& word : passphrase.split(QLatin1Char(' '))) {
            for (int at = 0; at + 5 <= word.size(); ++at) EXPECT_FALSE(event.line.contains(word.mid(at, 5)));
        }
    }
    EXPECT_TRUE(sawField) << bus_.dump().toStdString();
}

// Several opens in a row: the focus was lost after most of them, not all.
TEST_F(AtspiX11, TheWindowHasTheFocusAfterEveryFileOpen) {
    restoreReady();
    if (HasFatalFailure()) return;
    const QString requestPath = writeFundingRequest();
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        auto* open = control<QPushButton>("guided-open");
        ASSERT_TRUE(focusHeard(open));
        ASSERT_TRUE(key(QStringLiteral("space")));
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                dialog = window_.findChild<QFileDialog*>(QStringLiteral("public-open-dialog"));
                return dialog != nullptr && dialog->isVisible() && dialog->isActiveWindow();
            },
            kTimeoutMs));
        bus_.mark();
        ASSERT_TRUE(typeKeys(requestPath));
        ASSERT_TRUE(key(QStringLiteral("Return")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_.findChild<QFileDialog*>() == nullptr; }, kTimeoutMs));
        ASSERT_TRUE(idle());
        // The window is active and one of its controls has the focus, and
        // the screen reader heard that control take it.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                QWidget* focused = QApplication::focusWidget();
                return window_.isActiveWindow() && focused != nullptr && focused->window() == &window_;
            },
            kTimeoutMs))
            << "focus on " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                                            : std::string("nothing"));
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        const QString name = focused->accessibleName();
        EXPECT_TRUE(bus_.waitFor([&](const Heard& event) {
            return event.type == QLatin1String("focus:") && event.name == name;
        })) << name.toStdString() << "\n" << bus_.dump().toStdString();
        // Typing reaches the window without a click.
        EXPECT_TRUE(window_.isActiveWindow());
    }
}

TEST_F(AtspiX11, SectionHeadersReportExpandedAndCollapsed) {
    widgets::ExpandableSection* section = nullptr;
    for (auto* candidate : window_.findChildren<widgets::ExpandableSection*>()) {
        if (candidate->isVisible() && candidate->header()->isVisible()) section = candidate;
    }
    ASSERT_NE(section, nullptr);
    QToolButton* header = section->header();
    ASSERT_TRUE(focusHeard(header));
    for (const bool expanded : {!section->isExpanded(), section->isExpanded()}) {
        SCOPED_TRACE(expanded);
        bus_.mark();
        ASSERT_TRUE(key(QStringLiteral("space")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return section->isExpanded() == expanded; }, kTimeoutMs));
        const QString name = header->accessibleName();
        const char* state = expanded ? "object:state-changed:expanded" : "object:state-changed:collapsed";
        EXPECT_TRUE(bus_.waitFor([&](const Heard& event) {
            return event.type == QLatin1String(state) && event.name == name && event.detail1 == QLatin1String("1");
        })) << bus_.dump().toStdString();
        for (const Heard& event : bus_.heard()) {
            EXPECT_FALSE(event.name == name && event.type == QLatin1String("object:state-changed:checked"))
                << event.line.toStdString();
        }
    }
}

// Two differing passphrases at creation: the refusal is announced while the
// focus is on a control, not on the sentence.
TEST_F(AtspiX11, AFailureIsAnnouncedWhileTheFocusIsElsewhere) {
    control<QLineEdit>("production-password")->setText(QStringLiteral("quartz lantern meadow"));
    control<QLineEdit>("production-repeat")->setText(QStringLiteral("quartz lantern meadows"));
    auto* create = control<QPushButton>("production-create");
    ASSERT_TRUE(focusHeard(create));
    bus_.mark();
    ASSERT_TRUE(key(QStringLiteral("space")));
    ASSERT_TRUE(idle());
    // The sentence now shown as a problem.
    QString sentence;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (auto* line : window_.findChildren<panels::StatusLine*>()) {
                if (line->isVisible() && line->problem()) sentence = line->text();
            }
            return !sentence.isEmpty();
        },
        kTimeoutMs));
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(focused->focusPolicy() != Qt::NoFocus) << focused->objectName().toStdString();
    // An assertive announcement, and the new text of a status (what a
    // screen reader without announcements reads of a live status).
    EXPECT_TRUE(bus_.waitFor([&](const Heard& event) {
        return event.type == QLatin1String("object:announcement") && event.detail1 == QLatin1String("2") &&
               event.data == sentence;
    })) << sentence.toStdString() << "\n" << bus_.dump().toStdString();
    EXPECT_TRUE(bus_.waitFor([&](const Heard& event) {
        return event.type.startsWith(QLatin1String("object:text-changed:insert")) &&
               event.role == QLatin1String("status bar") && event.data == sentence;
    })) << sentence.toStdString() << "\n" << bus_.dump().toStdString();
}

}  // namespace
}  // namespace qiv::app
