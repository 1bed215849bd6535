#include "transfer/production_transfer.h"

#include <utility>

#include "identity/production_session.h"
#include "protocol/encoding.h"
#include "protocol/errors.h"
#include "protocol/production_contract.h"
#include "protocol/production_funding.h"
#include "protocol/production_spend.h"
#include "protocol/production_withdrawal.h"

namespace qiv {
namespace {

using Transfer = ProductionTransfer;
using Path = std::initializer_list<std::string_view>;

constexpr std::size_t kUuidLength = 36;

void require(bool ok, const char* message) {
    if (!ok) throw FormatError(message);
}

// The object at a path of member names below `root` (root itself for an
// empty path); kNotAnObject when a step is missing or not an object.
const json::Value& objectAt(const json::Value& root, Path path) {
    // The result points into `root`, so it is valid only while that value lives and is not moved
    // from. The root is tested first, so an empty path also guarantees an object.
    const json::Value* value = &root;
    require(value->isObject(), Transfer::kNotAnObject);
    for (const std::string_view key : path) {
        value = value->find(key);
        require(value != nullptr && value->isObject(), Transfer::kNotAnObject);
    }
    return *value;
}

// The string member `key` of an object; kNotAString when it is missing or
// not a string.
std::string textOf(const json::Value& object, std::string_view key) {
    const json::Value* value = object.find(key);
    require(value != nullptr && value->isString(), Transfer::kNotAString);
    return value->asString();
}

// A member's text: the string itself, "" when absent.
std::string memberText(const json::Value& object, Path path) {
    // Lenient where textOf is strict: a missing step or a value that is not a string gives an
    // empty text rather than a failure.
    const json::Value* value = &object;
    for (const std::string_view key : path) {
        value = value->find(key);
        if (value == nullptr) return {};
    }
    return value->isString() ? value->asString() : std::string();
}

bool isLowerHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); }

// "^[a-f0-9]{8}(?:-[a-f0-9]{4}){3}-[a-f0-9]{12}$"
bool isUuid(const json::Value* value) {
    if (value == nullptr || !value->isString() || value->asU16().size() != kUuidLength) return false;
    const std::u16string& text = value->asU16();
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Each dash follows its group: 8, then 8+1+4 = 13, then 18 and 23. Upper-case hex digits
        // fail, as isLowerHex takes only a to f.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != u'-' : !isLowerHex(text[i])) return false;
    }
    return true;
}

bool isParticipant(const std::string& role) { return role == "buyer" || role == "seller"; }

bool isStringMember(const json::Value& object, std::string_view key, std::string_view expected) {
    const json::Value* value = object.find(key);
    return value != nullptr && value->isString(expected);
}

// A row tells parse where a kind keeps its contract and terms hash. Path only views its array; the
// aggregate initialization of kKinds gives those arrays the table's lifetime, which a constructor
// taking Paths would not.
struct KindEntry {
    TransferKind kind;
    const char* schema;
    Path contract;  // below the request; an empty object stands in when `hasContract` is false
    bool hasContract;
    Path termsParent;  // the object holding "fundingTermsHash"; none when empty
};

// The kind table, in the order the inner schema is matched.
const KindEntry kKinds[] = {
    {TransferKind::connect, Transfer::kConnectSchema, {}, false, {}},
    {TransferKind::contract, Transfer::kContractSchema, {"contract"}, true, {}},
    {TransferKind::funding, Transfer::kFundingSchema, {"bundle", "contract"}, true, {"terms"}},
    {TransferKind::resolution,
     Transfer::kResolutionSchema,
     {"payoutRequest", "authorization", "bundle", "contract"},
     true,
     {"payoutRequest", "authorization", "terms"}},
    {TransferKind::withdrawal,
     Transfer::kWithdrawalSchema,
     {"payoutRequest", "authorization", "bundle", "contract"},
     true,
     {"payoutRequest", "authorization", "terms"}},
    {TransferKind::spend,
     Transfer::kSpendSchema,
     {"authorization", "bundle", "contract"},
     true,
     {"authorization", "terms"}},
};

}  // namespace

