#include "review/review_figures.h"

#include "protocol/bech32.h"
#include "protocol/bitcoin_tx.h"
#include "protocol/encoding.h"
#include "protocol/errors.h"
#include "review/display_text.h"

namespace qiv::review::figures {
namespace {

constexpr Amount kSatsPerBtc = 100000000;
constexpr const char* kMissing = "Review figures: member missing.";
constexpr const char* kNegative = "Review figures: negative amount.";

const json::Value& at(const json::Value& object, std::initializer_list<std::string_view> path) {
    const json::Value* value = &object;
    for (const std::string_view key : path) {
        value = value->isObject() ? value->find(key) : nullptr;
        if (value == nullptr) throw FormatError(kMissing);
    }
    return *value;
}

Amount amountAt(const json::Value& object, std::initializer_list<std::string_view> path) {
    return order::sats(at(object, path));
}

FigureLine amountLine(const std::string& label, Amount sats) { return {label + ": " + satsAndBtc(sats)}; }

// The fee as a rate and a share of what is spent, and the warning beside a
// fee above a tenth of it.
void appendFeeRate(std::vector<FigureLine>& lines, Amount fee, std::uint64_t virtualSize, Amount spent,
                   const std::string& spentName) {
    lines.push_back({"Fee rate and share: " + feeRateText(fee, virtualSize, spent, spentName)});
    if (feeIsHigh(fee, spent))
        lines.push_back({"Warning: the network fee is more than a tenth of the " + spentName + "."});
}

// "4.5": numerator / denominator to one decimal place, halves rounded up.
std::string tenths(Amount numerator, Amount denominator) {
    const Amount value = (numerator * 20 + denominator) / (denominator * 2);
    return groupedSats(value / 10) + "." + amountText(value % 10);
}

// The fee per virtual byte and as a percentage of what is spent, as shown.
struct FeeRate {
    std::string perVirtualByte;
    std::string percentOfSpent;
};

FeeRate feeRate(Amount fee, std::uint64_t virtualSize, Amount spent) {
    if (virtualSize == 0 || spent <= 0) throw FormatError(kMissing);
    return {tenths(fee, static_cast<Amount>(virtualSize)), tenths(fee * 100, spent)};
}

json::Value feeRateValue(Amount fee, std::uint64_t virtualSize, Amount spent) {
    const FeeRate rate = feeRate(fee, virtualSize, spent);
    return json::Object{{"virtualSize", static_cast<std::int64_t>(virtualSize)},
                        {"satPerVbyte", rate.perVirtualByte},
                        {"percentOfSpent", rate.percentOfSpent},
                        {"aboveATenth", feeIsHigh(fee, spent)}};
}

json::Value satsValue(Amount sats) { return json::Value(amountText(sats)); }

json::Value linesValue(const std::vector<FigureLine>& lines) {
    json::Array texts;
    for (const FigureLine& line : lines) texts.emplace_back(line.text);
    return json::Value(std::move(texts));
}

std::size_t compactSizeBytes(std::size_t n) {
    return n < 0xfd ? 1 : n <= 0xffff ? 3 : n <= 0xffffffff ? 5 : 9;
}

btc::Transaction unsignedTransaction(const json::Value& hex, Bytes& bytes) {
    if (!hex.isString()) throw FormatError(kMissing);
    std::optional<Bytes> decoded = hexDecode(hex.asString());
    if (!decoded) throw FormatError(kMissing);
    bytes = std::move(*decoded);
    return btc::decodeTransaction(bytes);
}

// "a + b + c = total sats <what>", or, should the parts not make `expected`,
// "a + b + c = total sats, not the expected sats <what>".
FigureLine sumLine(const std::vector<Amount>& parts, Amount expected, const std::string& what) {
    std::string text;
    Amount total = 0;
    for (const Amount part : parts) {
        if (!text.empty()) text += " + ";
        text += groupedSats(part);
        total += part;
    }
    text += " = " + satsText(total);
    if (total != expected) text += ", not the " + satsText(expected);
    return {text + " " + what};
}

// The figures of a contract and of a withdrawal request, read once for the
// lines and for the JSON object.
struct ContractFigures {
    Amount price = 0;
    Amount reserve = 0;
    Amount deposit = 0;
};

ContractFigures readContract(const json::Value& contract) {
    return {amountAt(contract, {"sellerPriceSats"}), amountAt(contract, {"buyerFeeReserveSats"}),
            amountAt(contract, {"totalDepositSats"})};
}

struct WithdrawalFigures {
    std::string destination;
    Amount received = 0;
    Amount fee = 0;
    Amount spent = 0;
    std::uint64_t virtualSize = 0;
};

WithdrawalFigures readWithdrawal(const json::Value& request);

// The contract whose figures a contract or funding request shows.
const json::Value& contractOf(RequestKind kind, const json::Value& request) {
    return kind == RequestKind::contract ? at(request, {"contract"}) : at(request, {"bundle", "contract"});
}

}  // namespace

std::string groupedSats(Amount sats) {
    if (sats < 0) throw FormatError(kNegative);
    const std::string digits = amountText(sats);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

std::string satsText(Amount sats) { return groupedSats(sats) + (sats == 1 ? " sat" : " sats"); }

std::string satsAndBtc(Amount sats) {
    const std::string text = satsText(sats);
    const Amount whole = sats / kSatsPerBtc;
    std::string fraction = amountText(sats % kSatsPerBtc);
    fraction.insert(0, 8 - fraction.size(), '0');
    return text + " = " + groupedSats(whole) + "." + fraction + " BTC";
}

const char* satsUnit(std::string_view amountText) { return amountText == "1" ? "sat" : "sats"; }

std::optional<std::string> scriptAddress(std::string_view scriptHex) {
    const std::optional<Bytes> script = hexDecode(scriptHex);
    if (!script || script->size() < 2 || (*script)[0] != 0x00) return std::nullopt;
    const std::size_t length = (*script)[1];
    if ((length != 20 && length != 32) || script->size() != length + 2) return std::nullopt;
    // Only the lowercase form of the script names it; upper-case hex is another text.
    for (const char c : scriptHex) {
        if (c >= 'A' && c <= 'F') return std::nullopt;
    }
    return bech32::encodeMainnetV0(ByteView(script->data() + 2, length));
}

std::string inGroupsOfFour(std::string_view text) {
    std::string grouped;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i > 0 && i % 4 == 0) grouped += ' ';
        grouped += text[i];
    }
    return grouped;
}

