#include "cli/console.h"

namespace qiv::cli::console {

std::optional<SecretBytes> readLine(const std::function<bool(std::uint8_t&)>& next, std::size_t limit) {
    SecretBytes buffer(limit);
    std::size_t length = 0;
    bool any = false;
    std::uint8_t byte = 0;
    while (next(byte)) {
        any = true;
        if (byte == '\n') break;
        // Bytes past the limit are read but dropped, so a long line leaves no rest for the next
        // call.
        if (length < limit) buffer.secretData()[length++] = byte;
        wipe(&byte, 1);
    }
    wipe(&byte, 1);
    if (!any) return std::nullopt;
    if (length > 0 && buffer.secretData()[length - 1] == '\r') --length;
    return SecretBytes(buffer.secretData(), length);
}

std::size_t wholeSequencesLength(std::string_view utf8) {
    // The last lead byte (not 10xxxxxx) within the last four bytes.
    const std::size_t size = utf8.size();
    for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(utf8[size - back]);
        if ((byte & 0xC0) == 0x80) continue;
        const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return needed > back && byte >= 0xC0 && byte < 0xF8 ? size - back : size;
    }
    return size;
}

}  // namespace qiv::cli::console
