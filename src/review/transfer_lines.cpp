#include "review/transfer_lines.h"

#include "review/display_text.h"
#include "review/review_figures.h"

namespace qiv::review::transfer_text {
namespace {

const json::Value* member(const json::Value& object, std::initializer_list<std::string_view> path) {
    const json::Value* value = &object;
    for (const std::string_view key : path) {
        value = value->find(key);
        if (value == nullptr) return nullptr;
    }
    return value;
}

// Values as they stand in the JSON: a string's text, any other value as
// compact JSON, nothing for an absent member; with the display escapes
// (displayText) unless the form is raw.
struct Values {
    TextForm form;

    static std::string raw(const json::Value* value) {
        if (value == nullptr) return {};
        return value->isString() ? value->asString() : json::compact(*value);
    }
    std::string text(const json::Value* value) const {
        return form == TextForm::shown ? displayText(raw(value)) : raw(value);
    }
    // A text written by someone else, shown on one line.
    std::string oneLine(const json::Value* value) const {
        return form == TextForm::shown ? oneLineText(raw(value)) : raw(value);
    }
    // An amount and its unit: "50000 sats", "1 sat".
    std::string sats(const json::Value* value) const {
        return text(value) + " " + figures::satsUnit(raw(value));
    }
    std::string sats(const json::Value& object, std::initializer_list<std::string_view> path) const {
        return sats(member(object, path));
    }
};

}  // namespace

std::string reviewedStatus(const std::string& marketOrigin) {
    // A bare origin: scheme "://" host, and perhaps ":" port.
    const std::size_t start = marketOrigin.find("://");
    std::string host = start == std::string::npos ? marketOrigin : marketOrigin.substr(start + 3);
    const std::size_t colon = host.rfind(':');
    const std::size_t bracket = host.rfind(']');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) host.resize(colon);
    return "Compare the transfer code with your order on " + host +
           ". Then read the terms and amounts below.";
}

std::string shownTitle(const ProductionTransfer& transfer) { return oneLineText(transfer.title()); }

std::string shownTerms(const ProductionTransfer& transfer) { return paragraphText(transfer.terms()); }

bool titleAndTermsQuoted(const ProductionTransfer& transfer) { return transfer.kind() != TransferKind::connect; }

const char* consequenceLine(TransferKind kind) {
    switch (kind) {
        case TransferKind::withdrawal:
            return "This signature authorizes this exact withdrawal to the displayed wallet address.";
        case TransferKind::spend:
            return "Your signature can spend funds when combined with the other required signer.";
        case TransferKind::funding:
            return "This authorizes the deposit terms and permanent monitoring. It does not send payment.";
        case TransferKind::connect:
        case TransferKind::contract:
        case TransferKind::resolution:
            break;
    }
    return "This approval does not sign or send a payment.";
}

std::vector<std::string> detailLines(const ProductionTransfer& transfer, TextForm form) {
    std::vector<std::string> texts;
    for (DetailLine& line : labelledDetailLines(transfer, form)) texts.push_back(std::move(line.text));
    return texts;
}

std::vector<DetailLine> labelledDetailLines(const ProductionTransfer& transfer, TextForm form) {
    const Values values{form};
    std::vector<DetailLine> lines;
    const json::Value& request = transfer.request();
    const json::Value& contract = transfer.contract();
    switch (transfer.kind()) {
        case TransferKind::withdrawal: {
            const json::Value* withdrawal = request.find("withdrawal");
            if (withdrawal == nullptr) break;
            lines.push_back({"Receive address: " + values.text(withdrawal->find("destination"))});
            lines.push_back({"Receive amount: " + values.sats(*withdrawal, {"outputSats"})});
            lines.push_back({"Network fee: " + values.sats(*withdrawal, {"feeSats"})});
            lines.push_back(
                {"Compare the entire receive address with your QIV wallet. This signature authorizes a "
                 "withdrawal; the phone has not verified live confirmations."});
            break;
        }
        case TransferKind::contract:
        case TransferKind::funding:
        case TransferKind::spend:
            lines.push_back({"Item price: " + values.sats(contract, {"sellerPriceSats"})});
            lines.push_back({"Buyer fee reserve: " + values.sats(contract, {"buyerFeeReserveSats"})});
            if (transfer.kind() != TransferKind::spend) {
                lines.push_back({"Exact deposit: " + values.sats(contract, {"totalDepositSats"})});
                break;
            }
            lines.push_back({"Outcome: " + values.text(member(request, {"decision", "scenario"}))});
            lines.push_back({values.oneLine(member(request, {"decision", "reason"})), kReasonLabel});
            lines.push_back({"Network fee: " + values.sats(request, {"decision", "networkFeeSats"})});
            if (const json::Value* outputs = member(request, {"transaction", "outputs"});
                outputs != nullptr && outputs->isArray()) {
                for (const json::Value& output : outputs->asArray()) {
                    lines.push_back({values.text(output.find("role")) + " receives " +
                                     values.sats(output.find("sats")) + " to the agreed signer identity."});
                }
            }
            break;
        case TransferKind::connect:
        case TransferKind::resolution:
            break;
    }
    lines.push_back({consequenceLine(transfer.kind())});
    return lines;
}

}  // namespace qiv::review::transfer_text
