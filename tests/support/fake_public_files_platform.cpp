/*
 * Answers dialog, link, stream and write requests from fields the test sets, and records what was
 * asked. Unless a dialog is held, callbacks run before the request returns, on the caller's
 * thread. An injected failure is handed out once and then cleared. A held dialog parks its
 * callback in held_ until finishDialog passes it to answer.
 */
#include "support/fake_public_files_platform.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace qiv::test {

void FakePublicFilesPlatform::answer(const std::optional<std::string>& path, PathChosen done) {
    if (dialogFailure) {
        done(std::nullopt, std::exchange(dialogFailure, nullptr));
        return;
    }
    done(path, nullptr);
}

void FakePublicFilesPlatform::finishDialog() {
    if (!held_) throw std::logic_error("no dialog is showing");
    // held_ is emptied before the callback runs, so the callback can open another held dialog
    // without losing it.
    PathChosen done = std::exchange(held_, nullptr);
    answer(heldKind_ == "open" ? openPath : savePath, std::move(done));
}

void FakePublicFilesPlatform::openDialog(const PublicFileType& type, PathChosen done) {
    dialogs.push_back({"open", type, {}});
    if (holdDialogs) {
        held_ = std::move(done);
        heldKind_ = "open";
        return;
    }
    answer(openPath, std::move(done));
}

void FakePublicFilesPlatform::saveDialog(const PublicFileType& type, const std::string& suggestedName,
                                         PathChosen done) {
    dialogs.push_back({"save", type, suggestedName});
    if (holdDialogs) {
        held_ = std::move(done);
        heldKind_ = "save";
        return;
    }
    answer(savePath, std::move(done));
}

void FakePublicFilesPlatform::openUrl(const std::string& url, UrlOpened done) {
    links.push_back(url);
    done(browserOpens);
}

void FakePublicFilesPlatform::readStream(const std::string& path, std::size_t endBound, ChunkHandler onChunk,
                                         StreamEnd onEnd) {
    endBounds.push_back(endBound);
    streamCancelled = false;
    const auto file = files.find(path);
    if (file == files.end()) {
        onEnd(std::make_exception_ptr(
            std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), path)));
        return;
    }
    const std::string& content = file->second;
    // With 10000 bytes, an endBound of 9000 and 4096-byte chunks, the handler gets 4096, 4096 and
    // 808 bytes. chunkBytes must be above zero, or offset would not advance.
    const std::size_t end = std::min(content.size(), endBound);
    for (std::size_t offset = 0; offset < end; offset += chunkBytes) {
        const std::size_t size = std::min(chunkBytes, end - offset);
        bytesDelivered += size;
        const auto* data = reinterpret_cast<const std::uint8_t*>(content.data() + offset);
        // A false return ends the stream without onEnd, and a set readFailure stays for a later
        // stream.
        if (!onChunk(ByteView(data, size))) {
            streamCancelled = true;
            return;
        }
    }
    // Empty content comes straight here, with no chunk delivered.
    onEnd(std::exchange(readFailure, nullptr));
}

void FakePublicFilesPlatform::writeFile(const std::string& path, std::string bytes, WriteDone done) {
    if (writeFailure) {
        done(std::exchange(writeFailure, nullptr));
        return;
    }
    written[path] = std::move(bytes);
    done(nullptr);
}

}  // namespace qiv::test