Amount PayoutFigures::total() const {
    Amount sum = fee;
    for (const Output& output : outputs) sum += output.sats;
    return sum;
}

PayoutFigures readPayout(const json::Value& payoutRequest) {
    PayoutFigures figures;
    figures.deposit = amountAt(payoutRequest, {"deposit", "valueSats"});
    figures.fee = amountAt(payoutRequest, {"decision", "networkFeeSats"});
    const json::Value& disputed = at(payoutRequest, {"decision", "disputed"});
    if (!disputed.isBool()) throw FormatError(kMissing);
    figures.disputed = disputed.asBool();
    const json::Value& outputs = at(payoutRequest, {"transaction", "outputs"});
    if (!outputs.isArray()) throw FormatError(kMissing);
    figures.virtualSize = payoutVirtualSize(payoutRequest);
    for (const json::Value& entry : outputs.asArray()) {
        const json::Value& role = at(entry, {"role"});
        const json::Value& script = at(entry, {"scriptPubKey"});
        if (!role.isString() || !script.isString()) throw FormatError(kMissing);
        PayoutFigures::Output output{role.asString(), amountAt(entry, {"sats"}), script.asString(), {}};
        output.address = scriptAddress(output.script);
        figures.outputs.push_back(std::move(output));
    }
    return figures;
}

std::size_t largestMultisigWitness(std::size_t witnessScriptBytes) {
    constexpr std::size_t kLargestSignature = 1 + 73;  // its length, 72 DER bytes and the hash type
    return 1 + 1 + 2 * kLargestSignature + compactSizeBytes(witnessScriptBytes) + witnessScriptBytes;
}

