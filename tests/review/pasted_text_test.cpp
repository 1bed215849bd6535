#include "review/pasted_text.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/json.h"

namespace qiv::review {
namespace {

const std::string kBreak = "\u2029";

TEST(PastedText, ParagraphBreaksInsideStringsStayAndTheRestAreWhiteSpace) {
    struct Case {
        const char* name;
        std::string paragraphs;
        std::string expected;
    };
    const Case cases[] = {
        {"between values", "{" + kBreak + "  \"a\": 1" + kBreak + "}", "{\n  \"a\": 1\n}"},
        {"inside a string", "{\"a\": \"x" + kBreak + "y\"}", "{\"a\": \"x" + kBreak + "y\"}"},
        {"after an escaped quote", "{\"a\": \"\\\"" + kBreak + "\"," + kBreak + "\"b\": 2}",
         "{\"a\": \"\\\"" + kBreak + "\",\n\"b\": 2}"},
        {"after an escaped backslash", "[\"\\\\\"" + kBreak + "]", "[\"\\\\\"\n]"},
        {"other characters kept", "[\"a\u00a0b\u2028c\"]" + kBreak, "[\"a\u00a0b\u2028c\"]\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(requestFieldText(c.paragraphs), c.expected) << c.name;
        // What the field stands for reads as JSON.
        EXPECT_NO_THROW(json::parse(requestFieldText(c.paragraphs))) << c.name;
    }
}

}  // namespace
}  // namespace qiv::review
