#include "review/refusal_causes.h"

#include <string_view>

#include "protocol/errors.h"
#include "protocol/json.h"
#include "review/review_figures.h"
#include "transfer/desktop_public_files.h"
#include "transfer/production_transfer.h"
#include "transfer/public_transfer.h"

namespace qiv::review::refusal {
namespace {

// A role named in words only when it is one of the parties; a website's
// other text is not repeated.
std::string partyWord(const std::string& role) {
    return role == "buyer" || role == "seller" ? role : std::string();
}

}  // namespace

OpenCause ofOpenFailure(std::exception_ptr failure) {
    if (!failure) return {};
    try {
        std::rethrow_exception(failure);
    } catch (const WrongRequestFile& wrong) {
        switch (wrong.differs()) {
        case WrongRequestFile::Differs::role:
            return {Cause::otherRole, partyWord(wrong.statedRole())};
        case WrongRequestFile::Differs::origin:
            return {Cause::otherMarket, {}};
        case WrongRequestFile::Differs::shape:
            return {Cause::notRequest, {}};
        }
    } catch (const FormatError& refused) {
        const std::string_view message = refused.what();
        if (message == DesktopPublicFiles::kRequestTooLarge || message == DesktopPublicTransfer::kTooLarge)
            return {Cause::tooLarge, {}};
        if (message == DesktopPublicTransfer::kNotAnObject) return {Cause::notRequest, {}};
        // What is left of the file's format errors is the JSON reader's.
        return {Cause::notJson, {}};
    } catch (const StateError&) {
        // The service was busy: nothing about the file.
        return {};
    } catch (...) {
    }
    return {Cause::unreadable, {}};
}

Cause ofReviewFailure(const std::string& requestText, std::int64_t now, std::exception_ptr failure) {
    // What the request says of itself first: a dispute resolution, a closed
    // approval window.
    try {
        const json::Value envelope = json::parse(requestText);
        const json::Value* request = envelope.isObject() ? envelope.find("request") : nullptr;
        if (request != nullptr && request->isObject()) {
            const json::Value* schema = request->find("schema");
            if (schema != nullptr && schema->isString(ProductionTransfer::kResolutionSchema))
                return Cause::resolution;
            const std::optional<ChallengeWindow> window = figures::approvalWindow(*request);
            if (window && figures::expired(*window, now)) return Cause::expired;
        }
    } catch (...) {
        // A request whose window cannot be read is judged by the failure.
    }
    // Otherwise only the request's own faults have a cause; a locked or
    // changed identity, or a step cut short, says nothing about the request.
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const FormatError&) {
        return Cause::mismatch;
    } catch (...) {
    }
    return Cause::none;
}

std::string sentence(Cause cause, const BuildSettings& settings, const std::string& statedRole) {
    switch (cause) {
    case Cause::none:
        return {};
    case Cause::unreadable:
        return kUnreadable;
    case Cause::tooLarge:
        return kTooLarge;
    case Cause::notJson:
        return kNotJson;
    case Cause::notRequest:
        return kNotRequest;
    case Cause::otherRole:
        return "This request is for " +
               (statedRole.empty() ? std::string("another role's signer") : "the " + statedRole + "'s signer") +
               "; this is the " + settings.role + "'s signer. Open it in the signer of that role.";
    case Cause::otherMarket:
        return "This request is not from " + settings.origin + ", the market this signer works with.";
    case Cause::resolution:
        return kResolution;
    case Cause::expired:
        return figures::kExpiredNote;
    case Cause::mismatch:
        return kMismatch;
    }
    return {};
}

}  // namespace qiv::review::refusal