std::uint64_t virtualSize(std::size_t unsignedBytes, std::size_t inputs, std::size_t witnessBytes) {
    const std::uint64_t weight = 4 * std::uint64_t{unsignedBytes} + 2 + std::uint64_t{inputs} * witnessBytes;
    return (weight + 3) / 4;
}

std::uint64_t payoutVirtualSize(const json::Value& payoutRequest) {
    Bytes bytes;
    const btc::Transaction tx = unsignedTransaction(at(payoutRequest, {"transaction", "unsignedHex"}), bytes);
    const json::Value& script = at(payoutRequest, {"authorization", "bundle", "contract", "witnessScript"});
    if (!script.isString()) throw FormatError(kMissing);
    return virtualSize(bytes.size(), tx.inputs.size(), largestMultisigWitness(script.asU16().size() / 2));
}

std::uint64_t withdrawalVirtualSize(const json::Value& withdrawalRequest) {
    Bytes bytes;
    const btc::Transaction tx = unsignedTransaction(at(withdrawalRequest, {"unsignedHex"}), bytes);
    return virtualSize(bytes.size(), tx.inputs.size(), kLargestKeyHashWitness);
}

namespace {

WithdrawalFigures readWithdrawal(const json::Value& request) {
    const json::Value& destination = at(request, {"destination"});
    if (!destination.isString()) throw FormatError(kMissing);
    return {destination.asString(), amountAt(request, {"outputSats"}), amountAt(request, {"feeSats"}),
            amountAt(request, {"parent", "valueSats"}), withdrawalVirtualSize(request)};
}

}  // namespace

std::string feeRateText(Amount fee, std::uint64_t virtualSize, Amount spent, const std::string& spentName) {
    const FeeRate rate = feeRate(fee, virtualSize, spent);
    return satsText(fee) + " (about " + rate.perVirtualByte + " sat/vB, " + rate.percentOfSpent +
           " % of the " + spentName + ")";
}

std::vector<FigureLine> payoutLines(const json::Value& payoutRequest) {
    const PayoutFigures figures = readPayout(payoutRequest);
    std::vector<FigureLine> lines;
    lines.push_back({figures.disputed ? "Decided by the market after a dispute."
                                      : "No dispute: the buyer released the payment."});
    lines.push_back(amountLine("Deposit", figures.deposit));
    std::vector<Amount> parts;
    for (const PayoutFigures::Output& output : figures.outputs) {
        const std::string to = output.address ? "at " + *output.address : "to the script " + output.script;
        lines.push_back({output.role + " receives " + satsAndBtc(output.sats) + " " + to});
        parts.push_back(output.sats);
    }
    lines.push_back(amountLine("Network fee", figures.fee));
    appendFeeRate(lines, figures.fee, figures.virtualSize, figures.deposit, "deposit");
    parts.push_back(figures.fee);
    lines.push_back(sumLine(parts, figures.deposit, "deposited"));
    return lines;
}

std::vector<FigureLine> contractLines(const json::Value& contract) {
    const ContractFigures figures = readContract(contract);
    return {amountLine("Item price", figures.price), amountLine("Buyer fee reserve", figures.reserve),
            amountLine("Exact deposit", figures.deposit),
            sumLine({figures.price, figures.reserve}, figures.deposit, "deposited")};
}

std::vector<FigureLine> withdrawalLines(const json::Value& withdrawalRequest) {
    const WithdrawalFigures figures = readWithdrawal(withdrawalRequest);
    std::vector<FigureLine> lines = {{"Receive address in groups of four:"},
                                     {inGroupsOfFour(figures.destination), true},
                                     amountLine("Receive amount", figures.received),
                                     amountLine("Network fee", figures.fee)};
    appendFeeRate(lines, figures.fee, figures.virtualSize, figures.spent, "spent output");
    lines.push_back(sumLine({figures.received, figures.fee}, figures.spent, "from the spent output"));
    return lines;
}

