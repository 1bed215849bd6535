#include "review/display_text.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/json.h"
#include "protocol/production_spend.h"
#include "review/display_json.h"
#include "support/payout_simulator.h"
#include "support/shown_characters.h"

namespace qiv::review {
namespace {

using test::escapedClasses;
using test::keptCharacters;
using test::shownEscape;
using test::utf8Of;

TEST(DisplayText, WritesEveryInvisibleCharacterAndControlAsAnEscape) {
    for (const test::CharacterClass& c : escapedClasses()) {
        for (char32_t cp = c.first; cp <= c.last; ++cp) {
            ASSERT_EQ(displayText("a" + utf8Of(cp) + "b"), "a" + shownEscape(cp) + "b")
                << c.name << " " << std::hex << unsigned(cp);
        }
    }
    for (const char32_t cp : keptCharacters())
        EXPECT_EQ(displayText(utf8Of(cp)), utf8Of(cp)) << std::hex << unsigned(cp);
}

TEST(DisplayText, ABackslashIsDoubledSoNoTextCanTypeAnEscape) {
    // Typed as six characters, an escape stays distinguishable from the one
    // the display writes for the real character.
    EXPECT_EQ(displayText("\\"), "\\\\");
    EXPECT_EQ(displayText("Note\\u200bbook"), "Note\\\\u200bbook");
    EXPECT_NE(displayText("Note\\u200bbook"), displayText("Note\u200Bbook"));
    EXPECT_EQ(displayText("Note\u200Bbook"), "Note\\u200bbook");
    EXPECT_EQ(displayText("\\u{e0041}"), "\\\\u{e0041}");
}

TEST(DisplayText, TextThatIsNotUtf8IsKeptByteForByte) {
    for (const std::string& bytes :
         {std::string("a\xE2\x80"), std::string("\xFF\xD8\x41"), std::string("\xC0\xAF"),
          std::string("\xED\xA0\x80"), std::string("\xF4\x90\x80\x80"), std::string()}) {
        EXPECT_EQ(displayText(bytes), bytes);
    }
}

TEST(DisplayText, OneLineAndParagraphTexts) {
    const std::string spaces260(260, ' ');
    std::string ideographic40;
    for (int i = 0; i < 40; ++i) ideographic40 += "\u3000";
    struct Case {
        const char* name;
        std::string raw;
        std::string oneLine;
        std::string paragraphs;
    };
    const Case cases[] = {
        {"line feed and carriage return", "Ships.\nItem price: 500 sats\r\nBuyer fee\rreserve",
         "Ships.\\u000aItem price: 500 sats\\u000d\\u000aBuyer fee\\u000dreserve",
         "Ships.\nItem price: 500 sats\nBuyer fee\\u000dreserve"},
        {"a long run of spaces", "delivery." + spaces260 + "buyer receives",
         "delivery.\\{260 spaces}buyer receives", "delivery.\\{260 spaces}buyer receives"},
        {"a long run of ideographic spaces", "delivery." + ideographic40 + "buyer",
         "delivery.\\{40 spaces}buyer", "delivery.\\{40 spaces}buyer"},
        {"a mixed run of no-break and other spaces", "a\u00a0\u00a0 \u2003b", "a\\{4 spaces}b",
         "a\\{4 spaces}b"},
        {"two spaces stay", "a  b\u00a0\u00a0c\u3000 d", "a  b\u00a0\u00a0c\u3000 d",
         "a  b\u00a0\u00a0c\u3000 d"},
        {"separators and tabs", "a\u2028b\u2029c\td", "a\\u2028b\\u2029c\\u0009d",
         "a\\u2028b\\u2029c\\u0009d"},
        {"spaces around a line break", "a   \n   b", "a\\{3 spaces}\\u000a\\{3 spaces}b",
         "a\\{3 spaces}\n\\{3 spaces}b"},
        {"a backslash", "C:\\{3 spaces}", "C:\\\\{3 spaces}", "C:\\\\{3 spaces}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(oneLineText(c.raw), c.oneLine) << c.name;
        EXPECT_EQ(paragraphText(c.raw), c.paragraphs) << c.name;
        EXPECT_EQ(oneLineText(c.raw).find('\n'), std::string::npos) << c.name;
    }
    // Otherwise each is displayText.
    for (const test::CharacterClass& c : escapedClasses()) {
        if (c.first == 0) continue;  // the line feed and carriage return, above
        EXPECT_EQ(oneLineText(utf8Of(c.last)), shownEscape(c.last)) << c.name;
        EXPECT_EQ(paragraphText(utf8Of(c.last)), shownEscape(c.last)) << c.name;
    }
}

TEST(DisplayText, DisplayJsonIsTheSameValueWithVisibleEscapes) {
    const json::Value value = json::parse(R"({"description":"a\u2029  \"fake\": 1\u2028\u202Eb","n":1})");
    const std::string shown = indentedForDisplay(value);
    EXPECT_EQ(shown, "{\n  \"description\": \"a\\u2029  \\\"fake\\\": 1\\u2028\\u202eb\",\n  \"n\": 1\n}");
    EXPECT_EQ(json::parse(shown), value);

    for (const test::CharacterClass& c : escapedClasses()) {
        for (char32_t cp = c.first; cp <= c.last; ++cp) {
            const json::Value text(json::Object{{"t", "a" + utf8Of(cp) + "\\b"}});
            const std::string indented = indentedForDisplay(text);
            const std::string compact = compactForDisplay(text);
            // JSON writes its own short escapes for some C0 controls ("\n").
            if (cp >= 0x20) {
                ASSERT_EQ(compact, "{\"t\":\"a" + test::jsonEscape(cp) + "\\\\b\"}") << c.name;
                // The forms that are hashed keep the character as it is.
                ASSERT_EQ(json::canonical(text), "{\"t\":\"a" + utf8Of(cp) + "\\\\b\"}") << c.name;
            }
            ASSERT_EQ(json::parse(compact), text) << c.name;
            ASSERT_EQ(json::parse(indented), text) << c.name;
            ASSERT_EQ(compact.find(utf8Of(cp)), std::string::npos) << c.name;
            if (cp != '\n') {
                ASSERT_EQ(indented.find(utf8Of(cp)), std::string::npos) << c.name;
            }
        }
    }
    for (const char32_t cp : keptCharacters()) {
        const json::Value text(json::Object{{"t", utf8Of(cp) == "\"" ? std::string("x") : utf8Of(cp)}});
        EXPECT_EQ(compactForDisplay(text), json::compact(text)) << std::hex << unsigned(cp);
    }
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
