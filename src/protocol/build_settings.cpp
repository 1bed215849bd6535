/*
 * Accepts exactly two role names and forms role-prefixed keys by plain concatenation.
 */
#include "protocol/build_settings.h"

namespace qiv {

bool roleGateAllows(const std::string& role) { return role == "buyer" || role == "seller"; }

std::string roleKey(const std::string& role, const std::string& suffix) { return role + suffix; }

}  // namespace qiv
