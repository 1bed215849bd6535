// The practice order as the order simulator makes it: the source of the
// files in src/practice/data (written by tests/practice_writer) and what the
// practice tests compare them with.
#pragma once

#include <string>

#include "protocol/bytes.h"
#include "protocol/json.h"

namespace qiv::sim {

// SHA-256 of "qiv-practice-market-key-v1".
SecretBytes practiceMarketPrivateKey();
// SHA-256 of "qiv-practice-<role>-identity-v1".
SecretBytes practiceIdentityKey(const std::string& role);
// The envelope of the practice request of `kind` for a build of `role`.
json::Value practiceEnvelope(const std::string& role, const std::string& kind);

}  // namespace qiv::sim
