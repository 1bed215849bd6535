#include "host/arguments.h"

#include <cstdint>

namespace qiv::host {
namespace {

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Does not check its input: the caller must have ruled out lone surrogates and values above
// 0x10FFFF.
void appendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

}  // namespace

std::string argumentToUtf8(std::u16string_view element) {
    // The element ends at its first NUL (it is a C string on the command
    // line) or at the length bound, whichever comes first.
    std::size_t length = 0;
    while (length < element.size() && length < kMaxArgumentUnits && element[length] != u'\0') ++length;
    element = element.substr(0, length);

    std::string out;
    // Three bytes per unit is the worst case, as a pair takes four bytes for two units; the
    // appends never reallocate.
    out.reserve(element.size() * 3);
    for (std::size_t i = 0; i < element.size(); ++i) {
        const char16_t unit = element[i];
        if (isHighSurrogate(unit)) {
            // A pair split by the length cut also ends here, and the text converted so far is
            // discarded.
            if (i + 1 >= element.size() || !isLowSurrogate(element[i + 1])) return {};
            // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, encoded as F0 9F 98
            // 80.
            const std::uint32_t codePoint =
                0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) + (element[i + 1] - 0xDC00);
            appendUtf8(out, codePoint);
            ++i;
        } else if (isLowSurrogate(unit)) {
            return {};
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

std::vector<std::string> entryArguments(const std::vector<std::u16string>& commandLine) {
    std::vector<std::string> arguments;
    // Without this return, size() - 1 below would wrap around to a huge reservation.
    if (commandLine.empty()) return arguments;
    arguments.reserve(commandLine.size() - 1);
    for (std::size_t i = 1; i < commandLine.size(); ++i) arguments.push_back(argumentToUtf8(commandLine[i]));
    return arguments;
}

}  // namespace qiv::host

namespace qiv::host {

std::string versionLine(const BuildFacts& facts) {
    return "vellum " + facts.version + " (" + facts.role + " build, commit " + facts.commit + ", market " +
           facts.origin + ")";
}

std::optional<std::string> informationText(const std::vector<std::string>& arguments, const BuildFacts& facts) {
    for (const std::string& argument : arguments) {
        if (argument == "--version") return versionLine(facts) + "\n";
        if (argument == "--help" || argument == "-h") {
            return "Usage: vellum [--help | --version]\n"
                   "\n"
                   "Opens the " + facts.role + " signer window: it keeps your escrow identity on this device,\n"
                   "shows what each request from " + facts.origin + " asks for and signs only what you\n"
                   "approve. It never broadcasts a transaction, holds no funds and sends nothing by itself.\n"
                   "\n"
                   "  --help     print this text and exit\n"
                   "  --version  print the version, role, build commit and market origin and exit\n"
                   "\n"
                   "vellum-cli offers the same steps without a window (vellum-cli --help);\n"
                   "`vellum-cli practice` walks through a practice order that is not real money.\n";
        }
    }
    return std::nullopt;
}

}  // namespace qiv::host
