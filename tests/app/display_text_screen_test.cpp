// What the screens show of a website's text: a contract description holding
// line and paragraph separators and a right-to-left override, and a title
// holding a character of every other invisible class and a typed escape, are
// shown in the manual review with those characters as visible "\uXXXX"
// escapes and the backslash doubled, so they can neither draw members that
// are not there, reorder a line nor hide a character; the approval signs the
// contract exactly as received.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QString>
#include <QTextDocument>
#include <QTextEdit>
#include <string>

#include "panel_fixture.h"
#include "read_aloud.h"
#include "panels/production_contract_section.h"
#include "protocol/json.h"
#include "review/display_json.h"
#include "review/pasted_text.h"
#include "support/shown_characters.h"

namespace qiv::test {
namespace {

using panels::ProductionContractSection;

// A description that, written raw, would show as a second "member" on its
// own indented line, then a line whose end reads backwards.
const std::string kDescription = "A5 notebook.\u2029  \"fundingEnabled\": true,\u2028  \u202Eseton 021";
const std::string kShownDescription =
    R"("A5 notebook.\u2029  \"fundingEnabled\": true,\u2028  \u202eseton 021")";

// The manual contract review on a window of its own, with the contract's
// hash filled in; `result` follows the public result.
struct ManualContractReview {
    ManualContractReview(StoredIdentity& identity, const json::Value& contract) {
        auto* section =
            window.hold(new ProductionContractSection(identity.session(), sim::kMarketKey, clock.clock()));
        QObject::connect(section, &ProductionContractSection::resultChanged,
                         [this](const QString& text) { result = text; });
        window.fill(QStringLiteral("production-hash"), qs(sim::at(contract, "contractHash").asString()));
    }
    TestClock clock;
    PanelWindow window;
    QString result;
};

// The approval vellum-cli and the guided transfer make of the challenge:
// the contract proof signed by the seller.
json::Value expectedProof(const sim::OrderSimulator& order, const json::Value& challenge) {
    return json::Object{
        {"schema", "qiv-production-contract-proof-v1"},
        {"challenge", challenge},
        {"signature", sim::signHash(order.party("seller"), sim::contractMessageHash(challenge))},
    };
}

TEST(DisplayTextScreen, TheManualReviewShowsLayoutControlsAsEscapesAndSignsTheTextAsReceived) {
    StoredIdentity& identity = StoredIdentity::ready();
    identity.ensureUnlocked();
    const sim::OrderSimulator& order = identity.order().order();
    json::Value contract = order.contract();
    sim::put(contract, "snapshot.description", kDescription);
    std::string title = "Note";
    for (const char32_t cp : sampleOfEscapedCharacters()) title += utf8Of(cp);
    title += "book \\u200b";
    sim::put(contract, "snapshot.title", title);
    sim::sealContract(contract);
    const json::Value challenge = order.contractChallenge(contract, "seller");
    // The request as the website sends it, with the characters as JSON
    // escapes: a text field keeps no raw U+2029 (it starts a new paragraph).
    const std::string request =
        review::compactForDisplay(sim::OrderSimulator::contractRequest(contract, challenge));

    ManualContractReview review(identity, contract);
    PanelWindow& window = review.window;
    const QString& result = review.result;
    window.fill(QStringLiteral("production-request"), qs(request));
    window.press(QStringLiteral("production-review"));

    const QString shown = window.shownText(QStringLiteral("production-reviewed-contract"));
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown.contains(qs("\"description\": " + kShownDescription))) << shown.toStdString();
    for (const char32_t cp : sampleOfEscapedCharacters()) {
        if (cp == '\n') continue;  // the lines of the indented text
        EXPECT_FALSE(shown.contains(characterOf(cp))) << std::hex << unsigned(cp);
    }
    EXPECT_TRUE(shown.contains(QStringLiteral("book \\\\u200b\""))) << shown.toStdString();
    // Still the contract, value for value.
    EXPECT_EQ(json::parse(shown.toStdString()), contract);

    window.press(QStringLiteral("production-confirm"));
    window.press(QStringLiteral("production-sign"));
    EXPECT_EQ(result.toStdString(), json::compact(expectedProof(order, challenge)));
    window.close();
}

// A request pasted as raw UTF-8 (a no-break space in its title, a line and
// a paragraph separator in its description, as text copied from a web page
// has them) is reviewed and signed exactly as vellum-cli reviews and signs
// the same bytes read from a file.
TEST(DisplayTextScreen, TheManualReviewReadsAPastedRequestAsPasted) {
    StoredIdentity& identity = StoredIdentity::ready();
    identity.ensureUnlocked();
    const sim::OrderSimulator& order = identity.order().order();
    json::Value contract = order.contract();
    sim::put(contract, "snapshot.title", "Hand-bound\u00a0notebook");
    sim::put(contract, "snapshot.description", "Line one\u2028line two\u2029A5,\u00a0120 pages.");
    sim::sealContract(contract);
    const json::Value challenge = order.contractChallenge(contract, "seller");
    const std::string request = sim::text(sim::OrderSimulator::contractRequest(contract, challenge));
    ASSERT_NE(request.find("\u2028"), std::string::npos) << "raw characters, no JSON escapes";

    ManualContractReview review(identity, contract);
    PanelWindow& window = review.window;
    const QString& result = review.result;
    QGuiApplication::clipboard()->setText(qs(request));
    window.control<QPlainTextEdit>(QStringLiteral("production-request"))->paste();
    QGuiApplication::clipboard()->clear();
    window.press(QStringLiteral("production-review"));

    const QString shown = window.shownText(QStringLiteral("production-reviewed-contract"));
    ASSERT_FALSE(shown.isEmpty()) << "the review refused the pasted request";
    // Read raw: toPlainText() would turn the shown U+00A0 into a space too.
    const QString raw =
        window.control<QTextEdit>(QStringLiteral("production-reviewed-contract"))->document()->toRawText();
    EXPECT_EQ(json::parse(review::requestFieldText(raw.toStdString())), contract);
    window.press(QStringLiteral("production-confirm"));
    window.press(QStringLiteral("production-sign"));
    EXPECT_EQ(result.toStdString(), json::compact(expectedProof(order, challenge)));
    window.close();
}

}  // namespace
}  // namespace qiv::test
