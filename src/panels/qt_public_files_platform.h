// The platform side of the public-file service in the desktop program:
// Qt's file dialogs, opened window-modal over the active window without
// waiting for them (QFileDialog::open and its finished signal), file reads
// and writes on a worker thread of their own with every chunk and answer
// handed back to the user-interface thread, and QDesktopServices as the URL
// opener. Nothing here blocks the user-interface thread on the user or the
// disk.
//
// Paths cross the interface in the file system's 8-bit encoding
// (QFile::encodeName / decodeName). Completions run on the thread that owns
// this object; once it is destroyed, answers still under way are dropped.
#pragma once

#include <QObject>
#include <memory>

#include "transfer/public_files_platform.h"

namespace qiv::app {
class CompletionRelay;
}

namespace qiv::panels {

class QtPublicFilesPlatform final : public QObject, public PublicFilesPlatform {
    Q_OBJECT
public:
    inline static constexpr std::size_t kChunkBytes = 16384;

    QtPublicFilesPlatform();
    ~QtPublicFilesPlatform() override;

    void openDialog(const PublicFileType& type, PathChosen done) override;
    void saveDialog(const PublicFileType& type, const std::string& suggestedName, PathChosen done) override;
    void openUrl(const std::string& url, UrlOpened done) override;
    // Opens and reads the file on a worker thread, at most `endBound` bytes
    // in chunks of at most kChunkBytes; the chunks reach onChunk in order on
    // this object's thread, and none after it returned false.
    void readStream(const std::string& path, std::size_t endBound, ChunkHandler onChunk,
                    StreamEnd onEnd) override;
    // Writes through QSaveFile on a worker thread: the file appears whole,
    // flushed to the disk, or not at all.
    void writeFile(const std::string& path, std::string bytes, WriteDone done) override;

private:
    void showDialog(const PublicFileType& type, bool save, const std::string& suggestedName, PathChosen done);

    std::shared_ptr<app::CompletionRelay> relay_;
};

}  // namespace qiv::panels
