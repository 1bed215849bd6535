// The one public-file service of the application: the open dialog for
// transfer request files, the save dialog for approval files and the hand-over
// of the return link to the browser, one at a time, with every document that
// passes checked by DesktopPublicTransfer.
//
// It presents the call shape of a named method channel (an operation name,
// optional arguments, an asynchronous answer) but performs every operation
// here, through the platform interface it is given:
//
//   operation         arguments                     answer
//   "takeIncoming"    none                          null, at once (nothing arrives from outside)
//   "open"            none                          the checked request text, or null when cancelled
//   "save"            {"content": approval text,    true when written, false when cancelled
//                      "fileName": optional name}
//   "returnApproval"  {"content": return envelope}  true when the browser was opened
//
// Every operation except "takeIncoming" holds the busy guard from its start
// until its answer: a second one meanwhile fails with StateError
// "Finish the file dialog first" (and leaves the running one alone). The
// guard is released before the answer is delivered, on every path, so the
// service is ready again whenever a caller hears back.
//
// Failures reach the reply unchanged: FormatError "Request too large" for a
// request file over 100000 bytes (at most 100001 bytes are ever read), the
// DesktopPublicTransfer messages (kWrongRequest as a WrongRequestFile), FormatError kContentRequired for a missing
// or non-text "content", StateError "Browser unavailable", ArgumentError
// "Unsupported public file operation", and the platform's own failures.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "protocol/build_settings.h"
#include "protocol/errors.h"
#include "protocol/json.h"
#include "transfer/public_files_platform.h"

namespace qiv {

// The failure of an opened file that is a JSON object but not a transfer
// request of this market and role: the message is
// DesktopPublicTransfer::kWrongRequest as always, and `differs` says what
// the file has instead, so a screen can name the cause beside its sentence.
class WrongRequestFile final : public FormatError {
public:
    enum class Differs { role, origin, shape };
    WrongRequestFile(Differs differs, std::string statedRole);
    Differs differs() const { return differs_; }
    // The file's "role" text when it is one, else empty.
    const std::string& statedRole() const { return statedRole_; }

private:
    Differs differs_;
    std::string statedRole_;
};

class DesktopPublicFiles {
public:
    inline static constexpr const char* kChannelName = "market.qiv.signer/desktop-public-files";
    inline static constexpr std::size_t kMaxRequestBytes = 100000;
    // One byte more than a request may hold, so an oversized file shows itself.
    inline static constexpr std::size_t kReadBound = kMaxRequestBytes + 1;

    inline static constexpr const char* kBusy = "Finish the file dialog first";
    inline static constexpr const char* kRequestTooLarge = "Request too large";
    inline static constexpr const char* kBrowserUnavailable = "Browser unavailable";
    inline static constexpr const char* kUnsupported = "Unsupported public file operation";
    inline static constexpr const char* kContentRequired = "Public file content required";

    // The answer (null for nothing, a text or a truth value) or the failure.
    using Reply = std::function<void(json::Value answer, std::exception_ptr failure)>;

    // A service for the settings' role and origin over `platform`, which must
    // outlive every operation started on it. Not busy.
    DesktopPublicFiles(BuildSettings settings, PublicFilesPlatform& platform);
    ~DesktopPublicFiles();
    DesktopPublicFiles(const DesktopPublicFiles&) = delete;
    DesktopPublicFiles& operator=(const DesktopPublicFiles&) = delete;

    // Starts `operation` with `arguments` (null when none) and reports to
    // `reply` exactly once: at once for "takeIncoming" and for failures found
    // before any platform call, else when the platform answers. The reply may
    // thus run before invokeMethod returns. Never throws.
    void invokeMethod(const std::string& operation, const json::Value& arguments, Reply reply);

    bool busy() const;
    const std::string& role() const;
    // "qiv-" + role + "-public-approval.json": the save dialog's name when
    // the caller gives none.
    std::string suggestedFileName() const;
    // "qiv-seller-order-1b4e28ba-contract-approval.json": the role, the first
    // group of the order id and the step, so that approvals of different
    // orders and steps are told apart. Characters other than lowercase
    // letters, digits and "-" are left out of the parts.
    static std::string approvalFileName(const std::string& role, const std::string& orderId,
                                        const std::string& step);
    // The one type group of both dialogs: "QIV public JSON", extension "json".
    static const PublicFileType& fileType();
    // The dialog titles.
    inline static constexpr const char* kOpenTitle = "Open the order request downloaded from the website";
    inline static constexpr const char* kSaveTitle = "Save the approval file for your order";
    // The folder of the request file opened last ("" before any): approvals
    // are saved beside their request.
    const std::string& requestFolder() const;

private:
    struct State;
    class Operation;

    void open(const std::shared_ptr<Operation>& operation);
    void save(const std::shared_ptr<Operation>& operation, const json::Value& arguments);
    void returnApproval(const std::shared_ptr<Operation>& operation, const json::Value& arguments);

    // Shared with the completions in flight, so that an answer arriving
    // after the service is gone still finds what it needs.
    std::shared_ptr<State> state_;
};

}  // namespace qiv
