#include "host/qt_public_files_platform.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QList>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTreeView>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "transfer/file_handle.h"
#include "widgets/completion_relay.h"
#include "widgets/dialog_focus.h"

namespace qiv::host {

namespace {

// "QIV public JSON (*.json)".
QString nameFilter(const PublicFileType& type) {
    QStringList patterns;
    for (const std::string& extension : type.extensions)
        patterns << QStringLiteral("*.") + QString::fromStdString(extension);
    return QString::fromStdString(type.label) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
           QLatin1Char(')');
}

// Qt's file dialog writes the folders it showed ("history", "lastVisited"),
// its sidebar ("shortcuts") and its view into the user's QtProject settings
// when it is destroyed, and nothing turns that off. The values those keys had before the dialog was created are
// written back once it is gone, so the dialog leaves no folder behind and
// what other programs stored there stays theirs.
class FolderHistory {
public:
    FolderHistory() {
        QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
        settings.beginGroup(QStringLiteral("FileDialog"));
        for (const QString& key : keys()) {
            if (settings.contains(key)) before_.insert(key, settings.value(key));
        }
    }

    void restore() const {
        QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
        settings.beginGroup(QStringLiteral("FileDialog"));
        for (const QString& key : keys()) {
            if (before_.contains(key)) {
                settings.setValue(key, before_.value(key));
            } else {
                settings.remove(key);
            }
        }
    }

private:
    static QStringList keys() {
        return {QStringLiteral("history"),        QStringLiteral("lastVisited"), QStringLiteral("shortcuts"),
                QStringLiteral("treeViewHeader"), QStringLiteral("viewMode"),    QStringLiteral("sidebarWidth")};
    }

