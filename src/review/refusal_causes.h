// Why a request file was refused, in words shown beside the step's fixed
// sentence ("Could not open the public request file.", "Request could not be
// reviewed. ..."), which stays as it is. The fixed sentence says what to do
// in general; the cause line says which case this is, so that a file for the
// other role, a dispute resolution or an expired request is not mistaken for
// a tampered one, and a tampered one is plainly not to be approved.
//
// The cause is read from the failure and the request itself, never from the
// internal message shown to nobody; a failure that is not about the request
// (a locked identity, an interrupted step) has no cause line.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "protocol/build_settings.h"

namespace qiv::review::refusal {

enum class Cause {
    none,         // nothing to add to the fixed sentence
    unreadable,   // the file could not be read
    tooLarge,     // more bytes than a request may hold
    notJson,      // not JSON text
    notRequest,   // JSON, but not a signer request
    otherRole,    // a request for the other party's signer
    otherMarket,  // a request of another website
    resolution,   // a dispute resolution request, which this signer never signs
    expired,      // the request's approval window had closed
    mismatch,     // the request does not match its signature or the user's order
};

inline constexpr const char* kUnreadable = "The file could not be read. Download the request again.";
inline constexpr const char* kTooLarge =
    "The file is larger than a signer request can be (at most 100,000 bytes).";
inline constexpr const char* kNotJson = "The file is not a signer request: it is not JSON text.";
inline constexpr const char* kNotRequest = "The file is JSON, but not a signer request.";
inline constexpr const char* kResolution =
    "This is a dispute resolution request. This signer never signs dispute resolutions.";
inline constexpr const char* kMismatch =
    "This request does not match its signature or your order. Do not approve it.";

// The cause of a failed open, from the `failure` the public-file service
// reported, with the role the file names when it is a request for another
// role ("" otherwise).
struct OpenCause {
    Cause cause = Cause::none;
    std::string statedRole;
};
OpenCause ofOpenFailure(std::exception_ptr failure);
// The cause of a failed review of `requestText` (the envelope as opened) at
// `now`, with the `failure` the review raised.
Cause ofReviewFailure(const std::string& requestText, std::int64_t now, std::exception_ptr failure);

// The line for `cause` ("" for none). `settings` name this signer's role and
// market; `statedRole` the role the file asks for. The expired line is the
// figures' expiry note.
std::string sentence(Cause cause, const BuildSettings& settings, const std::string& statedRole = {});

}  // namespace qiv::review::refusal
