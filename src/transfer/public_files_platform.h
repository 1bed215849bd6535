// The platform side of the public-file service: the open and save
// dialogs, streamed file reading, file writing and the URL opener.
//
// Every operation is asynchronous: it returns at once (or after calling its
// completion directly, which implementations may do) and reports through its
// completion exactly once. Completions are called on the thread that the
// service runs on (the user-interface thread of the desktop program).
// Nothing here blocks waiting for the user or the disk.
//
// Failures are reported as a non-null std::exception_ptr to the completion;
// an operation never throws out of its call.
//
// Paths are UTF-8, on every system. Only regular files are read or
// replaced: a path naming a folder, a FIFO or a device is refused before it
// is opened.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/bytes.h"

namespace qiv {

// One group of the file type filter of a dialog, with what the dialog says
// and where it starts.
struct PublicFileType {
    std::string label;                    // "QIV public JSON"
    std::vector<std::string> extensions;  // {"json"}, without the dot
    // The dialog's title: what is opened or saved. Empty: the platform's.
    std::string title;
    // The folder the dialog starts in (UTF-8). Empty: the user's Downloads
    // folder for an open dialog, the Documents folder for a save dialog.
    std::string folder;
};

// Streamed reading and writing of whole files.
class PublicFileAccess {
public:
    virtual ~PublicFileAccess() = default;

    // Receives the next chunk; returns false to cancel the stream, after
    // which nothing more is delivered (neither chunks nor the end).
    using ChunkHandler = std::function<bool(ByteView chunk)>;
    // The end of the stream: null after the last chunk, or the failure.
    using StreamEnd = std::function<void(std::exception_ptr failure)>;
    using WriteDone = std::function<void(std::exception_ptr failure)>;

    // Reads the file at `path` from offset 0 in chunks, stopping at `endBound`
    // bytes at the latest (later bytes are never delivered).
    virtual void readStream(const std::string& path, std::size_t endBound, ChunkHandler onChunk,
                            StreamEnd onEnd) = 0;
    // Writes `bytes` as the whole content of the file at `path`, flushed.
    virtual void writeFile(const std::string& path, std::string bytes, WriteDone done) = 0;
};

// The dialogs and the URL opener, with the file access.
class PublicFilesPlatform : public PublicFileAccess {
public:
    // The chosen path, or nullopt when the user cancelled.
    using PathChosen = std::function<void(std::optional<std::string> path, std::exception_ptr failure)>;
    // Whether the link was handed to the browser.
    using UrlOpened = std::function<void(bool opened)>;

    // The open-file dialog filtered by `type`.
    virtual void openDialog(const PublicFileType& type, PathChosen done) = 0;
    // The save-file dialog with `type` and a suggested file name.
    virtual void saveDialog(const PublicFileType& type, const std::string& suggestedName,
                            PathChosen done) = 0;
    // Hands `url` to the system's default browser.
    virtual void openUrl(const std::string& url, UrlOpened done) = 0;
};

}  // namespace qiv
