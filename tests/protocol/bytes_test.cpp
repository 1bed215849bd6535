/*
 * Pins down the secret byte container: a move empties its source, a copy gets separate storage and
 * compares by content, and the take functions consume the caller's string or byte vector. The
 * wiping test reads the old buffer through a pointer saved beforehand, which is valid only while
 * the emptied source still owns that allocation.
 */
#include "protocol/bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace qiv {
namespace {

bool allZero(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != 0) return false;
    }
    return true;
}

TEST(SecretBytes, MoveLeavesTheSourceEmpty) {
    SecretBytes source(toBytes("secret"));
    SecretBytes moved(std::move(source));
    EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the contract
    EXPECT_EQ(source.secretData(), nullptr);
    EXPECT_EQ(toString(moved.secretView()), "secret");

    // Assigning over a non-empty target covers replacement of an existing value, which the move
    // construction above does not reach.
    SecretBytes target(toBytes("old"));
    target = std::move(moved);
    EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(toString(target.secretView()), "secret");
}

TEST(SecretBytes, CopiesAreIndependentAndCompareByContent) {
    const SecretBytes original(toBytes("secret"));
    SecretBytes copy(original);
    EXPECT_TRUE(copy == original);
    EXPECT_NE(copy.secretData(), original.secretData());
    copy.secretData()[0] = 'S';
    EXPECT_FALSE(copy == original);
    EXPECT_EQ(toString(original.secretView()), "secret");
    // A five-byte prefix of the six-byte value must be unequal, so length counts too.
    EXPECT_FALSE(SecretBytes(toBytes("secre")) == original);

    SecretBytes assigned(toBytes("other"));
    assigned = original;
    EXPECT_TRUE(assigned == original);
    assigned.clear();
    EXPECT_TRUE(assigned.empty());
    EXPECT_TRUE(SecretBytes() == assigned);
    // The temporary lives until the end of the full expression, so its pointer is still valid
    // while allZero reads it.
    EXPECT_TRUE(allZero(SecretBytes(16).secretData(), 16));
}

// The source keeps its allocation after clear(), so the old bytes can be
// inspected: they must be zero.
TEST(SecretBytes, TakingWipesTheSource) {
    std::string text = "a passphrase long enough to live on the heap";
    const std::string expected = text;
    const char* oldText = text.data();
    const SecretBytes fromText = SecretBytes::takeString(text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(toString(fromText.secretView()), expected);
    // Fatal on purpose: if the string had given up its buffer, the next check would read freed
    // memory.
    ASSERT_EQ(text.data(), oldText);
    EXPECT_TRUE(allZero(reinterpret_cast<const std::uint8_t*>(oldText), expected.size()));

    Bytes bytes = toBytes(expected);
    const std::uint8_t* oldBytes = bytes.data();
    const SecretBytes fromBytes = SecretBytes::takeBytes(bytes);
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(fromBytes == fromText);
    ASSERT_EQ(bytes.data(), oldBytes);
    EXPECT_TRUE(allZero(oldBytes, expected.size()));
}

}  // namespace
}  // namespace qiv
