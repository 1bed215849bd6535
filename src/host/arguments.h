// The program's entry arguments: every command-line element after the program
// path, in order, as UTF-8. The program defines no options of its own and
// interprets none of them; they are handed to the application as they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qiv::host {

// Longest element taken from the command line, in UTF-16 code units; a longer
// element is cut there before conversion.
inline constexpr std::size_t kMaxArgumentUnits = 32767;

// Strict UTF-16 to UTF-8 conversion of one element, cut at kMaxArgumentUnits.
// An element holding an unpaired surrogate yields the empty string, as does
// an empty element.
std::string argumentToUtf8(std::u16string_view element);

// Drops the first element (the program path) and converts the rest with
// argumentToUtf8, keeping every element's place (a failed conversion is an
// empty string, never a missing one).
std::vector<std::string> entryArguments(const std::vector<std::u16string>& commandLine);

}  // namespace qiv::host
