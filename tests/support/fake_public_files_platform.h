// A scripted platform for the public-file service: dialogs that answer a
// chosen path or a cancel (at once, or when the test says so), files held in
// memory and streamed in chunks of a chosen size, recorded writes and links,
// and injected failures.
#pragma once

#include <cstddef>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "transfer/public_files_platform.h"

namespace qiv::test {

class FakePublicFilesPlatform final : public PublicFilesPlatform {
public:
    // ---- dialogs ----
    // The path the next dialogs answer; nullopt answers a cancel.
    std::optional<std::string> openPath = "/fake/request.json";
    std::optional<std::string> savePath = "/fake/approval.json";
    // A failure the next dialog reports instead of a path.
    std::exception_ptr dialogFailure;
    // While true, a dialog stays open until finishDialog() is called.
    bool holdDialogs = false;

    struct DialogCall {
        std::string kind;  // "open" or "save"
        PublicFileType type;
        std::string suggestedName;  // save only
    };
    std::vector<DialogCall> dialogs;

    bool dialogShowing() const { return static_cast<bool>(held_); }
    // Answers the dialog being held with the current openPath/savePath.
    void finishDialog();

    // ---- files ----
    std::map<std::string, std::string> files;
    std::size_t chunkBytes = 4096;
    std::exception_ptr readFailure;   // reported at the end of the next stream
    std::exception_ptr writeFailure;  // reported by the next write
    // Bytes handed to the service by the streams so far, and whether the
    // service cancelled the last stream.
    std::size_t bytesDelivered = 0;
    bool streamCancelled = false;
    std::vector<std::size_t> endBounds;
    std::map<std::string, std::string> written;

    // ---- browser ----
    bool browserOpens = true;
    std::vector<std::string> links;

    void openDialog(const PublicFileType& type, PathChosen done) override;
    void saveDialog(const PublicFileType& type, const std::string& suggestedName, PathChosen done) override;
    void openUrl(const std::string& url, UrlOpened done) override;
    void readStream(const std::string& path, std::size_t endBound, ChunkHandler onChunk,
                    StreamEnd onEnd) override;
    void writeFile(const std::string& path, std::string bytes, WriteDone done) override;

private:
    void answer(const std::optional<std::string>& path, PathChosen done);

    PathChosen held_;
    std::string heldKind_;
};

}  // namespace qiv::test
