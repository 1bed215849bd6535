// How an identity task ended, as one comparable text for test tables.
#pragma once

#include <exception>
#include <string>

#include "identity/production_identity.h"
#include "identity/production_session.h"

namespace qiv::test {

// "ok", the StateError message, or "identity:" and the problem's name.
template <class T>
std::string outcome(const IdentityTask<T>& task) {
    try {
        task.get();
        return "ok";
    } catch (const IdentityFailure& failure) {
        return std::string("identity:") + identityProblemName(failure.problem());
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace qiv::test
