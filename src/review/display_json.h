// JSON shown to the user: the writers of protocol/json.h with every character
// that shownAsEscape (display_text.h) selects inside a string written as a
// "\uXXXX" escape (a character above U+FFFF as its two surrogates'). The
// text is valid JSON that reads back as the plain writers' text does (an
// escape is the same character); reviews show it, nothing hashes it.
#pragma once

#include <string>

#include "protocol/json.h"

namespace qiv::review {

// The indented text (json::indented) for showing to the user.
std::string indentedForDisplay(const json::Value& value);
// The compact text (json::compact) for showing to the user.
std::string compactForDisplay(const json::Value& value);

}  // namespace qiv::review
