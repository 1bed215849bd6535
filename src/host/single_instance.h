// One program per store: the first vellum started for a data folder claims
// it; a second one for the same folder asks the first to bring its window
// to the front and ends, instead of opening a second window on the store.
//
// The claim is a lock file (QLockFile: held while the process lives, taken
// over when its holder died) in the user's runtime folder, named from the
// data folder, so that nothing is written into the store's own folder. The
// request to come to the front travels by the platform's means, behind this
// one class: a Unix domain socket beside the lock file on Linux, a broadcast
// window message registered under that name on Windows.
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

namespace qiv::host {

// "qiv-signer-" and 32 hexadecimal digits of the SHA-256 of the folder's
// absolute, cleaned path.
QString instanceName(const QString& dataFolder);

class SingleInstance final : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& dataFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process now holds the store's claim (for its whole
    // life, or until this object goes). False when another process holds
    // it; that process was asked to come to the front.
    bool claim();

signals:
    // A second program for the same store asked this one to show itself.
    void activationRequested();

private:
    struct Channel;

    const QString name_;
    QLockFile lock_;
    std::unique_ptr<Channel> channel_;
};

}  // namespace qiv::host
