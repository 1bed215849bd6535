#include "protocol/build_settings.h"

#include <gtest/gtest.h>

namespace qiv {
namespace {

TEST(BuildSettings, RoleGateAdmitsOnlyTheTwoPartyBuilds) {
    EXPECT_TRUE(roleGateAllows("seller"));
    EXPECT_TRUE(roleGateAllows("buyer"));
    // The market is a valid identity role but never a signer build.
    for (const char* role : {"market", "", "Seller", "seller ", "mediator"}) {
        EXPECT_FALSE(roleGateAllows(role)) << '"' << role << '"';
    }
}

TEST(BuildSettings, RoleNamedKeysFollowTheRole) {
    EXPECT_EQ(roleKey("seller", "Id"), "sellerId");
    EXPECT_EQ(roleKey("buyer", "ProfileId"), "buyerProfileId");
}

}  // namespace
}  // namespace qiv
