#include "review/pasted_text.h"

namespace qiv::review {

std::string requestFieldText(std::string_view paragraphs) {
    static constexpr std::string_view kParagraphBreak = "\xE2\x80\xA9";
    std::string out;
    out.reserve(paragraphs.size());
    bool inString = false;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        const char c = paragraphs[i];
        if (inString && c == '\\' && i + 1 < paragraphs.size()) {
            // The escaped character cannot end the string.
            out.push_back(c);
            out.push_back(paragraphs[++i]);
            continue;
        }
        if (c == '"') inString = !inString;
        if (!inString && paragraphs.substr(i, kParagraphBreak.size()) == kParagraphBreak) {
            out.push_back('\n');
            i += kParagraphBreak.size() - 1;
            continue;
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace qiv::review
