#include "support/payout_simulator.h"

#include <algorithm>
#include <stdexcept>

#include "protocol/crypto.h"
#include "protocol/encoding.h"
#include "protocol/escrow_scripts.h"

namespace qiv::test {

namespace {

void writeEntryPart(Bytes& out, const Bytes& part) {
    btc::writeCompactSize(out, part.size());
    append(out, part);
}

void writeRawMap(Bytes& out, const RawMap& map) {
    for (const auto& [key, value] : map) {
        writeEntryPart(out, key);
        writeEntryPart(out, value);
    }
    out.push_back(0x00);
}

SecretBytes labelKey(const std::string& label) {
    const crypto::Hash32 digest = crypto::sha256(toBytes(label));
    return SecretBytes(digest.data(), digest.size());
}

}  // namespace

Bytes RawPsbt::bytes() const {
    Bytes out = {0x70, 0x73, 0x62, 0x74, 0xff};
    writeRawMap(out, global);
    for (const RawMap& map : inputs) writeRawMap(out, map);
    for (const RawMap& map : outputs) writeRawMap(out, map);
    return out;
}

std::string RawPsbt::base64() const { return base64Encode(bytes()); }

Bytes unhex(const std::string& text) {
    const auto bytes = hexDecode(text);
    if (!bytes) throw std::invalid_argument("not hex: " + text);
    return *bytes;
}

EscrowKeys EscrowKeys::fromLabel(const std::string& label) {
    std::vector<std::pair<std::string, SecretBytes>> keys;
    for (int i = 0; i < 3; ++i) {
        SecretBytes key = labelKey(label + "-" + std::to_string(i));
        keys.emplace_back(hexEncode(crypto::publicKeyOf(key)), std::move(key));
    }
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    EscrowKeys out;
    for (std::size_t i = 0; i < 3; ++i) {
        out.publicKeys[i] = keys[i].first;
        out.privateKeys[i] = std::move(keys[i].second);
    }
    out.witnessScript = multisig(out.publicKeys);
    out.scriptPubKey = p2wshScriptHex(out.witnessScript);
    return out;
}

std::string EscrowKeys::multisig(const std::array<std::string, 3>& publicKeys) {
    std::string script = "52";
    for (const std::string& key : publicKeys) script += "21" + key;
    return script + "53ae";
}

btc::Transaction EscrowSpend::transaction() const {
    btc::Transaction tx;
    tx.version = version;
    btc::TxIn in;
    in.prevTxid = *btc::txidFromDisplayHex(fundingTxid);
    in.prevIndex = vout;
    in.sequence = sequence;
    tx.inputs.push_back(in);
    for (const Output& output : outputs) tx.outputs.push_back({output.sats, unhex(output.script)});
    tx.lockTime = lockTime;
    return tx;
}

Bytes EscrowSpend::unsignedTx() const { return btc::encodeTransaction(transaction(), false); }

Bytes EscrowSpend::witnessUtxo() const {
    Bytes out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(fundingSats >> (8 * i)));
    writeEntryPart(out, unhex(p2wshScriptHex(witnessScript)));
    return out;
}

RawPsbt EscrowSpend::psbt() const {
    RawPsbt psbt;
    psbt.global = {{{0x00}, unsignedTx()}};
    psbt.inputs = {
        {{{0x01}, witnessUtxo()}, {{0x03}, {0x21, 0x00, 0x00, 0x00}}, {{0x05}, unhex(witnessScript)}}};
    psbt.outputs.assign(outputs.size(), RawMap{});
    return psbt;
}

FundingMap EscrowSpend::fundingMap() const {
    return {{fundingTxid + ":" + std::to_string(vout), std::to_string(fundingSats)}};
}

EscrowSpend standardSpend(const EscrowKeys& keys) {
    EscrowSpend spend;
    spend.witnessScript = keys.witnessScript;
    spend.fundingTxid = "5e2bb2f1e7d1a3c4b5a69788796a5b4c3d2e1f0f1e2d3c4b5a69788796a5b4c3";
    spend.vout = 1;
    spend.fundingSats = 53000;
    spend.outputs = {{p2wpkhScriptHex(keys.publicKeys[0]), 2000},
                     {p2wpkhScriptHex(keys.publicKeys[1]), 50000}};
    return spend;
}

}  // namespace qiv::test