std::vector<FigureLine> requestLines(RequestKind kind, const json::Value& request) {
    switch (kind) {
        case RequestKind::contract:
        case RequestKind::funding:
            return contractLines(contractOf(kind, request));
        case RequestKind::payout:
            return payoutLines(request);
        case RequestKind::withdrawal:
            return withdrawalLines(request);
    }
    return {};
}

json::Value requestFigures(RequestKind kind, const json::Value& request) {
    json::Value figures;
    switch (kind) {
        case RequestKind::contract:
        case RequestKind::funding: {
            const ContractFigures contract = readContract(contractOf(kind, request));
            figures = json::Object{{"itemPriceSats", satsValue(contract.price)},
                                   {"buyerFeeReserveSats", satsValue(contract.reserve)},
                                   {"depositSats", satsValue(contract.deposit)},
                                   {"sumSats", satsValue(contract.price + contract.reserve)}};
            break;
        }
        case RequestKind::payout: {
            const PayoutFigures payout = readPayout(request);
            json::Array outputs;
            for (const PayoutFigures::Output& output : payout.outputs) {
                outputs.emplace_back(
                    json::Object{{"role", output.role},
                                 {"sats", satsValue(output.sats)},
                                 {"script", output.script},
                                 {"address", output.address ? json::Value(*output.address) : json::Value()}});
            }
            figures = json::Object{{"disputed", payout.disputed},
                                   {"depositSats", satsValue(payout.deposit)},
                                   {"outputs", std::move(outputs)},
                                   {"feeSats", satsValue(payout.fee)},
                                   {"sumSats", satsValue(payout.total())},
                                   {"feeRate", feeRateValue(payout.fee, payout.virtualSize, payout.deposit)}};
            break;
        }
        case RequestKind::withdrawal: {
            const WithdrawalFigures withdrawal = readWithdrawal(request);
            figures = json::Object{
                {"destination", withdrawal.destination},
                {"receiveSats", satsValue(withdrawal.received)},
                {"feeSats", satsValue(withdrawal.fee)},
                {"spentSats", satsValue(withdrawal.spent)},
                {"sumSats", satsValue(withdrawal.received + withdrawal.fee)},
                {"feeRate", feeRateValue(withdrawal.fee, withdrawal.virtualSize, withdrawal.spent)}};
            break;
        }
    }
    figures.set("lines", linesValue(requestLines(kind, request)));
    return figures;
}

std::optional<FiguredRequest> figuredRequest(const ProductionTransfer& transfer) {
    switch (transfer.kind()) {
        case TransferKind::contract:
            return FiguredRequest{RequestKind::contract, &transfer.request()};
        case TransferKind::funding:
            return FiguredRequest{RequestKind::funding, &transfer.request()};
        case TransferKind::spend:
            return FiguredRequest{RequestKind::payout, &transfer.request()};
        case TransferKind::withdrawal:
            return FiguredRequest{RequestKind::withdrawal, &at(transfer.request(), {"withdrawal"})};
        case TransferKind::connect:
        case TransferKind::resolution:
            break;
    }
    return std::nullopt;
}

std::vector<FigureLine> transferLines(const ProductionTransfer& transfer) {
    const std::optional<FiguredRequest> figured = figuredRequest(transfer);
    return figured ? requestLines(figured->kind, *figured->request) : std::vector<FigureLine>();
}

std::string linesText(const std::vector<FigureLine>& lines) {
    std::string text;
    for (const FigureLine& line : lines) text += displayText(line.text) + "\n";
    return text;
}

std::optional<ChallengeWindow> approvalWindow(const json::Value& request) {
    const json::Value* challenge = request.isObject() ? request.find("challenge") : nullptr;
    if (challenge == nullptr || !challenge->isObject()) return std::nullopt;
    return ProductionContractReview::readWindow(*challenge, kMissing);
}

std::string expiryLine(const ChallengeWindow& window, std::int64_t now) {
    if (expired(window, now)) return "This request expired.";
    const std::int64_t left = window.expiresAt - now;
    if (left >= 60000) return "This request expires in " + std::to_string(left / 60000) + " min.";
    return "This request expires in " + std::to_string(left / 1000) + " s.";
}

}  // namespace qiv::review::figures
