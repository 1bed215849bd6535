/*
 * Assembles one line of secret bytes from a byte source that the caller supplies as a function.
 */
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

}  // namespace qiv::cli::console
