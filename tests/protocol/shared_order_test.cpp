#include "protocol/shared_order.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "protocol/errors.h"

namespace qiv {
namespace {

using json::parse;
using json::Value;

// The message of the FormatError thrown by `action`, or nullopt when none was.
template <typename F>
std::optional<std::string> formatFailure(F&& action) {
    try {
        action();
        return std::nullopt;
    } catch (const FormatError& e) {
        return std::string(e.what());
    }
}

TEST(SharedOrder, SortedJsonSortsObjectsAndKeepsArrays) {
    const Value v = parse(R"({"b":1,"a":{"d":[{"z":1,"y":2}],"c":null}})");
    EXPECT_EQ(json::compact(sortedJson(v)), R"({"a":{"c":null,"d":[{"y":2,"z":1}]},"b":1})");
    EXPECT_EQ(json::compact(sortedJson(parse("[2,1]"))), "[2,1]");
    EXPECT_EQ(sortedJson(parse(R"("x")")), parse(R"("x")"));
}

TEST(SharedOrder, DigestIsSha256OfTheCanonicalText) {
    // sha256sum of the canonical texts {"a":1,"b":2} and of the sorted example.
    EXPECT_EQ(order::digest(parse(R"({"b":2,"a":1})")),
              "43258cff783fe7036d8a43033f830adfc60ec037382473548ac742b888292777");
    EXPECT_EQ(order::digest(parse(R"({"b":1,"a":{"d":[{"z":1,"y":2}],"c":null}})")),
              "6b0487ed6d2bb17f2c318e17850e8ad84e302abeb194a8c9b5ecc4518044e9e3");
    EXPECT_EQ(order::digest(parse("[2,1]")),
              "af1a1fc110b6094c48582b0ef83553cb7908d7a4365424eef28e76ef6c88d630");

    EXPECT_EQ(order::digest(parse(R"({"a":1,"b":2})")), order::digest(parse(R"({"b":2,"a":1})")));
    EXPECT_NE(order::digest(parse("[1,2]")), order::digest(parse("[2,1]")));
    EXPECT_NE(order::digest(parse(R"({"fee":"546"})")), order::digest(parse(R"({"fee":546})")));
    EXPECT_NE(order::digest(parse(R"({"a":1})")), order::digest(parse(R"({"a":1,"b":null})")));
}

TEST(SharedOrder, SameDocumentIsAnEqualDigestWithEqualKinds) {
    const Value expected = parse(R"({"network":"main","checkpointHeight":961640,"list":[1,{"x":null}]})");
    struct Case {
        const char* received;
        bool same;
    };
    const Case cases[] = {
        {R"({"network":"main","checkpointHeight":961640,"list":[1,{"x":null}]})", true},
        {R"({"list":[1,{"x":null}],"checkpointHeight":961640,"network":"main"})", true},
        {R"({"network":"main","checkpointHeight":961640.0,"list":[1,{"x":null}]})", false},
        {R"({"network":"main","checkpointHeight":961640,"list":[1.0,{"x":null}]})", false},
        {R"({"network":"main","checkpointHeight":961640,"list":[1,{"x":1e999}]})", false},
        {R"({"network":"main","checkpointHeight":961641,"list":[1,{"x":null}]})", false},
        {R"({"network":"main","checkpointHeight":961640,"list":[{"x":null},1]})", false},
        {R"({"network":"main","checkpointHeight":961640,"list":[1,{"x":null}],"extra":0})", false},
        {R"({"network":"main","checkpointHeight":961640,"list":[1,{"y":null}]})", false},
        {R"({"network":"main","checkpointHeight":"961640","list":[1,{"x":null}]})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.received);
        const Value received = parse(c.received);
        EXPECT_EQ(order::sameDocument(received, expected), c.same);
        // Never more than the digest allows.
        if (c.same) {
            EXPECT_EQ(order::digest(received), order::digest(expected));
        }
    }
}

TEST(SharedOrder, SatsAcceptsOnlyCanonicalDecimalStringsUpToTheSupply) {
    struct Case {
        const char* json;
        std::optional<long long> amount;  // nullopt: refused
    };
    const Case cases[] = {
        {R"("0")", 0},
        {R"("1")", 1},
        {R"("546")", 546},
        {R"("2100000000000000")", 2100000000000000},
        {R"("999999999999999")", 999999999999999},
        {R"("2100000000000001")", std::nullopt},
        {R"("9999999999999999")", std::nullopt},
        {R"("10000000000000000")", std::nullopt},  // 17 digits
        {R"("00")", std::nullopt},
        {R"("01")", std::nullopt},
        {R"("-1")", std::nullopt},
        {R"("+1")", std::nullopt},
        {R"("1.0")", std::nullopt},
        {R"("1e3")", std::nullopt},
        {R"(" 1")", std::nullopt},
        {R"("1 ")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("\uff11")", std::nullopt},  // fullwidth digit one
        {"5", std::nullopt},
        {"5.0", std::nullopt},
        {"null", std::nullopt},
        {R"(["5"])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const Value v = parse(c.json);
        if (c.amount) {
            EXPECT_EQ(order::sats(v), Amount(*c.amount));
        } else {
            EXPECT_EQ(formatFailure([&] { order::sats(v); }), order::kContractMismatch);
        }
    }
}

TEST(SharedOrder, IsHashWantsExactly64LowercaseHexDigits) {
    const std::string hash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    std::string upper = hash;
    upper[10] = 'A';
    std::string nonHex = hash;
    nonHex[0] = 'g';
    EXPECT_TRUE(order::isHash(Value(hash)));
    const Value refused[] = {
        Value(upper), Value(hash.substr(1)),     Value(hash + "0"), Value(nonHex),
        Value(""),    Value(std::int64_t{1234}), Value(),           Value(json::Array{Value(hash)})};
    for (const Value& v : refused) {
        SCOPED_TRACE(json::compact(v));
        EXPECT_FALSE(order::isHash(v));
    }
}

TEST(SharedOrder, ExactWantsExactlyTheKeySet) {
    struct Case {
        const char* json;
        bool accepted;
    };
    const Case cases[] = {
        {R"({"a":1,"b":2,"c":3})", true},
        {R"({"c":3,"a":1,"b":2})", true},
        {R"({"a":null,"b":null,"c":null})", true},
        {R"({"a":1,"b":2,"c":3,"d":4})", false},
        {R"({"a":1,"b":2})", false},
        {R"({"a":1,"b":2,"C":3})", false},
        {R"({})", false},
        {R"([["a","b","c"]])", false},
        {R"("a")", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto failure = formatFailure([&] { order::exact(parse(c.json), {"a", "b", "c"}); });
        if (c.accepted) {
            EXPECT_EQ(failure, std::nullopt);
        } else {
            EXPECT_EQ(failure, order::kContractMismatch);
        }
    }
    EXPECT_EQ(formatFailure([] { order::exact(parse("{}"), {}); }), std::nullopt);
    // A name given twice still means one key.
    EXPECT_EQ(formatFailure([] { order::exact(parse(R"({"a":1})"), {"a", "a"}); }), std::nullopt);
    EXPECT_EQ(formatFailure([] {
                  order::exact(parse(R"({"a":1,"b":1})"), {"a", "a"});
              }),
              order::kContractMismatch);
}

TEST(SharedOrder, OriginMustBeABareHttpsOrigin) {
    const char* const accepted[] = {
        "https://qiv.example",           "https://localhost",
        "https://a.b.c.example",         "https://market-1.example",
        "https://xn--bcher-kva.example", "https://qiv.example:8443",
        "https://qiv.example:1",         "https://qiv.example:65535",
    };
    const std::string longLabel(64, 'a');
    const std::string refused[] = {
        "https://qiv.example/",
        "https://qiv.example/path",
        "https://qiv.example?",
        "https://qiv.example?x=1",
        "https://qiv.example#",
        "https://qiv.example#top",
        "https://user@qiv.example",
        "https://user:secret@qiv.example",
        "https://@qiv.example",
        "http://qiv.example",
        "HTTPS://qiv.example",
        "Https://qiv.example",
        "https://QIV.example",
        "https://qiv.example:443",
        "https://qiv.example:",
        "https://qiv.example:0",
        "https://qiv.example:08443",
        "https://qiv.example:65536",
        "https://qiv.example:+80",
        "https://qiv.example:80a",
        "https://qiv.example:80:80",
        "https://",
        "https://qiv.example.",
        "https://.qiv.example",
        "https://qiv..example",
        "https://-qiv.example",
        "https://qiv-.example",
        "https://qiv_market.example",
        "https://q%69v.example",
        "https://qiv.example\\",
        "https://qiv.example ",
        " https://qiv.example",
        "https:qiv.example",
        "https:///qiv.example",
        "https://1.2.3.4",
        "https://0x7f.1",
        "https://market.123",
        "https://[::1]",
        "https://" + longLabel + ".example",
        "",
    };
    for (const char* text : accepted) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(order::isBareHttpsOrigin(text));
        EXPECT_EQ(formatFailure([&] { order::origin(BuildSettings{"seller", text, "", ""}); }), std::nullopt);
    }
    for (const std::string& text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(order::isBareHttpsOrigin(text));
        EXPECT_EQ(formatFailure([&] {
                      order::origin(BuildSettings{"seller", text, "", ""});
                  }),
                  order::kContractMismatch);
    }
}

// A document that carries its own hash is hashed without that member, at the
// top level only; the document itself is left as it was.
TEST(SharedOrder, DigestWithoutLeavesOutOneTopLevelMember) {
    struct Case {
        const char* document;
        const char* without;
    };
    const Case cases[] = {
        {R"({"b":1,"contractHash":"x","a":{"contractHash":"y"}})", R"({"a":{"contractHash":"y"},"b":1})"},
        {R"({"contractHash":"x"})", "{}"},
        {R"({"a":1})", R"({"a":1})"},
        {R"([{"contractHash":"x"}])", R"([{"contractHash":"x"}])"},
    };
    for (const Case& c : cases) {
        const Value document = parse(c.document);
        const Value before = document;
        EXPECT_EQ(json::canonicalWithout(document, "contractHash"), c.without) << c.document;
        EXPECT_EQ(order::digestWithout(document, "contractHash"), order::digest(parse(c.without)))
            << c.document;
        EXPECT_EQ(document, before);
    }
}

TEST(SharedOrder, AmountTextIsExactDecimal) {
    const Amount big = Amount(2100000000000000) * 1000000000000;  // beyond 64 bits
    EXPECT_EQ(amountText(0), "0");
    EXPECT_EQ(amountText(546), "546");
    EXPECT_EQ(amountText(2100000000000000), "2100000000000000");
    EXPECT_EQ(amountText(-42), "-42");
    EXPECT_EQ(amountText(big), "2100000000000000000000000000");
    EXPECT_EQ(amountText(-big), "-2100000000000000000000000000");
    __extension__ const Amount minimum = static_cast<Amount>(static_cast<unsigned __int128>(1) << 127);
    EXPECT_EQ(amountText(minimum), "-170141183460469231731687303715884105728");
}

}  // namespace
}  // namespace qiv