const char* transferKindName(TransferKind kind) {
    switch (kind) {
        case TransferKind::connect:
            return "connect";
        case TransferKind::contract:
            return "contract";
        case TransferKind::funding:
            return "funding";
        case TransferKind::resolution:
            return "resolution";
        case TransferKind::withdrawal:
            return "withdrawal";
        case TransferKind::spend:
            return "spend";
    }
    return "";
}

// code_ and encoded_ are computed from envelope_, so the class has to declare envelope_ before
// them: members are initialized in declaration order. request() dereferences the "request" member
// without a test, so the envelope must have been checked first, as parse does.
ProductionTransfer::ProductionTransfer(json::Value envelope, TransferKind kind, json::Value contract,
                                       std::optional<std::string> fundingTermsHash, std::string role)
    : envelope_(std::move(envelope)),
      kind_(kind),
      contract_(std::move(contract)),
      fundingTermsHash_(std::move(fundingTermsHash)),
      role_(std::move(role)),
      code_(codeOf(envelope_)),
      encoded_(json::compactKeepingKinds(request())) {}

ProductionTransfer ProductionTransfer::parse(std::string_view text, const ProductionIdentitySession& session,
                                             std::int64_t nowMs) {
    const BuildSettings& settings = session.settings();
    // 1. Size, before any JSON is read.
    require(utf16Units(text) <= kMaxEnvelopeUnits, kTooLarge);
    // 2. A JSON object.
    json::Value envelope = json::parse(text);
    require(envelope.isObject(), kNotAnObject);
    // 3. Exactly the envelope keys.
    ProductionContractReview::exact(envelope, {"schema", "origin", "role", "request"});
    // 4. This market, this role, an unlocked identity.
    require(isStringMember(envelope, "schema", kEnvelopeSchema) &&
                isStringMember(envelope, "origin", settings.origin) &&
                isStringMember(envelope, "role", settings.role) && session.publicKey().has_value(),
            kWrongOriginOrSigner);
    // 5. The kind.
    const json::Value& request = objectAt(envelope, {"request"});
    const json::Value* schema = request.find("schema");
    const KindEntry* entry = nullptr;
    for (const KindEntry& candidate : kKinds) {
        if (schema != nullptr && schema->isString(candidate.schema)) {
            entry = &candidate;
            break;
        }
    }
    require(entry != nullptr, kUnsupported);
    // 6. The contract and the funding terms hash of the kind.
    json::Value contract =
        entry->hasContract ? objectAt(request, entry->contract) : json::Value(json::Object{});
    std::optional<std::string> termsHash;
    if (entry->termsParent.size() > 0)
        termsHash = textOf(objectAt(request, entry->termsParent), "fundingTermsHash");
    // 7. Validated before it is handed out.
    ProductionTransfer transfer(std::move(envelope), entry->kind, std::move(contract), std::move(termsHash),
                                settings.role);
    transfer.validate(session, nowMs);
    return transfer;
}

// Run by parse and once more by approve, because the session can change and time passes between
// the two.
void ProductionTransfer::validate(const ProductionIdentitySession& session, std::int64_t nowMs) const {
    const BuildSettings& settings = session.settings();
    const std::optional<std::string> publicKey = session.publicKey();
    require(isStringMember(envelope_, "origin", settings.origin) &&
                isStringMember(envelope_, "role", settings.role) && publicKey.has_value(),
            kSignerChanged);

    switch (kind_) {
        case TransferKind::connect:
            validateConnect(settings);
            return;
        case TransferKind::withdrawal:
            validateWithdrawal(settings, *publicKey);
            return;
        case TransferKind::contract:
            // The review reads encoded_, the compact form of the inner request, not the text parse
            // received. nowMs goes to the contract and funding reviews only; the other kinds are
            // checked without a time.
            ProductionContractReview::parse(encoded_, contractHash(), settings.marketKey, nowMs, *publicKey,
                                            settings.role, settings.origin);
            return;
        case TransferKind::funding:
            ProductionFundingReview::parse(encoded_, contractHash(), termsHash(), settings.marketKey, nowMs,
                                           *publicKey, settings.role, settings.origin);
            return;
        case TransferKind::resolution:
            // Called for its exception alone: a resolution request without a text contractHash
            // fails with kNotAString, others with kMediatorRequired.
            contractHash();
            throw FormatError(kMediatorRequired);
        case TransferKind::spend:
            ProductionSpendReview::parse(encoded_, contractHash(), termsHash(), settings.marketKey,
                                         textOf(request(), "requestHash"), *publicKey, settings.role,
                                         settings.origin);
            return;
    }
}

