/*
 * Converts version 0 witness programs to lowercase mainnet addresses and back. Encoding regroups
 * the bytes into 5-bit values, puts the version in front and appends a checksum taken over the
 * expanded prefix and the values. Decoding checks the text, then the checksum, and only then
 * regroups the values into bytes; the first check that fails gives nullopt. The functions share no
 * state.
 */
#include "protocol/bech32.h"

namespace qiv::bech32 {

namespace {

// The human-readable part plus the separator '1', so it has to change together with kMainnetHrp.
constexpr std::string_view kMainnetPrefix = "bc1";
constexpr std::string_view kMainnetHrp = "bc";
constexpr std::size_t kMaxAddressLength = 90;
constexpr std::size_t kChecksumLength = 6;
constexpr std::uint8_t kWitnessVersion0 = 0;

bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

std::uint32_t polymod(const std::vector<std::uint8_t>& values) {
    // BIP 173: the generator of the BCH code.
    constexpr std::uint32_t kGenerator[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
    std::uint32_t chk = 1;
    for (const std::uint8_t value : values) {
        // chk holds 30 bits, six groups of five. top is the group about to be shifted out, and
        // each of its set bits folds in one generator word. Starting from 1, a first value of 3
        // gives top 0 and chk (1 << 5) ^ 3 = 35.
        const std::uint32_t top = chk >> 25;
        chk = ((chk & 0x1ffffff) << 5) ^ value;
        for (int i = 0; i < 5; ++i) {
            if ((top >> i) & 1) chk ^= kGenerator[i];
        }
    }
    return chk;
}

std::vector<std::uint8_t> expandHrp(std::string_view hrp) {
    std::vector<std::uint8_t> out;
    out.reserve(hrp.size() * 2 + 1);
    // For "bc" (98, 99) the result is 3, 3, 0, 2, 3.
    for (const char c : hrp) out.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) >> 5));
    out.push_back(0);
    for (const char c : hrp) out.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) & 31));
    return out;
}

std::optional<std::vector<std::uint8_t>> convertBits(const std::vector<std::uint8_t>& values, int from,
                                                     int to, bool pad) {
    std::uint32_t accumulator = 0;
    int bits = 0;
    const std::uint32_t mask = (1u << to) - 1;
    // At most to-1 bits wait from earlier rounds when from new ones arrive, so from+to-1 bits are
    // enough: 12 when going from 8 to 5. Dropping the older bits keeps the accumulator from
    // overflowing on long input.
    const std::uint32_t keep = (1u << (from + to - 1)) - 1;
    std::vector<std::uint8_t> out;
    for (const std::uint8_t value : values) {
        if (value >> from) return std::nullopt;
        accumulator = ((accumulator << from) | value) & keep;
        bits += from;
        while (bits >= to) {
            bits -= to;
            out.push_back(static_cast<std::uint8_t>((accumulator >> bits) & mask));
        }
    }
    // A 32-byte program has 256 bits: 51 full groups and one bit left, padded to a 52nd group. On
    // the way back those 260 bits give 32 bytes and four spare bits, which must be zero.
    if (pad) {
        if (bits > 0) out.push_back(static_cast<std::uint8_t>((accumulator << (to - bits)) & mask));
    } else if (bits >= from || ((accumulator << (to - bits)) & mask) != 0) {
        return std::nullopt;
    }
    return out;
}

std::string encode(std::string_view hrp, const std::vector<std::uint8_t>& values) {
    std::vector<std::uint8_t> checked = expandHrp(hrp);
    checked.insert(checked.end(), values.begin(), values.end());
    // Six zeros hold the checksum's place, so that polymod over the finished text comes out as
    // kBech32Constant.
    checked.insert(checked.end(), kChecksumLength, 0);
    const std::uint32_t mod = polymod(checked) ^ kBech32Constant;
    std::string out(hrp);
    out += '1';
    for (const std::uint8_t value : values) out += kCharset[value];
    for (std::size_t i = 0; i < kChecksumLength; ++i) out += kCharset[(mod >> (5 * (5 - i))) & 31];
    return out;
}

std::string encodeMainnetV0(ByteView program) {
    std::vector<std::uint8_t> values{kWitnessVersion0};
    // Dereferencing groups below is sound because a byte always fits in 8 bits and padding is on,
    // so convertBits has no case left that returns nullopt.
    const auto groups = convertBits(std::vector<std::uint8_t>(program.begin(), program.end()), 8, 5, true);
    values.insert(values.end(), groups->begin(), groups->end());
    return encode(kMainnetHrp, values);
}

std::optional<Bytes> decodeMainnetV0(std::string_view address) {
    for (const char c : address) {
        if (isAsciiUpper(c)) return std::nullopt;
    }
    if (address.substr(0, kMainnetPrefix.size()) != kMainnetPrefix) return std::nullopt;
    if (address.size() > kMaxAddressLength) return std::nullopt;

    std::vector<std::uint8_t> values;
    for (const char c : address.substr(kMainnetPrefix.size())) {
        const std::size_t position = kCharset.find(c);
        if (position == std::string_view::npos) return std::nullopt;
        values.push_back(static_cast<std::uint8_t>(position));
    }
    // Room for the version and six checksum values; with fewer, the range cut out for data below
    // would end before it starts.
    if (values.size() < 1 + kChecksumLength) return std::nullopt;
    if (values.front() != kWitnessVersion0) return std::nullopt;

    std::vector<std::uint8_t> checked = expandHrp(kMainnetHrp);
    checked.insert(checked.end(), values.begin(), values.end());
    if (polymod(checked) != kBech32Constant) return std::nullopt;

    const std::vector<std::uint8_t> data(values.begin() + 1, values.end() - kChecksumLength);
    const auto program = convertBits(data, 5, 8, false);
    if (!program || (program->size() != 20 && program->size() != 32)) return std::nullopt;
    return Bytes(program->begin(), program->end());
}

}  // namespace qiv::bech32
