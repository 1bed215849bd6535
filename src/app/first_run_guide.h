// What the first screen offers a newcomer beside the identity controls: "Try
// a practice order", a short "What this program does and never does" and the
// About entry. Each opens a window of this program over the signer; none
// touches the identity or the store.
#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>

#include "protocol/build_settings.h"

class QPushButton;

namespace qiv::app {

// The About entry's text: version, role, build commit and market origin, and
// the sentence of the secret pages that could not be locked in memory, read
// anew each time.
QString aboutText(const BuildSettings& settings);

class FirstRunGuide final : public QWidget {
    Q_OBJECT
public:
    inline static const QString kPracticeLabel = QStringLiteral("Try a practice order");
    inline static const QString kPromisesTitle = QStringLiteral("What this program does and never does");
    inline static const QString kPromises = QStringLiteral(
        "It does: keep your escrow identity on this device, sealed by your passphrase and this desktop's "
        "protected storage; show what each request from the market website asks you to sign (the order, "
        "the terms, the amounts and where the money goes); sign only what you approve, one request at a "
        "time; hand the approval to your browser or save it as a file for the order page.\n\n"
        "It never: holds, sends or broadcasts money (the market publishes what the parties signed); sends "
        "your identity, passphrase or backup anywhere, or opens a network connection of its own; signs a "
        "request that does not match its signatures, your order or this build's market.");

    FirstRunGuide(const BuildSettings& settings, QWidget* parent);

    QPushButton* practiceButton() const { return practice_; }

    // Opens the practice order, the promises or the About in a window of
    // their own; the window is returned (it deletes itself when closed).
    QDialog* openPractice();
    QDialog* openPromises();
    QDialog* openAbout();

private:
    QDialog* openText(const QString& identifier, const QString& title, const QString& text);

    BuildSettings settings_;
    QPushButton* practice_ = nullptr;
    QPushButton* promises_ = nullptr;
    QPushButton* about_ = nullptr;
};

}  // namespace qiv::app
