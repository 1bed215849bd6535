#include "review/display_text.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/json.h"
#include "protocol/production_spend.h"
#include "review/display_json.h"
#include "support/payout_simulator.h"

namespace qiv::review {
namespace {

struct DisplayCase {
    const char* name;
    std::string raw;
    std::string shown;
};

// Each layout control, its neighbours that stay as they are, and text that is
// not UTF-8 (kept byte for byte, since a display cannot make it worse).
const DisplayCase kCases[] = {
    {"line separator", "a\u2028b", "a\\u2028b"},
    {"paragraph separator", "a\u2029b", "a\\u2029b"},
    {"arabic letter mark", "\u061C", "\\u061c"},
    {"left-to-right mark", "\u200E", "\\u200e"},
    {"right-to-left mark", "\u200F", "\\u200f"},
    {"embeddings and overrides", "\u202A\u202B\u202C\u202D\u202E", "\\u202a\\u202b\\u202c\\u202d\\u202e"},
    {"isolates", "\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"},
    {"byte order mark", "\uFEFFx", "\\ufeffx"},
    {"neighbours stay", "\u061B\u061D\u200D\u2010\u2027\u202F\u2065\u206A\uFEFE\uFF00",
     "\u061B\u061D\u200D\u2010\u2027\u202F\u2065\u206A\uFEFE\uFF00"},
    {"plain text and other scripts", "Vase \u00e9 \u05d0 \U0001F600", "Vase \u00e9 \u05d0 \U0001F600"},
    {"truncated sequence at the end", "a\xE2\x80", "a\xE2\x80"},
    {"invalid bytes", "\xFF\xD8\x41", "\xFF\xD8\x41"},
    {"empty", "", ""},
};

TEST(DisplayText, WritesEveryLayoutControlAsAnEscape) {
    for (const DisplayCase& c : kCases) {
        EXPECT_EQ(displayText(c.raw), c.shown) << c.name;
        EXPECT_EQ(displayText(displayText(c.raw)), c.shown) << c.name << " (shown twice)";
    }
}

TEST(DisplayText, IndentedForDisplayIsTheSameValueWithVisibleEscapes) {
    const json::Value value = json::parse(R"({"description":"a\u2029  \"fake\": 1\u2028\u202Eb","n":1})");
    const std::string shown = indentedForDisplay(value);
    EXPECT_EQ(shown, "{\n  \"description\": \"a\\u2029  \\\"fake\\\": 1\\u2028\\u202eb\",\n  \"n\": 1\n}");
    EXPECT_EQ(json::parse(shown), value);
    // The forms that are hashed keep the characters as they are.
    EXPECT_NE(json::canonical(value).find("\u2029"), std::string::npos);
    EXPECT_NE(json::indented(value).find("\u202E"), std::string::npos);
}

TEST(DisplayText, APayoutReviewShowsTheReasonsLayoutControlsAsEscapes) {
    const sim::PayoutSimulator payouts(sim::OrderSimulator(sim::kDefaultTime, sim::payoutListing()));
    sim::Decision decision = sim::Decision::release();
    decision.reason = "Arrived.\u2029  \"outputs\": []\u2028\u202Eenif";
    const json::Value request = payouts.request(payouts.plan(decision));
    const ProductionSpendReview review = ProductionSpendReview::parse(
        sim::text(request), sim::at(payouts.contract(), "contractHash").asString(),
        sim::at(payouts.documents().terms, "fundingTermsHash").asString(), sim::kMarketKey,
        sim::at(request, "requestHash").asString(), sim::at(payouts.contract(), "keys.seller").asString(),
        "seller", sim::kOrigin);
    const std::string shown = indentedForDisplay(review.view());
    EXPECT_NE(shown.find(R"("reason": "Arrived.\u2029  \"outputs\": []\u2028\u202eenif")"), std::string::npos)
        << shown;
    EXPECT_EQ(sim::at(json::parse(shown), "decision.reason").asString(), decision.reason);
}

}  // namespace
}  // namespace qiv::review
