#include "app/backup_file_opener.h"

#include <QFileInfo>

#include "transfer/public_files_platform.h"
#include "widgets/completion_relay.h"

namespace qiv::app {

BackupFileOpener::BackupFileOpener(PublicFilesPlatform* dialogs, QObject* parent)
    : QObject(parent), dialogs_(dialogs), relay_(std::make_shared<widgets::CompletionRelay>(this)) {}

BackupFileOpener::~BackupFileOpener() { relay_->detach(); }

void BackupFileOpener::open() {
    if (dialogs_ == nullptr || opening_) return;
    opening_ = true;
    dialogs_->openDialog(PublicFileType{"QIV recovery backup", {"json"}}, [this, relay = relay_](
                                                                              std::optional<std::string> path,
                                                                              std::exception_ptr failure) {
        relay->post([this, relay, path = std::move(path), failure] {
            if (failure || !path) {
                opening_ = false;
                if (failure) emit failed();
                return;
            }
            auto bytes = std::make_shared<std::string>();
            auto tooLong = std::make_shared<bool>(false);
            dialogs_->readStream(
                *path, kMaxBytes + 1,
                [bytes, tooLong](ByteView chunk) {
                    bytes->append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                    // The bound ends the stream by itself, one byte past the limit.
                    if (bytes->size() > kMaxBytes) *tooLong = true;
                    return true;
                },
                [this, relay, path = *path, bytes, tooLong](std::exception_ptr end) {
                    relay->post([this, path, bytes, tooLong, end] { finish(path, bytes, *tooLong, end); });
                });
        });
    });
}

void BackupFileOpener::finish(const std::string& path, std::shared_ptr<std::string> bytes, bool tooLong,
                              std::exception_ptr failure) {
    opening_ = false;
    const QString text = QString::fromUtf8(bytes->data(), static_cast<qsizetype>(bytes->size()));
    // Not UTF-8, too long or unreadable: no backup this program wrote.
    if (failure || tooLong || text.toUtf8() != QByteArray::fromStdString(*bytes)) {
        emit failed();
        return;
    }
    emit opened(text.trimmed(), QFileInfo(QString::fromStdString(path)).fileName());
}

}  // namespace qiv::app
