// Integration tools for market developers who must reproduce the signer's
// hashes: build-info, canonical, digest, order-keys, sighash.
#include <charconv>
#include <ostream>

#include "cli/cli.h"
#include "protocol/bitcoin_tx.h"
#include "protocol/encoding.h"
#include "protocol/errors.h"
#include "protocol/escrow_scripts.h"
#include "protocol/json.h"
#include "protocol/production_order_keys.h"
#include "protocol/shared_order.h"
#include "protocol/unified_digest.h"

namespace qiv::cli {
namespace {

// Reads the JSON of FILE (or standard input); malformed JSON is a refusal.
json::Value readJson(const Arguments& args) {
    if (args.positional().size() > 1) throw UsageError("Give at most one FILE.");
    const std::string text =
        readInput(args.positional().empty() ? "" : args.positional()[0], kToolInputLimit);
    try {
        return json::parse(text);
    } catch (const FormatError& e) {
        throw Refusal(e.what());
    }
}

int buildInfo(Context& ctx) {
    const Arguments args(ctx.words, {}, {});
    if (!args.positional().empty()) throw UsageError("build-info takes no arguments.");
    const json::Value info(json::Object{{"role", ctx.settings.role},
                                        {"origin", ctx.settings.origin},
                                        {"marketKey", ctx.settings.marketKey},
                                        {"version", ctx.settings.version},
                                        {"commit", ctx.settings.commit}});
    ctx.out << json::compact(info) << '\n';
    return kOk;
}

// Members are sorted and white space is dropped: {"b": 1, "a": 2} becomes {"a":2,"b":1}. The final
// line feed is not part of the canonical text, so it must be left out when the output is hashed
// for comparison with digest.
int canonical(Context& ctx) {
    const Arguments args(ctx.words, {}, {});
    ctx.out << json::canonical(readJson(args)) << '\n';
    return kOk;
}

// Hashes the canonical text and not the input, so two files that differ only in member order or
// spacing give the same digest.
int digest(Context& ctx) {
    const Arguments args(ctx.words, {}, {});
    ctx.out << order::digest(readJson(args)) << '\n';
    return kOk;
}

// Works in three steps: find the contract, check its identity keys, then derive the order keys and
// from them the scripts. Nothing is written until all steps have succeeded.
int orderKeys(Context& ctx) {
    const Arguments args(ctx.words, {}, {});
    const json::Value document = readJson(args);
    const json::Value* contract = &document;
    // If "contract" is absent or not an object, the document itself is taken as the contract. The
    // pointer refers into document, which must outlive it.
    if (const json::Value* inner = document.find("contract"); inner != nullptr && inner->isObject()) {
        contract = inner;
    }
    if (!contract->isObject()) throw Refusal("The input is not a contract or a contract request.");
    try {
        const json::Value* keys = contract->find("keys");
        // Thrown as a FormatError so that the handler below turns it into a refusal, like a
        // failure of the checks that follow.
        if (keys == nullptr) throw FormatError(order::kContractMismatch);
        // Comes before the derivation, so derive only runs on a contract whose keys passed the
        // check.
        checkIdentityKeys(*keys);
        const json::Value derived = ProductionOrderKeys::derive(*contract);
        // Each value feeds the next: derived keys, witness script, then the P2WSH output script,
        // which is 0020 and the 32-byte SHA-256 of the witness script, 68 hexadecimal digits in
        // all. The payout scripts are the exception: they are built from the contract's own keys,
        // not from the derived ones.
        const std::string witnessScript = witnessScriptHex(derived);
        const json::Value result(json::Object{{"orderKeys", derived},
                                              {"witnessScript", witnessScript},
                                              {"scriptPubKey", p2wshScriptHex(witnessScript)},
                                              {"payoutScripts", payoutScripts(*keys)}});
        ctx.out << json::compact(result) << '\n';
    } catch (const FormatError& e) {
        throw Refusal(e.what());
    }
    return kOk;
}

// Returns the decoded bytes or fails with a usage error that names the option; name is given
// without its dashes.
Bytes hexArgument(const std::string& name, const std::string& text) {
    auto bytes = hexDecode(text);
    if (!bytes) throw UsageError("--" + name + " must be lowercase hexadecimal.");
    return *bytes;
}

// Accepts plain decimal only, up to and including max. "0" passes, "007" fails the leading-zero
// test, "12x" leaves end short of the text's end, and 18446744073709551616 overflows 64 bits and
// sets ec. from_chars takes no sign for an unsigned type, so "-1" and "+1" fail as well.
std::uint64_t numberArgument(const std::string& name, const std::string& text, std::uint64_t max) {
    std::uint64_t value = 0;
    const bool plain = !text.empty() && (text == "0" || text[0] != '0');
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (!plain || ec != std::errc() || end != text.data() + text.size() || value > max) {
        throw UsageError("--" + name + " must be a decimal number up to " + std::to_string(max) + ".");
    }
    return value;
}

// Parses all options before it decodes the transaction, so a malformed option is reported first.
// The counts can be checked only after decoding, when the number of inputs is known.
int sighash(Context& ctx) {
    const Arguments args(ctx.words, {"tx", "index", "script-code", "amount", "prevout-script"}, {});
    if (!args.positional().empty()) throw UsageError("sighash takes only options.");
    const Bytes txBytes = hexArgument("tx", args.required("tx"));
    // The limit is the largest 32-bit value, so the cast cannot cut anything off.
    const auto index =
        static_cast<std::uint32_t>(numberArgument("index", args.required("index"), 0xffffffffULL));
    const Bytes scriptCode = hexArgument("script-code", args.required("script-code"));
    std::vector<std::uint64_t> amounts;
    // The limit is 21000000 × 100000000, the whole bitcoin supply in satoshis. Entry i has to
    // belong to input i, so the order of the options matters.
    for (const std::string& a : args.all("amount"))
        amounts.push_back(numberArgument("amount", a, 2100000000000000ULL));
    std::vector<Bytes> scripts;
    for (const std::string& s : args.all("prevout-script"))
        scripts.push_back(hexArgument("prevout-script", s));

    btc::Transaction tx;
    try {
        tx = btc::decodeTransaction(txBytes);
    } catch (const FormatError& e) {
        throw Refusal(e.what());
    }
    // The index counts from 0: a transaction with 2 inputs allows 0 and 1, and one without inputs
    // allows none.
    if (index >= tx.inputs.size()) throw UsageError("--index must name an input of the transaction.");
    // Both lists are passed whole to escrowDigest, not just the entries of the chosen input. With
    // 3 inputs, 3 amounts and 3 scripts are needed whichever index is given.
    if (amounts.size() != tx.inputs.size() || scripts.size() != tx.inputs.size()) {
        throw UsageError("Give one --amount and one --prevout-script per input, in input order.");
    }
    ctx.out << hexEncode(escrowDigest(tx, index, scriptCode, amounts, scripts)) << '\n';
    return kOk;
}

// The braces fill name, summary, help text and function in this order; the first three are all
// strings, so a mix-up of them would compile.
const Registration buildInfoCommand(
    {"build-info", "print this build's role, origin, market key and version",
     "Usage: vellum-cli build-info\n\n"
     "Prints {\"role\":…,\"origin\":…,\"marketKey\":…,\"version\":…} of this build.\n",
     buildInfo});
const Registration canonicalCommand(
    {"canonical", "print the canonical text of a JSON value",
     "Usage: vellum-cli canonical [FILE]\n\n"
     "Prints the canonical text (keys sorted by UTF-16 code units at every depth,\n"
     "no white space) of the JSON in FILE, or standard input without FILE.\n",
     canonical});
const Registration digestCommand({"digest", "print the digest of a JSON value",
                                  "Usage: vellum-cli digest [FILE]\n\n"
                                  "Prints the SHA-256 of the UTF-8 canonical text of the JSON in FILE (or\n"
                                  "standard input) as 64 lowercase hexadecimal digits.\n",
                                  digest});
const Registration orderKeysCommand(
    {"order-keys", "derive the order keys and escrow scripts of a contract",
     "Usage: vellum-cli order-keys [FILE]\n\n"
     "FILE holds a contract object or a contract request (whose \"contract\" is used).\n"
     "Prints {\"orderKeys\":{\"buyer\":…,\"seller\":…,\"market\":…},\"witnessScript\":…,\n"
     "\"scriptPubKey\":…,\"payoutScripts\":{\"buyer\":…,\"seller\":…}} derived from its keys.\n",
     orderKeys});
const Registration sighashCommand(
    {"sighash", "compute the unified escrow digest of a transaction input",
     "Usage: vellum-cli sighash --tx HEX --index N --script-code HEX\n"
     "                          --amount SATS [--amount SATS …]\n"
     "                          --prevout-script HEX [--prevout-script HEX …]\n\n"
     "Prints the 32-byte unified escrow digest (hash type 0x21) of input N as 64\n"
     "hexadecimal digits. Give one --amount and one --prevout-script per input, in\n"
     "input order.\n",
     sighash});

}  // namespace
}  // namespace qiv::cli
