#include "support/payout_simulator.h"

#include <algorithm>
#include <stdexcept>

#include "protocol/crypto.h"
#include "protocol/encoding.h"
#include "protocol/errors.h"
#include "protocol/escrow_scripts.h"

namespace qiv::sim {

namespace {

void writeSized(Bytes& out, const Bytes& part) {
    btc::writeCompactSize(out, part.size());
    append(out, part);
}

// Writes each pair as a sized key and a sized value. The closing zero byte ends the map: it reads
// as a key of length zero, which no real entry has.
void writeRawMap(Bytes& out, const RawMap& map) {
    for (const auto& [key, value] : map) {
        writeSized(out, key);
        writeSized(out, value);
    }
    out.push_back(0x00);
}

// Writes the lowest byte first: 53000 (0xcf08) with a count of 8 gives 08 cf and six zero bytes.
// Bytes of the value beyond the count are dropped.
void writeLe(Bytes& out, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

SecretBytes labelKey(const std::string& label) {
    const crypto::Hash32 digest = crypto::sha256(toBytes(label));
    return SecretBytes(digest.data(), digest.size());
}

std::string sha256Hex(ByteView bytes) { return hexEncode(crypto::sha256(bytes)); }

// Reads the text digit by digit, so "150" goes through 1, 15 and 150, and an empty text gives 0.
// The caller must pass decimal digits only and a number that fits an Amount.
Amount amountOf(const json::Value& text) {
    Amount value = 0;
    for (const char c : text.asString()) value = value * 10 + (c - '0');
    return value;
}

std::string decimal(Amount amount) { return amountText(amount); }

json::Value without(const json::Value& object, std::string_view key) {
    json::Value copy = object;
    copy.erase(key);
    return copy;
}

// Built on first use and then shared by later calls. The profile is copied out of the temporary
// contract within the same statement, so the returned reference stays valid.
const json::Value& mainnetProfile() {
    static const json::Value profile = at(OrderSimulator().contract(), "chainProfile");
    return profile;
}

}  // namespace

// Turns the outcome into text that a test can compare: the FormatError's message, or kAccepted
// when the call returns. Other exceptions pass through, so an unexpected failure isn't mistaken
// for a refusal.
std::string refusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const FormatError& e) {
        return e.what();
    }
    return kAccepted;
}

// ---- raw PSBTs and escrow spends ----

