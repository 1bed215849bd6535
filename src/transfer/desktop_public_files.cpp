#include "transfer/desktop_public_files.h"

#include <string_view>
#include <utility>

#include "protocol/errors.h"
#include "transfer/public_transfer.h"

namespace qiv {

struct DesktopPublicFiles::State {
    State(BuildSettings s, PublicFilesPlatform& p) : settings(std::move(s)), platform(p) {}
    const BuildSettings settings;
    PublicFilesPlatform& platform;
    bool busy = false;
    std::string requestFolder;
};

// One running operation: holds the busy guard and answers exactly once.
class DesktopPublicFiles::Operation {
public:
    Operation(std::shared_ptr<State> state, Reply reply)
        : state_(std::move(state)), reply_(std::move(reply)) {}

    State& state() const { return *state_; }
    bool finished() const { return finished_; }

    void answer(json::Value value) { finish(std::move(value), nullptr); }
    void fail(std::exception_ptr failure) { finish(json::Value(), std::move(failure)); }
    void failWithCurrent() { fail(std::current_exception()); }

    // Runs a step; whatever it throws ends the operation with that failure.
    template <class Step>
    void guard(Step&& step) {
        // A platform callback may run after invokeMethod has returned, outside its guard, so code
        // in a callback that can throw needs a guard of its own.
        try {
            std::forward<Step>(step)();
        } catch (...) {
            failWithCurrent();
        }
    }

private:
    // The guard is released before the caller hears back, on every path.
    void finish(json::Value value, std::exception_ptr failure) {
        // The first outcome wins. An oversized file fails from the chunk callback, and the
        // completion of the read may still report afterwards.
        if (finished_) return;
        finished_ = true;
        state_->busy = false;
        // Moved into a local so that whatever the reply captured is released when this returns,
        // even while platform callbacks still hold the Operation. With an empty reply the flag is
        // cleared all the same.
        const Reply reply = std::move(reply_);
        if (reply) reply(std::move(value), std::move(failure));
    }

