#include "host/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qiv::host {
namespace {

TEST(EntryArguments, DropTheProgramPathAndKeepEveryPlace) {
    const std::u16string loneHigh(1, char16_t(0xD83D));
    // The valid "a" is lost too: one unpaired surrogate empties the whole element.
    const std::u16string loneLow = std::u16string(u"a") + char16_t(0xDE00);
    const std::vector<std::u16string> commandLine = {u"C:\\Apps\\vellum.exe",
                                                     u"first",
                                                     u"second with space",
                                                     u"",
                                                     loneHigh,
                                                     u"caf\u00e9 \U0001F512",
                                                     loneLow,
                                                     u"last"};
    // Eight elements give seven arguments; the three empty ones are the empty element and the two
    // lone surrogates.
    const std::vector<std::string> expected = {
        "first", "second with space", "", "", "caf\xC3\xA9 \xF0\x9F\x94\x92", "", "last"};
    EXPECT_EQ(entryArguments(commandLine), expected);
    EXPECT_TRUE(entryArguments({}).empty());
    EXPECT_TRUE(entryArguments({u"vellum"}).empty());
}

TEST(EntryArguments, ConvertStrictlyWithinTheLengthBound) {
    struct Case {
        std::u16string element;
        std::string utf8;
    };
    // Both halves are there, but low before high is not a pair.
    const std::u16string reversedPair = {char16_t(0xDC00), char16_t(0xD800)};
    const std::u16string atBound(kMaxArgumentUnits, u'x');
    // A pair cut in half by the bound leaves an unpaired surrogate.
    std::u16string pairAcrossBound(kMaxArgumentUnits - 1, u'x');
    // The pair takes two units, so the text is one unit over the bound.
    pairAcrossBound += u"\U0001F512";
    // The explicit length 5 carries the NUL into the string; conversion stops there.
    const Case cases[] = {
        {u"\u007f\u0080\u07ff\u0800\uffff", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {u"\U00010000\U0010FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {reversedPair, ""},
        {std::u16string(u"ab\0cd", 5), "ab"},
        {atBound + u"tail", std::string(kMaxArgumentUnits, 'x')},
        {pairAcrossBound, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(argumentToUtf8(c.element), c.utf8);
}

TEST(EntryArguments, HelpAndVersionAreAnsweredAndNothingElse) {
    const BuildFacts facts{"1.2.3+1", "seller", "0123456789ab", "https://qiv.example"};
    const std::string version = "vellum 1.2.3+1 (seller build, commit 0123456789ab, market https://qiv.example)\n";
    EXPECT_EQ(informationText({"--version"}, facts), version);
    EXPECT_EQ(informationText({"other", "--version", "--help"}, facts), version);
    const auto help = informationText({"-h"}, facts);
    ASSERT_TRUE(help);
    EXPECT_EQ(help->rfind("Usage: vellum [--help | --version]\n", 0), 0u);
    EXPECT_NE(help->find("seller signer"), std::string::npos);
    EXPECT_EQ(informationText({"--help", "--version"}, facts), help);
    for (const std::vector<std::string>& none :
         {std::vector<std::string>{}, {"--versions"}, {"-help"}, {"version"}, {""}}) {
        EXPECT_FALSE(informationText(none, facts)) << (none.empty() ? "(none)" : none[0]);
    }
}

}  // namespace
}  // namespace qiv::host
