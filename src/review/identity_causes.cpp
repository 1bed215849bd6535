#include "review/identity_causes.h"

#include <string_view>

#include "identity/production_identity.h"
#include "protocol/errors.h"

namespace qiv::review::identity_text {

std::string cause(Step step, std::exception_ptr failure, std::size_t passphraseBytes, bool protectedStorage) {
    if (!failure) return {};
    try {
        std::rethrow_exception(failure);
    } catch (const IdentityFailure& identity) {
        switch (identity.problem()) {
        case IdentityProblem::passphrase:
            if (step != Step::create) return {};
            if (passphraseBytes < ProductionIdentity::kMinPassphraseBytes) {
                return "A new passphrase needs at least 16 UTF-8 bytes; this one has " +
                       std::to_string(passphraseBytes) + ". Choose a longer one: there is no backup yet.";
            }
            return "A new passphrase may have at most 1024 UTF-8 bytes; this one has " +
                   std::to_string(passphraseBytes) + ". Choose a shorter one: there is no backup yet.";
        case IdentityProblem::decrypt:
            return step == Step::unlock ? kWrongUnlockCause : std::string();
        case IdentityProblem::read:
        case IdentityProblem::write:
        case IdentityProblem::verifyWrite:
            return protectedStorage ? std::string() : kNoProtectedStorageCause;
        default:
            return {};
        }
    } catch (const StateError& state) {
        if (step == Step::create && std::string_view(state.what()) == kPassphrasesDiffer)
            return passphraseBytes == 0 ? kEmptyCause : kDifferCause;
    } catch (...) {
    }
    return {};
}

}  // namespace qiv::review::identity_text