Bytes RawPsbt::bytes() const {
    // The PSBT magic, "psbt" followed by 0xff. The number of maps isn't written anywhere; a reader
    // takes it from the unsigned transaction, so a test can break the match by adding or removing
    // maps.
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

// Derives three keys from the label with the suffixes -0, -1 and -2, so the same label gives the
// same escrow every time.
EscrowKeys EscrowKeys::fromLabel(const std::string& label) {
    std::vector<std::pair<std::string, SecretBytes>> keys;
    for (int i = 0; i < 3; ++i) {
        SecretBytes key = labelKey(label + "-" + std::to_string(i));
        // The move is only a cast until the pair is constructed, so the public key is computed
        // while the private key is still in place.
        keys.emplace_back(hexEncode(crypto::publicKeyOf(key)), std::move(key));
    }
    // Sorts by public key while each private key travels with its own, so index i means the same
    // party in both arrays. The script is built from this order, and another order would give
    // another script hash.
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    EscrowKeys out;
    for (std::size_t i = 0; i < 3; ++i) {
        out.publicKeys[i] = keys[i].first;
        out.privateKeys[i] = std::move(keys[i].second);
    }
    out.witnessScript = multisig(out.publicKeys);
    // A P2WSH output: version 0, then a push of the 32-byte SHA-256 of the witness script, 34
    // bytes in all.
    out.scriptPubKey = "0020" + sha256Hex(unhex(out.witnessScript));
    return out;
}

// A 2-of-3 script: OP_2, three pushes of 33 bytes (0x21), OP_3 and OP_CHECKMULTISIG, which makes 1
// + 3 * 34 + 2 = 105 bytes. The keys are kept in the order given, so sorting is up to the caller.
std::string EscrowKeys::multisig(const std::array<std::string, 3>& publicKeys) {
    std::string script = "52";
    for (const std::string& key : publicKeys) script += "21" + key;
    return script + "53ae";
}

btc::Transaction EscrowSpend::transaction() const {
    btc::Transaction tx;
    tx.version = version;
    btc::TxIn in;
    // The result is dereferenced unchecked, so fundingTxid must be a valid txid in display form.
    in.prevTxid = *btc::txidFromDisplayHex(fundingTxid);
    in.prevIndex = vout;
    in.sequence = sequence;
    tx.inputs.push_back(in);
    for (const Output& output : outputs) tx.outputs.push_back({output.sats, unhex(output.script)});
    tx.lockTime = lockTime;
    return tx;
}

Bytes EscrowSpend::unsignedTx() const { return btc::encodeTransaction(transaction(), false); }

// The spent output as a transaction would hold it: 8 bytes of amount, a length byte and the
// 34-byte script, 43 bytes in all. The script is derived from witnessScript, so editing that
// member changes this output as well.
Bytes EscrowSpend::witnessUtxo() const {
    Bytes out;
    writeLe(out, fundingSats, 8);
    writeSized(out, unhex("0020" + sha256Hex(unhex(witnessScript))));
    return out;
}

RawPsbt EscrowSpend::psbt() const {
    RawPsbt psbt;
    // Key 0x00 of the global map holds the unsigned transaction; in the input map, 0x01 is the
    // spent output and 0x05 the witness script.
    psbt.global = {{{0x00}, unsignedTx()}};
    psbt.inputs = {
        {{{0x01}, witnessUtxo()}, {{0x03}, {0x21, 0x00, 0x00, 0x00}}, {{0x05}, unhex(witnessScript)}}};
    // One empty map per transaction output, because the format requires a map even where there is
    // nothing to say.
    psbt.outputs.assign(outputs.size(), RawMap{});
    return psbt;
}

FundingMap EscrowSpend::fundingMap() const {
    return {{fundingTxid + ":" + std::to_string(vout), std::to_string(fundingSats)}};
}

// Spends 53000 sats into outputs of 2000 and 50000, which leaves a network fee of 1000. The
// receivers are the first two keys in sorted order, not particular roles.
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

// Hashes twice with SHA-256 and reverses the bytes, because Bitcoin shows transaction ids in the
// opposite byte order to the one it serializes.
std::string displayHash256(ByteView bytes) {
    const crypto::Hash32 once = crypto::sha256(bytes);
    crypto::Hash32 twice = crypto::sha256(once);
    std::reverse(twice.begin(), twice.end());
    return hexEncode(twice);
}

// ---- payouts ----

Listing payoutListing() {
    Listing listing;
    listing.totalQiv = "0.0005";
    listing.sellerPriceSats = "50000";
    listing.buyerFeeReserveSats = "3000";
    return listing;
}

Decision Decision::release(std::string fee) {
    Decision d;
    d.networkFeeSats = std::move(fee);
    return d;
}

Decision Decision::disputedRelease(std::string fee) {
    Decision d = release(std::move(fee));
    d.disputed = true;
    d.reason = "Tracking shows delivery; the buyer's claim was rejected.";
    return d;
}

// Starts from disputedRelease so that the dispute flag stays set, which makes json() name the
// market as the deciding party.
Decision Decision::refund(std::string fee) {
    Decision d = disputedRelease(std::move(fee));
    d.scenario = "refund";
    d.reason = "The parcel was lost in transit; the buyer is refunded.";
    return d;
}

Decision Decision::splitRefund(std::string sellerAward, std::string fee) {
    Decision d = disputedRelease(std::move(fee));
    d.scenario = "split-refund";
    d.reason = "The notebook arrived damaged; the price is shared.";
    d.sellerAwardSats = std::move(sellerAward);
    return d;
}

json::Value Decision::json() const {
    return json::Object{
        {"scenario", scenario}, {"by", disputed ? "market" : "buyer"}, {"disputed", disputed},
        {"reason", reason},     {"networkFeeSats", networkFeeSats},    {"sellerAwardSats", sellerAwardSats}};
}

PayoutSimulator::PayoutSimulator(const OrderSimulator& order)
    : order_(order), documents_(order.documents()) {}

PayoutSimulator::PayoutSimulator(const OrderSimulator& order, const json::Value& contract)
    : order_(order), documents_(order.documents(contract)) {}

json::Value PayoutSimulator::authorization() const {
    json::Value authorization = json::Object{{"schema", "qiv-production-funding-authorization-v1"},
                                             {"bundle", documents_.bundle},
                                             {"terms", documents_.terms},
                                             {"proofs", documents_.fundingProofs},
                                             {"acceptedAt", documents_.fundingAcceptedAt},
                                             {"spendingAuthorized", false}};
    // The digest is taken before the member is added, so the hash doesn't cover itself.
    // sealPayoutRequest removes the member first to hash the same content.
    authorization.set("authorizationHash", digestOf(authorization));
    return authorization;
}

// Returns the buyer's amount, then the seller's; together they equal price + reserve - fee, so the
// buyer's side bears the fee. With a price of 50000, a reserve of 3000 and a fee of 1000, a
// release gives 2000 and 50000, a refund 52000 and 0, and a split awarding the seller 20000 gives
// 32000 and 20000.
std::pair<Amount, Amount> PayoutSimulator::amounts(const Decision& decision) const {
    const Amount price = amountOf(at(contract(), "sellerPriceSats"));
    const Amount reserve = amountOf(at(contract(), "buyerFeeReserveSats"));
    const Amount fee = amountOf(decision.networkFeeSats);
    Amount seller = price;
    if (decision.scenario == "refund") seller = 0;
    if (decision.scenario == "split-refund") seller = amountOf(decision.sellerAwardSats);
    return {price - seller + reserve - fee, seller};
}

std::string PayoutSimulator::payoutScript(const std::string& role) const {
    return at(contract(), "payoutScripts." + role).asString();
}

json::Value PayoutSimulator::expectedOutputs(const Decision& decision) const {
    const auto [buyer, seller] = amounts(decision);
    json::Array outputs;
    for (const auto& [role, sats] : {std::pair<std::string, Amount>{"buyer", buyer}, {"seller", seller}}) {
        // A party with nothing to receive gets no output, so positions can shift: the seller is
        // output 1 after the buyer, but output 0 when the buyer's share is zero.
        if (sats <= 0) continue;
        outputs.emplace_back(
            json::Object{{"role", role}, {"sats", decimal(sats)}, {"scriptPubKey", payoutScript(role)}});
    }
    return outputs;
}

PayoutPlan PayoutSimulator::plan(const Decision& decision) const {
    PayoutPlan plan;
    plan.decision = decision;
    plan.outputs = expectedOutputs(decision);
    plan.spend.witnessScript = at(contract(), "witnessScript").asString();
    plan.spend.fundingTxid = plan.depositTxid;
    plan.spend.vout = static_cast<std::uint32_t>(plan.depositVout.asInteger());
    plan.spend.fundingSats = static_cast<std::uint64_t>(amountOf(at(contract(), "totalDepositSats")));
    for (const json::Value& output : plan.outputs.asArray()) {
        plan.spend.outputs.push_back({at(output, "scriptPubKey").asString(),
                                      static_cast<std::uint64_t>(amountOf(at(output, "sats")))});
    }
    // Must come last, since it serializes the outputs collected above. A later change to
    // plan.spend reaches the request only if the PSBT is built again.
    plan.psbt = plan.spend.psbt();
    return plan;
}

json::Value PayoutSimulator::request(const PayoutPlan& plan) const {
    const json::Value deposit = json::Object{{"txid", plan.depositTxid},
                                             {"vout", plan.depositVout},
                                             {"fundingBlockHash", plan.fundingBlockHash},
                                             {"valueSats", at(contract(), "totalDepositSats")},
                                             {"scriptPubKey", at(contract(), "scriptPubKey")}};
    Bytes unsignedTx;
    // The transaction is taken from the PSBT rather than from plan.spend, so the hex, hash and
    // txid below follow a PSBT that a test has edited. Without a 0x00 entry it stays empty.
    for (const auto& [key, value] : plan.psbt.global) {
        if (key == Bytes{0x00}) unsignedTx = value;
    }
    const json::Value transaction = json::Object{{"unsignedHex", hexEncode(unsignedTx)},
                                                 {"transactionHash", sha256Hex(unsignedTx)},
                                                 {"txid", displayHash256(unsignedTx)},
                                                 {"outputs", plan.outputs},
                                                 {"psbt", plan.psbt.base64()}};
    json::Value request = json::Object{{"schema", "qiv-production-spend-request-v1"},
                                       {"authorization", authorization()},
                                       {"deposit", deposit},
                                       {"decision", plan.decision.json()},
                                       {"transaction", transaction}};
    request.set("requestHash", digestOf(request));
    return request;
}

// The authorization is sealed first because the request hash covers it; the other way round, the
// request hash would be stale at once. The transaction's own hashes and the signatures inside are
// left as they are.
void sealPayoutRequest(json::Value& request) {
    json::Value& authorization = at(request, "authorization");
    put(authorization, "authorizationHash", digestOf(without(authorization, "authorizationHash")));
    put(request, "requestHash", digestOf(without(request, "requestHash")));
}

// ---- withdrawals ----

Bytes withdrawalTransaction(const std::string& parentTxid, std::uint32_t vout, std::uint64_t sats,
                            const std::string& destinationScript) {
    Bytes id = unhex(parentTxid);
    std::reverse(id.begin(), id.end());
    const Bytes script = unhex(destinationScript);
    // Version 2 in little-endian form, then an input count of one.
    Bytes tx = {0x02, 0x00, 0x00, 0x00, 0x01};
    append(tx, id);
    writeLe(tx, vout, 4);
    // An empty input script, the sequence 0xfffffffe and an output count of one.
    tx.insert(tx.end(), {0x00, 0xfe, 0xff, 0xff, 0xff, 0x01});
    writeLe(tx, sats, 8);
    // The length is written as a single byte, so the script must be shorter than 253 bytes, where
    // the compact size format changes to a longer form.
    tx.push_back(static_cast<std::uint8_t>(script.size()));
    append(tx, script);
    tx.insert(tx.end(), {0x00, 0x00, 0x00, 0x00});
    return tx;
}

json::Value withdrawalRequest(const WithdrawalPlan& plan) {
    const btc::Transaction parent = btc::decodeTransaction(plan.parent);
    const std::string parentTxid = displayHash256(btc::encodeTransaction(parent, false));
    const std::string sourceScript = "0014" + hexEncode(crypto::hash160(unhex(plan.publicKey)));
    const std::size_t index = plan.vout.isInteger() ? static_cast<std::size_t>(plan.vout.asInteger()) : 0;
    const Amount value = index < parent.outputs.size() ? Amount(parent.outputs[index].amount) : 0;
    const Amount received = value - amountOf(plan.feeSats);
    const Bytes unsignedTx =
        withdrawalTransaction(parentTxid, static_cast<std::uint32_t>(index),
                              static_cast<std::uint64_t>(received), plan.destinationScript);
    json::Value request = json::Object{
        {"schema", "qiv-production-withdrawal-request-v1"},
        {"chainProfile", mainnetProfile()},
        {"origin", plan.origin},
        {"role", plan.role},
        {"publicKey", plan.publicKey},
        {"parentHex", hexEncode(plan.parent)},
        {"vout", plan.vout},
        {"parent",
         json::Object{{"txid", parentTxid}, {"valueSats", decimal(value)}, {"scriptPubKey", sourceScript}}},
        {"destination", plan.destination},
        {"feeSats", plan.feeSats},
        {"outputSats", decimal(received)},
        {"unsignedHex", hexEncode(unsignedTx)}};
    request.set("requestHash", digestOf(request));
    return request;
}

void sealWithdrawalRequest(json::Value& request) {
    put(request, "requestHash", digestOf(without(request, "requestHash")));
}

// Builds a parent whose output number vout pays the key, with outputs of 777 sats to the stranger
// before it: for vout 2 the amounts are 777, 777 and sats.
Bytes parentPaying(const std::string& publicKey, std::uint64_t sats, std::uint32_t vout, bool witness) {
    btc::Transaction tx;
    tx.version = 2;
    btc::TxIn in;
    in.prevTxid = *btc::txidFromDisplayHex(std::string(64, 'c'));
    in.sequence = 0xfffffffe;
    // Two items, the shape of a P2WPKH witness. The first is just 72 equal bytes and not a real
    // signature, so the parent can be decoded but wouldn't pass script checks.
    if (witness) in.witness = {Bytes(72, 0x30), unhex(publicKey)};
    tx.inputs.push_back(in);
    const std::string stranger = testParty("stranger").publicKey;
    for (std::uint32_t i = 0; i <= vout; ++i) {
        const std::string& owner = i == vout ? publicKey : stranger;
        tx.outputs.push_back(
            {i == vout ? sats : 777, unhex("0014" + hexEncode(crypto::hash160(unhex(owner))))});
    }
    return btc::encodeTransaction(tx, witness);
}

SellerRelease sellerRelease(const SecretBytes& sellerKey, const std::string& sellerPublicKey,
                            const std::string& destination, const std::string& destinationScript) {
    OrderSimulator order(kDefaultTime, payoutListing());
    // Must happen before the PayoutSimulator is created, because its constructor builds and signs
    // the documents with the parties set at that time.
    order.setParty("seller", sellerKey);
    SellerRelease release;
    release.payouts = std::make_unique<PayoutSimulator>(order);
    const PayoutPlan plan = release.payouts->plan(Decision::release());
    release.payout = release.payouts->request(plan);
    release.payoutHash = at(release.payout, "requestHash").asString();
    release.contractHash = at(release.payouts->contract(), "contractHash").asString();
    release.termsHash = at(release.payouts->documents().terms, "fundingTermsHash").asString();

    WithdrawalPlan withdrawal;
    withdrawal.publicKey = sellerPublicKey;
    // The withdrawal spends the payout before it is signed. This works because witness signatures
    // don't change a txid.
    withdrawal.parent = plan.spend.unsignedTx();
    // The seller's output is number 1 only while the buyer also receives something, which here
    // means a network fee below the 3000 sats of reserve.
    withdrawal.vout = 1;
    withdrawal.destination = destination;
    withdrawal.destinationScript = destinationScript;
    release.withdrawal = withdrawalRequest(withdrawal);
    release.withdrawalHash = at(release.withdrawal, "requestHash").asString();
    return release;
}

}  // namespace qiv::sim
