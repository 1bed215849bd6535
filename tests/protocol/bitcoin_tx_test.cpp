/*
 * Checks the transaction codec in both directions: bytes decode to a transaction and encode back
 * to the same bytes, with and without witness data. Further tests cover the id and its reversed
 * display form, the variable-length integers and the refusal of malformed input. Refusals are
 * expected as FormatError, or as an empty result for display ids.
 */
#include "protocol/bitcoin_tx.h"

#include <gtest/gtest.h>

#include "protocol/encoding.h"
#include "protocol/errors.h"
#include "support/vectors.h"

namespace qiv::btc {
namespace {

// The decoded result is dereferenced unchecked, so pass well-formed hex.
Bytes unhex(std::string_view text) { return *hexDecode(text); }

// Every BIP 143 example transaction, unsigned (legacy layout) and signed
// (witness layout), decodes and re-encodes to exactly its bytes.
TEST(BitcoinTx, Bip143ExamplesRoundTrip) {
    const json::Value vectors = test::loadVectors("bip143_sighash.json");
    int seen = 0;
    for (const json::Value& set : vectors.find("sets")->asArray()) {
        for (const json::Value& example : set.find("examples")->asArray()) {
            for (const char* field : {"unsignedTx", "signedTx"}) {
                const json::Value* hex = example.find(field);
                // An example may lack one of the two transactions, which is skipped and not
                // counted.
                if (hex == nullptr || !hex->isString()) continue;
                const Bytes bytes = unhex(hex->asString());
                const Transaction tx = decodeTransaction(bytes);
                EXPECT_EQ(encodeTransaction(tx), bytes) << example.find("name")->asString() << " " << field;
                ++seen;
            }
        }
    }
    // Without this count the test would pass even if every field had been skipped.
    EXPECT_GE(seen, 10);
}

TEST(BitcoinTx, TxidIsOverTheLegacyLayout) {
    const Bytes unsignedTx = unhex(
        "0100000002fff7f7881a8099afa6940d42d1e7f6362bec38171ea3edf433541db4e4ad969f0000000000eeffffffef51e1b8"
        "04cc89d182d279655c3aa89e815b1b309fe287d9b2b55d57b90ec68a0100000000ffffffff02202cb206000000001976a914"
        "8280b37df378db99f66f85c95a783a76ac7a6d5988ac9093510d000000001976a9143bde42dbee7e4dbe6a21b2d50ce2f016"
        "7faa815988ac11000000");
    Transaction tx = decodeTransaction(unsignedTx);
    // Double SHA-256 of the bytes, reversed for display (computed independently).
    EXPECT_EQ(txidHex(tx), "3335ffae0df20c5407e8de12b49405c8e912371f00fe4132bfaf95ad49c40243");
    // Adding witness data changes the serialisation but not the id.
    tx.inputs[1].witness = {Bytes{0x01, 0x02}, Bytes(33, 0x02)};
    EXPECT_NE(encodeTransaction(tx), unsignedTx);
    // Passing false leaves the witness out, which gives back the original bytes that the id is
    // computed from.
    EXPECT_EQ(encodeTransaction(tx, false), unsignedTx);
    EXPECT_EQ(txidHex(tx), "3335ffae0df20c5407e8de12b49405c8e912371f00fe4132bfaf95ad49c40243");
    const Transaction again = decodeTransaction(encodeTransaction(tx));
    EXPECT_TRUE(again.hasWitness());
    EXPECT_EQ(txid(again), txid(tx));
}

TEST(BitcoinTx, DisplayHexIsReversedWireOrder) {
    const std::string display = "3335ffae0df20c5407e8de12b49405c8e912371f00fe4132bfaf95ad49c40243";
    const auto wire = txidFromDisplayHex(display);
    ASSERT_TRUE(wire);
    // The display text ends in 43 and begins with 33, so these bytes come first and last in wire
    // order.
    EXPECT_EQ((*wire)[0], 0x43);
    EXPECT_EQ((*wire)[31], 0x33);
    EXPECT_EQ(txidToDisplayHex(*wire), display);
    // Upper-case digits are refused, and so is a text of 62 digits, which would be 31 bytes.
    EXPECT_FALSE(txidFromDisplayHex("3335FFAE0DF20C5407E8DE12B49405C8E912371F00FE4132BFAF95AD49C40243"));
    EXPECT_FALSE(txidFromDisplayHex(display.substr(2)));
}

TEST(BitcoinTx, CompactSizeCanonicalForms) {
    struct Case {
        std::string hex;
        bool ok;
        std::uint64_t value;
    };
    // Values below 0xfd take one byte, and the prefixes fd, fe and ff announce 2, 4 or 8
    // little-endian bytes. A value must use its shortest form: fdfd00 is 0xfd and valid, while
    // fdfc00 is 0xfc, which fits in one byte, and is refused.
    const Case cases[] = {
        {"fc", true, 0xfc},
        {"fdfd00", true, 0xfd},
        {"fdfc00", false, 0},
        {"fdffff", true, 0xffff},
        {"feffff0000", false, 0},
        {"fe00000100", true, 0x10000},
        {"ff0000000001000000", true, 0x100000000ULL},
        {"ffffffffff00000000", false, 0},
        {"fd00", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        const Bytes bytes = unhex(c.hex);
        Reader reader(bytes);
        if (c.ok) {
            EXPECT_EQ(reader.compactSize(), c.value) << c.hex;
            Bytes written;
            // Writing the value back must give the same bytes, so reader and writer agree on the
            // shortest form.
            writeCompactSize(written, c.value);
            EXPECT_EQ(written, bytes) << c.hex;
        } else {
            EXPECT_THROW(reader.compactSize(), FormatError) << c.hex;
        }
    }
}

TEST(BitcoinTx, MalformedTransactionsAreRefused) {
    // One input with an empty script and one output of 0x0222, that is 546, with a 22-byte script
    // (0x16). The cases below are cut from this text by digit position, so a change of layout here
    // shifts them.
    const std::string good = "0200000001" + std::string(64, 'a') + "01000000" + "00" + "fdffffff" + "01" +
                             "2202000000000000" + "160014" + std::string(40, 'b') + "00000000";
    ASSERT_NO_THROW(decodeTransaction(unhex(good)));
    // Dropping 8 digits at the front and 8 at the end removes version and lock time, which are put
    // back around the marker bytes and a witness of one item, the single byte ab.
    const std::string witness =
        "02000000"
        "0001" +
        good.substr(8, good.size() - 16) +
        "01"
        "01"
        "ab" +
        "00000000";
    ASSERT_NO_THROW(decodeTransaction(unhex(witness)));

    // Each entry breaks one rule. In the last, the 92 digits before the output count are 8 for
    // version, 2 for input count, 64 for the id, 8 for index, 2 for script length and 8 for
    // sequence. The count 01 then becomes fd0100, the same value in a longer form. The overlong
    // script claims 0x1000 bytes, 4096, with none following.
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"empty", ""},
        {"trailing byte", good + "00"},
        {"truncated", good.substr(0, good.size() - 2)},
        {"no inputs",
         "0200000000"
         "00"
         "00000000"},
        {"witness flag 02",
         "02000000"
         "0002" +
             good.substr(8)},
        {"witness layout without witness",
         "02000000"
         "0001" +
             good.substr(8, good.size() - 16) + "00" + "00000000"},
        {"huge input count",
         "02000000"
         "ffffffffffffffffff"},
        {"script longer than data", "0200000001" + std::string(64, 'a') + "01000000" + "fd0010"},
        {"non-canonical output count", good.substr(0, 92) + "fd0100" + good.substr(94)},
    };
    for (const auto& [name, hex] : bad) {
        EXPECT_THROW(decodeTransaction(unhex(hex)), FormatError) << name;
    }
}

}  // namespace
}  // namespace qiv::btc
