// The console writer's split of UTF-8 output into whole characters: what it
// converts at one flush ends on a character boundary, and what it keeps is
// the start of the character that the next write completes.
#include "cli/console.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/json.h"

namespace qiv::cli::console {
namespace {

TEST(ConsoleText, WholeSequencesEndOnACharacterBoundary) {
    const struct {
        std::string bytes;
        std::size_t whole;
    } cases[] = {
        {"", 0},
        {"Notebook", 8},
        {"caf\xC3", 3},               // the first byte of a two-byte sequence waits
        {"caf\xC3\xA9", 5},           // the whole sequence goes
        {"\xE2\x80", 0},              // two of three bytes
        {"a\xF0\x9F\x93", 1},         // three of four bytes
        {"a\xF0\x9F\x93\x93", 5},     // a whole four-byte sequence
        {"a\x80\x80", 3},             // continuation bytes without a lead: the converter's U+FFFD
        {"a\xFF", 2},                 // a byte that starts no sequence
        {"\x80\x80\x80\x80\xC3", 4},  // only the last lead waits
    };
    for (const auto& c : cases) EXPECT_EQ(wholeSequencesLength(c.bytes), c.whole) << json::compact(c.bytes);
}

TEST(ConsoleText, AWriteCutAnywhereIsShownWhole) {
    const std::string text = "Notebook \xF0\x9F\x93\x93 caf\xC3\xA9 \xE4\xB8\xAD\n";
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        // Two writes, each flushed: what is converted at each flush is valid
        // UTF-8 by itself, and together it is the text.
        std::string pending = text.substr(0, cut);
        std::string shown;
        for (const std::string& next : {text.substr(cut), std::string()}) {
            const std::size_t whole = wholeSequencesLength(pending);
            const std::string part = pending.substr(0, whole);
            std::u16string units;
            EXPECT_TRUE(json::fromUtf8(part, units)) << cut;
            shown += part;
            pending = pending.substr(whole) + next;
        }
        EXPECT_EQ(shown + pending, text) << cut;
        EXPECT_TRUE(pending.empty()) << cut;
    }
}

}  // namespace
}  // namespace qiv::cli::console
