// What the panel tests share: identities in real DesktopKeyStores over
// temporary folders with the in-memory protection, made once per test
// program (every unlock costs a key derivation), the order whose user is the
// ready identity, a settable clock, and helpers that drive widgets by
// objectName.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "identity/desktop_key_store.h"
#include "identity/production_session.h"
#include "panels/panel_support.h"
#include "protocol/bytes.h"
#include "qt_test_environment.h"
#include "support/memory_protection.h"
#include "support/transfer_simulator.h"

// Failure messages show a QString as its text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace qiv::test {

inline SecretBytes testPassphrase() {
    const std::string text = sim::kTestPassphrase;
    return SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// An identity session of the seller build over a DesktopKeyStore in a
// temporary folder, holding the identity of the shared test signer (so the
// simulated order names it as the seller).
class StoredIdentity {
public:
    // verified: restored with the recovery check remembered, so every unlock
    // is ready; otherwise only the record is stored and unlocking leaves
    // recovery unverified.
    explicit StoredIdentity(bool verified) : source_(sim::shared("seller")) {
        if (!folder_.isValid()) throw std::runtime_error("no temporary folder");
        store_ = std::make_unique<DesktopKeyStore>(protection_, folder_.path().toStdString());
        session_ = std::make_unique<ProductionIdentitySession>(*store_, sim::testSettings("seller"));
        if (!verified) store_->write(session_->identityNamespace(), source_.signer.backup());
        session_->open().get();
        if (verified) {
            session_->restoreEmpty(source_.signer.backup(), testPassphrase()).get();
        } else {
            unlock();
        }
    }

    // The ready identity and the unlocked-unverified one, each made on first use.
    static StoredIdentity& ready() {
        static StoredIdentity identity(true);
        return identity;
    }
    static StoredIdentity& unverified() {
        static StoredIdentity identity(false);
        return identity;
    }

    ProductionIdentitySession& session() { return *session_; }
    const sim::TransferSimulator& order() const { return source_.order; }

    void unlock() { session_->unlock(testPassphrase()).get(); }
    // Unlocks again when a test left the identity locked.
    void ensureUnlocked() {
        if (!session_->unlocked()) unlock();
    }

private:
    sim::SignerAndOrder& source_;
    QTemporaryDir folder_;
    std::shared_ptr<MemoryProtection> protection_ = std::make_shared<MemoryProtection>();
    std::unique_ptr<DesktopKeyStore> store_;
    std::unique_ptr<ProductionIdentitySession> session_;
};

// A clock the test sets; starts at the simulated order's time.
struct TestClock {
    std::int64_t now = sim::kDefaultTime;
    panels::Clock clock() {
        return [this] { return now; };
    }
};

// A shown top-level window holding one panel, and the widget helpers.
class PanelWindow {
public:
    PanelWindow() {
        window_ = std::make_unique<QWidget>();
        window_->resize(820, 1200);
        layout_ = new QVBoxLayout(window_.get());
    }

    template <class Panel>
    Panel* hold(Panel* panel) {
        layout_->addWidget(panel);
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        return panel;
    }

    void close() { window_.reset(); }
    QWidget* window() const { return window_.get(); }

    template <class T = QWidget>
    T* control(const QString& name) const {
        T* found = window_->findChild<T*>(name);
        if (found == nullptr) ADD_FAILURE() << "no control " << name.toStdString();
        return found;
    }
    bool shown(const QString& name) const {
        QWidget* found = window_->findChild<QWidget*>(name);
        return found != nullptr && found->isVisible();
    }
    bool enabled(const QString& name) const { return control(name)->isEnabled(); }

    // Types into a one-line or multi-line field as a user would.
    void type(const QString& name, const QString& text) {
        QWidget* edit = control(name);
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }
    // Deletes the last character of a field with the keyboard.
    void eraseLast(const QString& name) {
        QWidget* edit = control(name);
        edit->setFocus();
        if (auto* line = qobject_cast<QLineEdit*>(edit)) {
            line->end(false);
        } else {
            auto* area = qobject_cast<QPlainTextEdit*>(edit);
            area->moveCursor(QTextCursor::End);
        }
        QTest::keyClick(edit, Qt::Key_Backspace);
    }
    // Replaces a field's text at once, as a paste over everything does.
    void fill(const QString& name, const QString& text) {
        if (auto* line = window_->findChild<QLineEdit*>(name)) {
            line->setText(text);
        } else {
            control<QPlainTextEdit>(name)->setPlainText(text);
        }
    }
    QString fieldText(const QString& name) const {
        if (auto* line = window_->findChild<QLineEdit*>(name)) return line->text();
        return control<QPlainTextEdit>(name)->toPlainText();
    }
    QString shownText(const QString& name) const {
        if (auto* label = window_->findChild<QLabel*>(name))
            return label->isVisible() ? label->text() : QString();
        auto* text = control<QTextEdit>(name);
        return text->isVisible() ? text->toPlainText() : QString();
    }

    // Clicks a button or check box that must be shown and enabled.
    void press(const QString& name) {
        auto* button = control<QAbstractButton>(name);
        ASSERT_TRUE(button->isVisible()) << name.toStdString();
        ASSERT_TRUE(button->isEnabled()) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    }
    bool ticked(const QString& name) const { return control<QCheckBox>(name)->isChecked(); }

    // The guided panel's steps up to approving: opens the request the file
    // platform offers, reviews it and ticks both confirmations.
    void openAndConfirmGuidedRequest() {
        press(QStringLiteral("guided-open"));
        press(QStringLiteral("guided-review"));
        press(QStringLiteral("guided-code-confirm"));
        press(QStringLiteral("guided-terms-confirm"));
    }

private:
    std::unique_ptr<QWidget> window_;
    QVBoxLayout* layout_ = nullptr;
};

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace qiv::test
