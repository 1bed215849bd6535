#include "review/display_json.h"

#include "review/display_text.h"

namespace qiv::review {

std::string indentedForDisplay(const json::Value& value) {
    return json::indentedEscaping(value, shownAsEscape);
}

std::string compactForDisplay(const json::Value& value) {
    return json::compactEscaping(value, shownAsEscape);
}

}  // namespace qiv::review
