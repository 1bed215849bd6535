// What a multi-line text field read back holds of a pasted request.
//
// A multi-line field keeps its text as paragraphs: a line feed, a carriage
// return and a paragraph separator U+2029, typed or pasted, all start a new
// paragraph, and the field reads every paragraph break back as U+2029. Every
// other character (U+00A0, U+2028 among them) stays as it was pasted.
#pragma once

#include <string>
#include <string_view>

namespace qiv::review {

// The request JSON that the field's raw text (UTF-8, paragraph breaks as
// U+2029) stands for: a break inside a JSON string stays U+2029, the only
// one of the four that a string can hold unescaped; a break anywhere else is
// white space between values and becomes a line feed. For every JSON text
// pasted, the result reads as the same JSON value; a text that is no JSON
// stays no JSON.
std::string requestFieldText(std::string_view paragraphs);

}  // namespace qiv::review
