// Access to the standard test vectors and small file helpers for tests.
#pragma once

#include <string>

#include "protocol/json.h"

namespace qiv::test {

// The whole text of a file; fails the calling test (throws) when unreadable.
std::string readTextFile(const std::string& path);

// The parsed JSON of a vector file in the standard vectors folder, e.g.
// loadVectors("bip143_sighash.json").
json::Value loadVectors(const std::string& fileName);

// All cases of all sets of a vector file, in order.
json::Array vectorCases(const json::Value& vectors);

}  // namespace qiv::test
