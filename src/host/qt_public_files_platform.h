// The platform side of the public-file service in the desktop program:
// Qt's file dialogs, opened window-modal over the active window without
// waiting for them (QFileDialog::open and its finished signal), file reads
// and writes on a worker thread of their own with every chunk and answer
// handed back to the user-interface thread, and QDesktopServices as the URL
// opener. Nothing here blocks the user-interface thread on the user or the
// disk.
//
// Paths cross the interface as UTF-8, whatever the system's 8-bit encoding
// (UTF-16 underneath on Windows), so a folder named in any script opens and
// saves as named. Only regular files are read or replaced: a folder, a FIFO
// or a device is refused before it is opened. Completions run on the thread
// that owns this object; its destructor drops the answers still under way,
// stops the reads at their next chunk, lets a write that has begun finish,
// and returns once every worker thread has ended.
#pragma once

#include <QObject>
#include <exception>
#include <functional>
#include <memory>

#include "identity/worker_threads.h"
#include "transfer/public_files_platform.h"

namespace qiv::widgets {
class CompletionRelay;
}

namespace qiv::host {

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
    // Writes on a worker thread with FileHandle::replaceWhole: the file
    // appears whole, flushed to the disk with its folder, or not at all (the
    // old file stays whole), also when the program is killed during the save.
    void writeFile(const std::string& path, std::string bytes, WriteDone done) override;

private:
    void showDialog(const PublicFileType& type, bool save, const std::string& suggestedName, PathChosen done);
    // Runs task on a worker thread, or answers `failed` with the failure to
    // start one.
    template <class Task>
    void startWorker(const std::function<void(std::exception_ptr)>& failed, Task task);

    std::shared_ptr<widgets::CompletionRelay> relay_;
    WorkerThreads threads_;
};

}  // namespace qiv::host
