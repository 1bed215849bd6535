// The program's entry arguments: every command-line element after the program
// path, in order, as UTF-8. The program reads two options itself, --help and
// --version, which print and end it before any window or store is touched;
// every argument is otherwise handed to the application as it is.
#pragma once

#include <cstddef>
#include <optional>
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

namespace qiv::host {

// What `vellum --version` and the About entry state about this build.
struct BuildFacts {
    std::string version;
    std::string role;
    std::string commit;  // the source commit the build was made from, or "unknown"
    std::string origin;  // the market's web origin
};

// "vellum VERSION (ROLE build, commit COMMIT, market ORIGIN)".
std::string versionLine(const BuildFacts& facts);

// The text the program prints instead of opening a window: the usage for
// "--help" or "-h", the version line for "--version", whichever comes first
// among the arguments; nullopt when neither is given.
std::optional<std::string> informationText(const std::vector<std::string>& arguments, const BuildFacts& facts);

}  // namespace qiv::host
