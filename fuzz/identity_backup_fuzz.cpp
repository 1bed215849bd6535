// libFuzzer target for the checks a pasted recovery backup passes before any
// key derivation: ProductionIdentity::inspect and ProductionIdentity::checkRecovery.
// No scrypt runs here.
//
// Properties of every input text:
// - inspect either returns an object or throws a std::exception; checkRecovery
//   with a valid passphrase succeeds exactly when inspect does, and otherwise
//   throws an IdentityFailure of one of the text problems (backup, format,
//   role, origin);
// - an accepted backup is stable: its compact text is accepted again and
//   decodes to the same object;
// - a passphrase of 15 bytes is refused as `passphrase` whatever the text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "identity/production_identity.h"
#include "order_fuzz.h"
#include "protocol/json.h"

namespace {

using qiv::IdentityFailure;
using qiv::IdentityProblem;
using qiv::ProductionIdentity;
using qiv::SecretBytes;

using qiv::fuzz::kSettings;
using qiv::fuzz::violated;

std::optional<IdentityProblem> recoveryProblem(std::string_view text, std::size_t passphraseBytes) {
    try {
        ProductionIdentity::checkRecovery(text, SecretBytes(passphraseBytes), kSettings);
        return std::nullopt;
    } catch (const IdentityFailure& failure) {
        return failure.problem();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::optional<qiv::json::Value> inspected;
    try {
        inspected = ProductionIdentity::inspect(text, kSettings);
    } catch (const std::exception&) {
    }

    const std::optional<IdentityProblem> problem = recoveryProblem(text, 16);
    if (inspected.has_value() != !problem.has_value()) violated("checkRecovery agrees with inspect");
    if (problem && *problem != IdentityProblem::backup && *problem != IdentityProblem::format &&
        *problem != IdentityProblem::role && *problem != IdentityProblem::origin) {
        violated("only text problems before decryption");
    }
    if (recoveryProblem(text, 15) != IdentityProblem::passphrase) violated("passphrase checked first");

    if (inspected) {
        if (!inspected->isObject() || inspected->asObject().size() != 10) violated("ten members");
        const std::string compact = qiv::json::compact(*inspected);
        if (!(ProductionIdentity::inspect(compact, kSettings) == *inspected))
            violated("compact text is stable");
    }
    return 0;
}