    std::shared_ptr<State> state_;
    Reply reply_;
    bool finished_ = false;
};

namespace {

// The "content" text of an operation's arguments.
std::string contentOf(const json::Value& arguments) {
    // A failure here is thrown inside invokeMethod's guard, before a dialog or the browser is
    // asked for.
    const json::Value* content = arguments.find("content");
    if (content == nullptr || !content->isString()) throw FormatError(DesktopPublicFiles::kContentRequired);
    return content->asString();
}

// The folder part of a path, without the last separator ("" when none).
std::string folderOf(const std::string& path) {
    const std::size_t last = path.find_last_of("/\\");
    if (last == std::string::npos) return {};
    // A root keeps its separator: "/", "C:\\".
    const bool root = last == 0 || (last == 2 && path[1] == ':');
    return path.substr(0, root ? last + 1 : last);
}

// Lowercase letters, digits and "-" of `text`.
std::string namePart(std::string_view text) {
    std::string part;
    for (const char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') part += c;
    }
    return part;
}

// The name the caller asked for when it is a plain file name, else none.
std::string fileNameOf(const json::Value& arguments) {
    const json::Value* name = arguments.isObject() ? arguments.find("fileName") : nullptr;
    if (name == nullptr || !name->isString()) return {};
    const std::string& text = name->asString();
    const bool plain = !text.empty() && text.size() <= 200 && text.find_first_of("/\\:") == std::string::npos &&
                       text != "." && text != "..";
    return plain ? text : std::string();
}

// The request check of an opened file; a file refused as the wrong request
// is refused with what it has instead.
std::string checkedRequest(const std::string& text, const BuildSettings& settings) {
    try {
        return DesktopPublicTransfer::request(text, settings);
    } catch (const FormatError& refused) {
        if (std::string_view(refused.what()) != DesktopPublicTransfer::kWrongRequest) throw;
        const json::Value envelope = json::parse(text);
        const json::Value* role = envelope.find("role");
        const json::Value* origin = envelope.find("origin");
        const json::Value* schema = envelope.find("schema");
        const std::string stated = role != nullptr && role->isString() ? role->asString() : std::string();
        using Differs = WrongRequestFile::Differs;
        const bool isEnvelope = schema != nullptr && schema->isString(DesktopPublicTransfer::kEnvelopeSchema);
        Differs differs = Differs::shape;
        if (isEnvelope && role != nullptr && role->isString() && !role->isString(settings.role)) {
            differs = Differs::role;
        } else if (isEnvelope && origin != nullptr && origin->isString() && !origin->isString(settings.origin)) {
            differs = Differs::origin;
        }
        throw WrongRequestFile(differs, stated);
    }
}

}  // namespace

WrongRequestFile::WrongRequestFile(Differs differs, std::string statedRole)
    : FormatError(DesktopPublicTransfer::kWrongRequest), differs_(differs), statedRole_(std::move(statedRole)) {}

DesktopPublicFiles::DesktopPublicFiles(BuildSettings settings, PublicFilesPlatform& platform)
    : state_(std::make_shared<State>(std::move(settings), platform)) {}

DesktopPublicFiles::~DesktopPublicFiles() = default;

bool DesktopPublicFiles::busy() const { return state_->busy; }

const std::string& DesktopPublicFiles::role() const { return state_->settings.role; }

std::string DesktopPublicFiles::suggestedFileName() const {
    return "qiv-" + role() + "-public-approval.json";
}

std::string DesktopPublicFiles::approvalFileName(const std::string& role, const std::string& orderId,
                                                 const std::string& step) {
    const std::string order = namePart(orderId.substr(0, orderId.find('-')));
    std::string name = "qiv-" + namePart(role);
    if (!order.empty()) name += "-order-" + order;
    const std::string stepPart = namePart(step);
    if (!stepPart.empty()) name += "-" + stepPart;
    return name + "-approval.json";
}

const std::string& DesktopPublicFiles::requestFolder() const { return state_->requestFolder; }

const PublicFileType& DesktopPublicFiles::fileType() {
    static const PublicFileType type{"QIV public JSON", {"json"}};
    return type;
}

void DesktopPublicFiles::invokeMethod(const std::string& operation, const json::Value& arguments,
                                      Reply reply) {
    // Answered ahead of the busy test, so it succeeds even while a dialog is open and leaves the
    // flag alone.
    if (operation == "takeIncoming") {
        if (reply) reply(json::Value(), nullptr);
        return;
    }
    if (state_->busy) {
        // The running operation keeps the guard.
        if (reply) reply(json::Value(), std::make_exception_ptr(StateError(kBusy)));
        return;
    }
    // From here only finish clears the flag, so an unknown name is refused through the Operation
    // too. While another operation runs, such a name gets kBusy instead of kUnsupported.
    state_->busy = true;
    const auto running = std::make_shared<Operation>(state_, std::move(reply));
    running->guard([&] {
        if (operation == "open") {
            open(running);
        } else if (operation == "save") {
            save(running, arguments);
        } else if (operation == "returnApproval") {
            returnApproval(running, arguments);
        } else {
            throw ArgumentError(kUnsupported);
        }
    });
}

void DesktopPublicFiles::open(const std::shared_ptr<Operation>& operation) {
    PublicFileType type = fileType();
    type.title = kOpenTitle;
    operation->state().platform.openDialog(
        type, [operation](std::optional<std::string> path, std::exception_ptr failure) {
            if (failure) return operation->fail(failure);
            if (!path) return operation->answer(json::Value());
            operation->state().requestFolder = folderOf(*path);
            auto buffer = std::make_shared<std::string>();
            operation->guard([&] {
                operation->state().platform.readStream(
                    *path, kReadBound,
                    [operation, buffer](ByteView chunk) {
                        if (operation->finished()) return false;
                        buffer->append(chunk.begin(), chunk.end());
                        if (buffer->size() <= kMaxRequestBytes) return true;
                        operation->fail(std::make_exception_ptr(FormatError(kRequestTooLarge)));
                        return false;
                    },
                    [operation, buffer](std::exception_ptr failure) {
                        if (failure) return operation->fail(failure);
                        operation->guard([&] {
                            // The JSON reader refuses bytes that are not UTF-8.
                            operation->answer(checkedRequest(*buffer, operation->state().settings));
                        });
                    });
            });
        });
}

void DesktopPublicFiles::save(const std::shared_ptr<Operation>& operation, const json::Value& arguments) {
    std::string content = DesktopPublicTransfer::approval(contentOf(arguments));
    PublicFileType type = fileType();
    type.title = kSaveTitle;
    type.folder = operation->state().requestFolder;
    const std::string asked = fileNameOf(arguments);
    operation->state().platform.saveDialog(
        type, asked.empty() ? suggestedFileName() : asked,
        [operation, content = std::move(content)](std::optional<std::string> path,
                                                  std::exception_ptr failure) mutable {
            if (failure) return operation->fail(failure);
            if (!path) return operation->answer(false);
            operation->guard([&] {
                operation->state().platform.writeFile(*path, std::move(content),
                                                      [operation](std::exception_ptr failure) {
                                                          if (failure) return operation->fail(failure);
                                                          operation->answer(true);
                                                      });
            });
        });
}

void DesktopPublicFiles::returnApproval(const std::shared_ptr<Operation>& operation,
                                        const json::Value& arguments) {
    const std::string link =
        DesktopPublicTransfer::returnUri(contentOf(arguments), operation->state().settings);
    operation->state().platform.openUrl(link, [operation](bool opened) {
        if (!opened) return operation->fail(std::make_exception_ptr(StateError(kBrowserUnavailable)));
        operation->answer(true);
    });
}

}  // namespace qiv