void ProductionTransfer::validateConnect(const BuildSettings& settings) const {
    const json::Value& connect = request();
    // The name of the id member depends on the build's role, so the set of keys accepted below
    // does too.
    const std::string idKey = roleKey(settings.role, "Id");
    // Must come before the test below, which dereferences expectedPreflightHash without a null
    // check. approve relies on it as well.
    ProductionContractReview::exact(connect,
                                    {"schema", "origin", "role", "orderId", "expectedPreflightHash", idKey});
    require(isStringMember(connect, "origin", settings.origin) &&
                isStringMember(connect, "role", settings.role) && isParticipant(settings.role) &&
                isUuid(connect.find("orderId")) && order::isHash(*connect.find("expectedPreflightHash")) &&
                isUuid(connect.find(idKey)),
            kInvalidConnection);
}

void ProductionTransfer::validateWithdrawal(const BuildSettings& settings,
                                            const std::string& publicKey) const {
    const json::Value& wrapper = request();
    // 1. to 3. The wrapper.
    ProductionContractReview::exact(wrapper, {"schema", "payoutRequest", "withdrawal"});
    require(isParticipant(settings.role), kParticipantRequired);
    const json::Value& payout = objectAt(wrapper, {"payoutRequest"});
    const json::Value& withdrawal = objectAt(wrapper, {"withdrawal"});

    // 4. The order names this identity for the build's role.
    const json::Value& keys = objectAt(contract_, {"keys"});
    // For this kind contract_ was copied from below payoutRequest, so these are the keys of the
    // order being paid out. The session's key has to stand under the build's role even when the
    // market signed the payout.
    require(isStringMember(keys, settings.role, publicKey), kParticipantKeyChanged);

    // 5. The payout, checked against the role that signed it: the market
    // decides disputes, otherwise the user's own role signed.
    const json::Value* disputed =
        payout.find("decision") ? payout.find("decision")->find("disputed") : nullptr;
    // Only a boolean true counts as disputed; a missing decision or another type means the build's
    // role. With role "seller" and disputed true, the payout is checked against the "market" key
    // and role, otherwise against those of "seller".
    const std::string signingRole =
        disputed != nullptr && disputed->isBool() && disputed->asBool() ? "market" : settings.role;
    ProductionSpendReview::parse(json::compactKeepingKinds(payout), contractHash(), termsHash(),
                                 settings.marketKey, textOf(payout, "requestHash"), textOf(keys, signingRole),
                                 signingRole, settings.origin);

    // 6. The withdrawal spends exactly that payout.
    const json::Value& transaction = objectAt(payout, {"transaction"});
    const json::Value* parentHex = withdrawal.find("parentHex");
    const json::Value* parent = withdrawal.find("parent");
    const json::Value* parentTxid = parent != nullptr ? parent->find("txid") : nullptr;
    // Both the raw transaction and its txid must agree, which ties the withdrawal's parent to the
    // payout that was just checked. A match of one alone, or a missing member, is refused.
    require(parentHex != nullptr && transaction.find("unsignedHex") != nullptr &&
                *parentHex == *transaction.find("unsignedHex") && parentTxid != nullptr &&
                transaction.find("txid") != nullptr && *parentTxid == *transaction.find("txid"),
            kPayoutChanged);

    // 7. The withdrawal itself, with its own destination, hash and fee as ceiling.
    ProductionWithdrawalReview::parse(json::compactKeepingKinds(withdrawal),
                                      textOf(withdrawal, "destination"), textOf(withdrawal, "requestHash"),
                                      textOf(withdrawal, "feeSats"), publicKey, settings.role,
                                      settings.origin);
}