    QVariantMap before_;
};

// The folders a user keeps files in, those that exist: home, Downloads,
// Documents and Desktop.
QList<QUrl> sidebarFolders() {
    QList<QUrl> folders;
    for (const auto location : {QStandardPaths::HomeLocation, QStandardPaths::DownloadLocation,
                                QStandardPaths::DocumentsLocation, QStandardPaths::DesktopLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (folder.isEmpty() || !QFileInfo(folder).isDir()) continue;
        const QUrl url = QUrl::fromLocalFile(folder);
        if (!folders.contains(url)) folders << url;
    }
    return folders;
}

// The folder a dialog starts in: the one asked for while it exists, else
// Downloads for opening (where the browser put the request) and Documents
// for saving, else the home folder.
QString startFolder(const PublicFileType& type, bool save) {
    const QString asked = QString::fromStdString(type.folder);
    if (!asked.isEmpty() && QFileInfo(asked).isDir()) return asked;
    const QString usual = QStandardPaths::writableLocation(save ? QStandardPaths::DocumentsLocation
                                                                : QStandardPaths::DownloadLocation);
    if (!usual.isEmpty() && QFileInfo(usual).isDir()) return usual;
    return QDir::homePath();
}

// The list in detail view with a name column wide enough for whole names
// and the size, type and date columns as wide as their contents.
void fitColumns(QFileDialog* dialog) {
    dialog->setViewMode(QFileDialog::Detail);
    auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (list == nullptr) return;
    QHeaderView* header = list->header();
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(60);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
}

}  // namespace

QtPublicFilesPlatform::QtPublicFilesPlatform() : relay_(std::make_shared<widgets::CompletionRelay>(this)) {
    setObjectName(QStringLiteral("qt-public-files-platform"));
}

QtPublicFilesPlatform::~QtPublicFilesPlatform() {
    // Nothing is answered from here on; a read stops at its next chunk, a
    // write runs to its end, and every worker has ended when this returns.
    relay_->detach();
    threads_.joinAll();
}

template <class Task>
void QtPublicFilesPlatform::startWorker(const std::function<void(std::exception_ptr)>& failed, Task task) {
    try {
        threads_.start(std::move(task));
    } catch (...) {
        // No thread could be started: the operation fails, answered as always
        // on this object's thread.
        relay_->post([failed, failure = std::current_exception()] { failed(failure); });
    }
}

void QtPublicFilesPlatform::showDialog(const PublicFileType& type, bool save,
                                       const std::string& suggestedName, PathChosen done) {
    const FolderHistory history;
    auto* dialog = new QFileDialog(QApplication::activeWindow());
    // The toolkit's own dialog: a native one keeps a list of recent folders
    // of its own (per program on Windows, the recent files on Linux) that no
    // program can take back.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QObject::destroyed, [history] { history.restore(); });
    dialog->setObjectName(save ? QStringLiteral("public-save-dialog") : QStringLiteral("public-open-dialog"));
    if (!type.title.empty()) dialog->setWindowTitle(QString::fromStdString(type.title));
    dialog->setDirectory(startFolder(type, save));
    dialog->setSidebarUrls(sidebarFolders());
    dialog->setNameFilter(nameFilter(type));
    fitColumns(dialog);
    // Wide enough for names that carry the role, the order and the step.
    dialog->resize(dialog->sizeHint().expandedTo(QSize(880, 540)));
    if (save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        if (!type.extensions.empty())
            dialog->setDefaultSuffix(QString::fromStdString(type.extensions.front()));
        dialog->selectFile(QString::fromStdString(suggestedName));
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    connect(dialog, &QDialog::finished, this, [dialog, done = std::move(done)](int result) {
        const QStringList chosen = dialog->selectedFiles();
        if (result == QDialog::Accepted && !chosen.isEmpty()) {
            done(chosen.front().toStdString(), nullptr);
        } else {
            done(std::nullopt, nullptr);
        }
    });
    widgets::returnFocusWhenClosed(dialog);
    dialog->open();
}

void QtPublicFilesPlatform::openDialog(const PublicFileType& type, PathChosen done) {
    showDialog(type, false, {}, std::move(done));
}

void QtPublicFilesPlatform::saveDialog(const PublicFileType& type, const std::string& suggestedName,
                                       PathChosen done) {
    showDialog(type, true, suggestedName, std::move(done));
}

void QtPublicFilesPlatform::openUrl(const std::string& url, UrlOpened done) {
    const QUrl link = QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode);
    done(link.isValid() && QDesktopServices::openUrl(link));
}

void QtPublicFilesPlatform::readStream(const std::string& path, std::size_t endBound, ChunkHandler onChunk,
                                       StreamEnd onEnd) {
    // Shared by the deliveries of one stream on this object's thread only.
    struct Delivery {
        ChunkHandler onChunk;
        StreamEnd onEnd;
        bool cancelled = false;
    };
    auto delivery = std::make_shared<Delivery>(Delivery{std::move(onChunk), std::move(onEnd)});
    startWorker(delivery->onEnd, [relay = relay_, path, endBound, delivery] {
        const auto deliverEnd = [&relay, &delivery](std::exception_ptr failure) {
            relay->post([delivery, failure] {
                if (!delivery->cancelled) delivery->onEnd(failure);
            });
        };
        try {
            // Refuses a folder, a FIFO or a device before opening it, so the
            // read can neither block nor run without end.
            FileHandle file = FileHandle::openForReading(path);
            std::size_t read = 0;
            // Stops early once this object is going: nobody hears the rest.
            while (read < endBound && relay->attached()) {
                QByteArray chunk(static_cast<qsizetype>(std::min(kChunkBytes, endBound - read)),
                                 Qt::Uninitialized);
                const std::size_t got = file.read(reinterpret_cast<std::uint8_t*>(chunk.data()),
                                                  static_cast<std::size_t>(chunk.size()));
                if (got == 0) break;
                chunk.truncate(static_cast<qsizetype>(got));
                read += got;
                relay->post([delivery, chunk = std::move(chunk)] {
                    if (delivery->cancelled) return;
                    const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk.constData());
                    if (!delivery->onChunk(ByteView(bytes, static_cast<std::size_t>(chunk.size())))) {
                        delivery->cancelled = true;
                    }
                });
            }
        } catch (...) {
            deliverEnd(std::current_exception());
            return;
        }
        deliverEnd(nullptr);
    });
}

void QtPublicFilesPlatform::writeFile(const std::string& path, std::string bytes, WriteDone done) {
    // A save that has begun runs to its end: the destructor waits for it.
    startWorker(done, [relay = relay_, path, bytes = std::move(bytes), done] {
        // Whole or not at all: a file beside the target, flushed and renamed
        // over it; the old file stays whole when any step fails. Something
        // other than a regular file is refused and left as it is.
        std::exception_ptr failure;
        try {
            FileHandle::replaceWhole(path, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        } catch (...) {
            failure = std::current_exception();
        }
        relay->post([done, failure] { done(failure); });
    });
}

}  // namespace qiv::host
