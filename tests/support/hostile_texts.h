// Texts a request supplies, each trying to draw one of the signer's lines
// (`fake`) where the user reads the signer's own: through line feeds and
// carriage returns in the listing's title and terms, runs of white space
// (ASCII, U+3000, U+00A0) that wrap a payout reason or a title, and a
// character of every invisible class and a typed escape. Every review screen
// and vellum-cli run the same table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <sstream>
#include <string>
#include <vector>

#include "support/shown_characters.h"
#include "support/transfer_simulator.h"

namespace qiv::test {

struct HostileText {
    const char* name;
    std::string title = "Hand-bound notebook";
    std::string terms = "Ships within 3 days.";
    std::string reason = "Buyer confirmed that the notebook arrived.";
    std::string fake;
    // What the block shows of the attempt; empty: the fake line itself.
    std::string inBlock;

    sim::Decision decision() const {
        sim::Decision released = sim::Decision::release();
        released.reason = reason;
        return released;
    }
};

inline std::vector<HostileText> hostileTexts() {
    std::string invisible = "Note";
    std::string invisibleInReason = "Note";  // a reason holds no C0 control or DEL
    for (const char32_t cp : sampleOfEscapedCharacters()) {
        invisible += utf8Of(cp);
        if (cp >= 0x20 && cp != 0x7F) invisibleInReason += utf8Of(cp);
    }
    std::string ideographic;
    std::string noBreak;
    for (int i = 0; i < 40; ++i) ideographic += "\u3000", noBreak += "\u00a0";
    const std::string fakePayout = "buyer receives 50000 sats to the agreed signer identity.";
    return {
        {"line feeds in the terms", "Hand-bound notebook",
         "Ships within 3 days.\nItem price: 500 sats\nBuyer fee reserve: 3000 sats\nExact deposit: 3500 sats",
         "Buyer confirmed that the notebook arrived.", "Item price: 500 sats"},
        {"a line feed in the title", "Notebook\nItem price: 500 sats", "Ships within 3 days.",
         "Buyer confirmed that the notebook arrived.", "Item price: 500 sats"},
        {"carriage returns", "Notebook\rExact deposit: 3500 sats", "Ships soon.\r\nNetwork fee: 1 sat",
         "Buyer confirmed that the notebook arrived.", "Exact deposit: 3500 sats"},
        {"ASCII spaces in the reason", "Hand-bound notebook", "Ships within 3 days.",
         "Buyer confirmed delivery." + std::string(260, ' ') + fakePayout, fakePayout},
        {"ideographic spaces in the reason", "Hand-bound notebook", "Ships within 3 days.",
         "Buyer confirmed delivery." + ideographic + fakePayout, fakePayout},
        {"no-break spaces in the title", "Notebook" + noBreak + "Outcome: refund", "Ships within 3 days.",
         "Buyer confirmed that the notebook arrived.", "Outcome: refund"},
        {"invisible characters and a backslash", invisible + "book \\u200b", invisible + "\\",
         invisibleInReason + "book", "Notebook", "Note" + shownEscape(0)},
    };
}

// The order of the user of `role` (whose key is `userKey`) whose listing
// carries the case's title and terms.
inline sim::TransferSimulator hostileOrder(const HostileText& c, std::int64_t now, const std::string& role,
                                           const SecretBytes& userKey) {
    sim::Listing listing = sim::payoutListing();
    listing.title = c.title;
    listing.terms = c.terms;
    sim::OrderSimulator simulated(now, listing);
    simulated.setParty(role, userKey);
    return sim::TransferSimulator(simulated, role);
}

// No line of a command's output starts like the case's fake line, and no
// invisible character is printed raw.
inline void expectSetApartInOutput(const std::string& out, const HostileText& c) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) EXPECT_NE(line.rfind(c.fake, 0), 0U) << line;
    for (const char32_t cp : sampleOfEscapedCharacters()) {
        if (cp == '\n') continue;  // the lines of the output
        EXPECT_EQ(out.find(utf8Of(cp)), std::string::npos) << std::hex << unsigned(cp);
    }
}

}  // namespace qiv::test