json::Value ProductionTransfer::approve(const ProductionIdentitySession& session, std::int64_t nowMs) const {
    validate(session, nowMs);
    // The session's signing methods take a confirmation, and calling approve counts as giving it.
    // The caller has to have the user's consent before the call, since nothing here asks for it.
    constexpr bool kConfirmed = true;
    switch (kind_) {
        case TransferKind::withdrawal: {
            const json::Value& withdrawal = objectAt(request(), {"withdrawal"});
            json::Value result = session.signWithdrawal(
                json::compactKeepingKinds(withdrawal), kConfirmed, textOf(withdrawal, "destination"),
                textOf(withdrawal, "requestHash"), textOf(withdrawal, "feeSats"));
            // The session's result is wrapped so that the answer names its order and request. The
            // dereference holds because textOf has already thrown for a missing requestHash.
            return json::Value(json::Object{{"schema", kWithdrawalSignedSchema},
                                            {"orderId", orderId()},
                                            {"requestHash", *withdrawal.find("requestHash")},
                                            {"result", std::move(result)}});
        }
        case TransferKind::connect:
            // Calls no signing method of the session: the answer is the two checked values with
            // its enrollment. validateConnect has already required both members.
            return json::Value(
                json::Object{{"schema", kSelectionSchema},
                             {"orderId", *request().find("orderId")},
                             {"expectedPreflightHash", *request().find("expectedPreflightHash")},
                             {"enrollment", session.enrollment()}});
        case TransferKind::contract:
            return session.signReview(encoded_, kConfirmed, contractHash(), nowMs);
        case TransferKind::funding:
            return session.signFunding(encoded_, kConfirmed, contractHash(), termsHash(), nowMs);
        case TransferKind::spend:
            return session.signSpend(encoded_, kConfirmed, contractHash(), termsHash(),
                                     textOf(request(), "requestHash"));
        case TransferKind::resolution:
            break;
    }
    // validate refuses every resolution request before this point.
    throw FormatError(kMediatorRequired);
}

// Takes the first 16 characters of the digest in groups of four: a digest starting
// "0123456789abcdef" gives "0123 4567 89ab cdef". The digest is taken over the whole envelope, not
// just the request.
std::string ProductionTransfer::codeOf(const json::Value& envelope) {
    const std::string digest = ProductionContractReview::digest(envelope);
    std::string code;
    for (std::size_t group = 0; group < 4; ++group) {
        if (group > 0) code.push_back(' ');
        code.append(digest, group * 4, 4);
    }
    return code;
}

const json::Value& ProductionTransfer::request() const { return *envelope_.find("request"); }

// Throws kNotAString for connect, whose contract is an empty object, so it is of use for the other
// kinds only.
std::string ProductionTransfer::contractHash() const { return textOf(contract_, "contractHash"); }

std::string ProductionTransfer::title() const {
    return kind_ == TransferKind::connect ? kConnectTitle : memberText(contract_, {"snapshot", "title"});
}

std::string ProductionTransfer::terms() const {
    return kind_ == TransferKind::connect ? kConnectTerms : memberText(contract_, {"snapshot", "terms"});
}

// Returned as it stands in the JSON, without the display escapes that title gets, since approve
// also puts it into the withdrawal answer.
std::string ProductionTransfer::orderId() const {
    return kind_ == TransferKind::connect ? memberText(request(), {"orderId"})
                                          : memberText(contract_, {"preflight", "orderId"});
}

const char* ProductionTransfer::action() const {
    switch (kind_) {
        case TransferKind::connect:
            return "Connect signer for this order";
        case TransferKind::contract:
            return "Approve agreement";
        case TransferKind::funding:
            return "Authorize deposit terms";
        case TransferKind::spend:
            return "Sign exact payout";
        case TransferKind::withdrawal:
            return "Sign withdrawal to my wallet";
        case TransferKind::resolution:
            break;
    }
    // A resolution request never passes validate, so no transfer of that kind exists.
    return "";
}

// Connect carries the party's id in the request, the other kinds in the contract's snapshot, each
// under a name that depends on the role. A missing snapshot or member gives JSON null, not an
// exception.
json::Value ProductionTransfer::partyId() const {
    const json::Value* id = kind_ == TransferKind::connect ? request().find(roleKey(role_, "Id"))
                            : contract_.find("snapshot") != nullptr
                                ? contract_.find("snapshot")->find(roleKey(role_, "ProfileId"))
                                : nullptr;
    return id != nullptr ? *id : json::Value(nullptr);
}

}  // namespace qiv
