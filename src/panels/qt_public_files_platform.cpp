#include "panels/qt_public_files_platform.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QSaveFile>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "widgets/completion_relay.h"

namespace qiv::panels {

namespace {

std::exception_ptr fileFailure(const QFileDevice& file) {
    return std::make_exception_ptr(
        std::system_error(std::make_error_code(std::errc::io_error), file.errorString().toStdString()));
}

// "QIV public JSON (*.json)".
QString nameFilter(const PublicFileType& type) {
    QStringList patterns;
    for (const std::string& extension : type.extensions)
        patterns << QStringLiteral("*.") + QString::fromStdString(extension);
    return QString::fromStdString(type.label) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
           QLatin1Char(')');
}

}  // namespace

QtPublicFilesPlatform::QtPublicFilesPlatform() : relay_(std::make_shared<app::CompletionRelay>(this)) {
    setObjectName(QStringLiteral("qt-public-files-platform"));
}

QtPublicFilesPlatform::~QtPublicFilesPlatform() { relay_->detach(); }

void QtPublicFilesPlatform::showDialog(const PublicFileType& type, bool save,
                                       const std::string& suggestedName, PathChosen done) {
    auto* dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(save ? QStringLiteral("public-save-dialog") : QStringLiteral("public-open-dialog"));
    dialog->setNameFilter(nameFilter(type));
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
            done(QFile::encodeName(chosen.front()).toStdString(), nullptr);
        } else {
            done(std::nullopt, nullptr);
        }
    });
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
    std::thread([relay = relay_, path, endBound, delivery] {
        const auto deliverEnd = [&relay, &delivery](std::exception_ptr failure) {
            relay->post([delivery, failure] {
                if (!delivery->cancelled) delivery->onEnd(failure);
            });
        };
        QFile file(QFile::decodeName(QByteArray::fromStdString(path)));
        if (!file.open(QIODevice::ReadOnly)) {
            deliverEnd(fileFailure(file));
            return;
        }
        std::size_t read = 0;
        while (read < endBound) {
            QByteArray chunk = file.read(static_cast<qint64>(std::min(kChunkBytes, endBound - read)));
            if (chunk.isEmpty()) {
                if (file.error() != QFileDevice::NoError) {
                    deliverEnd(fileFailure(file));
                    return;
                }
                break;
            }
            read += static_cast<std::size_t>(chunk.size());
            relay->post([delivery, chunk = std::move(chunk)] {
                if (delivery->cancelled) return;
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk.constData());
                if (!delivery->onChunk(ByteView(bytes, static_cast<std::size_t>(chunk.size())))) {
                    delivery->cancelled = true;
                }
            });
        }
        deliverEnd(nullptr);
    }).detach();
}

void QtPublicFilesPlatform::writeFile(const std::string& path, std::string bytes, WriteDone done) {
    std::thread([relay = relay_, path, bytes = std::move(bytes), done = std::move(done)] {
        QSaveFile file(QFile::decodeName(QByteArray::fromStdString(path)));
        file.setDirectWriteFallback(true);
        std::exception_ptr failure;
        const auto size = static_cast<qint64>(bytes.size());
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), size) != size || !file.commit()) {
            failure = fileFailure(file);
            file.cancelWriting();
        }
        relay->post([done, failure] { done(failure); });
    }).detach();
}

}  // namespace qiv::panels
