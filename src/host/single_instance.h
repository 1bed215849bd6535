// One program per store: the first vellum started for a data folder claims
// it; a second one for the same folder asks the first to bring its window
// to the front and ends, instead of opening a second window on the store.
//
// The claim is a lock file held open and locked by the program (Linux: an
// flock; Windows: opened with no sharing), so the system itself ends the
// claim with its holder: what the file holds is never read, and a file left
// behind by a program that died, or written by anything else, is simply
// taken over. It lies in a private folder of the user's own, named from the
// store's canonical path, so nothing is written into the store's folder and
// no other user can hold, plant or read it:
//   Linux: $XDG_RUNTIME_DIR when it is a private folder (owned by the user,
//     mode 0700, not a link); otherwise <temporary folder>/qiv-signer-<uid>,
//     made so (never the temporary folder itself); when another user's file
//     is in the way there, <cache folder>/qiv-signer-runtime.
//   Windows: %LOCALAPPDATA%\QivMarket\Runtime.
// The request to come to the front travels by the platform's means, behind
// this one class: a Unix domain socket beside the lock file on Linux, a
// broadcast window message registered under the store's name on Windows.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace qiv::host {

// The path that names the store: absolute and cleaned, with the links in the
// part that exists resolved (the rest, not made yet, holds none);
// case-folded on Windows, where letter case does not tell files apart.
QString canonicalStorePath(const QString& dataFolder);

// "qiv-signer-" and 32 hexadecimal digits of the SHA-256 of the store's
// canonical path.
QString instanceName(const QString& dataFolder);

// The private folder the claims of this user lie in; empty, with `why` set,
// when none is usable.
QString runtimeFolder(QString* why = nullptr);

class SingleInstance final : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        // This process holds the store's claim, for its life or until this
        // object goes.
        claimed,
        // A live program of this user holds it and was asked to come to the
        // front.
        raised,
        // A live program holds it but could not be asked to come to the
        // front (see reason()).
        unanswered,
        // No claim could be made (see reason()): this process runs without
        // one.
        unguarded,
    };

    explicit SingleInstance(const QString& dataFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    Outcome claim();
    // For unanswered and unguarded: what went wrong, in one sentence.
    QString reason() const { return reason_; }

signals:
    // A second program for the same store asked this one to show itself.
    void activationRequested();

private:
    struct Lock;
    struct Channel;

    Outcome unguarded(const QString& why);
#ifndef _WIN32
    void acceptConnections();
#endif

    const QString name_;
    QString reason_;
    std::unique_ptr<Lock> lock_;
    std::unique_ptr<Channel> channel_;
};

}  // namespace qiv::host
