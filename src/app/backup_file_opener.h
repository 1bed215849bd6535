// "Open backup file…": reads a saved recovery backup chosen in the open
// dialog, so that a backup kept as a file is restored or verified from that
// file rather than through an editor and the clipboard. The file is read off
// the screen's thread; at most kMaxBytes are taken (a longer file is no
// backup), and its text is handed over as UTF-8.
#pragma once

#include <QObject>
#include <QString>
#include <cstddef>
#include <memory>
#include <string>

#include "identity/production_identity.h"

namespace qiv {
class PublicFilesPlatform;
}

namespace qiv::widgets {
class CompletionRelay;
}

namespace qiv::app {

class BackupFileOpener final : public QObject {
    Q_OBJECT
public:
    // Four UTF-8 bytes for each of the backup's longest text, and one more
    // to tell a file that is too long.
    static constexpr std::size_t kMaxBytes = ProductionIdentity::kMaxBackupChars * 4;
    inline static const QString kOpenFailed = QStringLiteral("Could not open the backup file.");

    // `dialogs` outlives the opener; none: nothing can be opened.
    BackupFileOpener(PublicFilesPlatform* dialogs, QObject* parent);
    ~BackupFileOpener() override;

    bool available() const { return dialogs_ != nullptr; }
    bool opening() const { return opening_; }
    // Shows the open dialog and reads the chosen file. A cancel says nothing.
    void open();

signals:
    // The file's whole text.
    void opened(const QString& text, const QString& fileName);
    void failed();

private:
    void finish(const std::string& path, std::shared_ptr<std::string> bytes, bool tooLong,
                std::exception_ptr failure);

    PublicFilesPlatform* const dialogs_;
    std::shared_ptr<widgets::CompletionRelay> relay_;
    bool opening_ = false;
};

}  // namespace qiv::app
