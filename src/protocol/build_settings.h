// The settings a build is made with: the party it acts for, the market's web
// origin and the market's escrow key. Services receive them at construction;
// only the programs' entry points read the compiled constants, so tests can
// run any settings.
#pragma once

#include <string>

namespace qiv {

struct BuildSettings {
    std::string role;         // "buyer" or "seller" in a valid build
    std::string origin;       // bare https origin, e.g. "https://qiv.example"
    std::string marketKey;    // 66 lowercase hex digits, compressed secp256k1 key
    std::string version;      // "1.0.0+1"
    std::string commit = {};  // the source commit a release was built from, or a note that none was recorded
};

// The role gate of start-up: only "buyer" and "seller" builds may start
// anything; every other role shows the configuration error screen.
bool roleGateAllows(const std::string& role);

// The key prefix of role-named members: "sellerId" / "buyerId" and the like.
// Only meaningful for "buyer" and "seller".
std::string roleKey(const std::string& role, const std::string& suffix);

}  // namespace qiv
