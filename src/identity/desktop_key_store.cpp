#include "identity/desktop_key_store.h"

#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "identity/production_identity.h"
#include "identity/production_session.h"
#include "identity/store_files.h"
#include "protocol/errors.h"
#include "protocol/json.h"

namespace qiv {
namespace {

constexpr std::string_view kNamespacePrefix = "qiv_production_identity_v1_";
constexpr std::string_view kRecoverySuffix = "_recovery_check_v1";
constexpr std::size_t kNamespaceHexDigits = 64;
constexpr const char* kRecordExtension = ".dpapi";
constexpr const char* kPendingExtension = ".pending";
constexpr const char* kFreshExtension = ".new";
constexpr const char* kLockFileName = "/write.lock";

constexpr const char* kInvalidNamespace = "Invalid storage namespace";
constexpr const char* kInvalidRecord = "Invalid identity record";
constexpr const char* kInterrupted = "Interrupted save preserved; recovery required";
constexpr const char* kRegularFileRequired = "Regular identity file required";
constexpr const char* kFileTooLarge = "Identity file too large";
constexpr const char* kInvalidFile = "Invalid identity file";
constexpr const char* kCannotReplace = "Existing identity record cannot be replaced";
constexpr const char* kVerificationFailed = "Protected write verification failed";
constexpr const char* kNotUtf8 = "Identity file is not UTF-8";

// A folder flush after the final rename is tried this often, with a pause
// growing by kFlushPause each time, before the read-back decides.
constexpr int kFolderFlushAttempts = 3;
constexpr std::chrono::milliseconds kFlushPause{20};

// ^qiv_production_identity_v1_[a-f0-9]{64}(_recovery_check_v1)?$
bool isValidNamespace(std::string_view name) {
    // Upper-case hex digits are refused, so one key cannot have two spellings that a
    // case-insensitive file system would treat as the same file.
    if (!name.starts_with(kNamespacePrefix)) return false;
    name.remove_prefix(kNamespacePrefix.size());
    if (name.size() < kNamespaceHexDigits) return false;
    for (std::size_t i = 0; i < kNamespaceHexDigits; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    name.remove_prefix(kNamespaceHexDigits);
    return name.empty() || name == kRecoverySuffix;
}

// Well-formed UTF-8 (RFC 3629): shortest forms only, no surrogates, nothing
// above U+10FFFF.
bool isStrictUtf8(ByteView bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        std::size_t length = 0;
        std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // E0 followed by less than A0 would spell a value below U+0800, which has a shorter
            // form. ED followed by A0 or more spells a surrogate: ED A0 80 would be U+D800.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            // F0 90 80 80 is U+10000, the first value that needs four bytes, and F4 8F BF BF is
            // U+10FFFF, the last one allowed.
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            // 80 to BF cannot start a character, C0 and C1 could only start overlong forms, and F5
            // upwards would pass U+10FFFF.
            return false;
        }
        // Keeps the reads below inside the buffer when the text ends in the middle of a character;
        // i is below the size here, so the subtraction cannot wrap.
        if (bytes.size() - i < length) return false;
        if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return false;
        }
        i += length;
    }
    return true;
}

// A failure caused by the bytes of a store file themselves, never by the
// operating system or an unreachable protection: such a pending file is
// known to be beyond use.
class DamagedFile final : public StateError {
public:
    explicit DamagedFile(const char* message) : StateError(message) {}
};

enum class RecordKind { identity, marker };

RecordKind kindOfNamespace(std::string_view name) {
    return name.ends_with(kRecoverySuffix) ? RecordKind::marker : RecordKind::identity;
}

// The kind a text shows by its schema tag: an identity backup is an object
// with "schema" "qiv-production-recovery-v1", a recovery marker an object
// whose "body" has "schema" "qiv-local-recovery-check-v1"; nullopt for any
// other text.
std::optional<RecordKind> shownKind(ByteView text) {
    try {
        const json::Value value =
            json::parse(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
        if (!value.isObject()) return std::nullopt;
        const json::Value* schema = value.find("schema");
        if (schema != nullptr && schema->isString(ProductionIdentity::kBackupSchema))
            return RecordKind::identity;
        const json::Value* body = value.find("body");
        if (body == nullptr || !body->isObject()) return std::nullopt;
        const json::Value* bodySchema = body->find("schema");
        if (bodySchema != nullptr && bodySchema->isString(ProductionIdentitySession::kMarkerSchema))
            return RecordKind::marker;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// True when the text shows a kind other than the namespace's.
bool ofOtherKind(std::string_view storageNamespace, ByteView text) {
    const std::optional<RecordKind> kind = shownKind(text);
    return kind && *kind != kindOfNamespace(storageNamespace);
}

}  // namespace

DesktopKeyStore::DesktopKeyStore() : DesktopKeyStore(platformDataProtection()) {}

DesktopKeyStore::DesktopKeyStore(std::shared_ptr<DataProtection> protection)
    : DesktopKeyStore(std::move(protection), localAppDataFolder()) {}

// The other constructors end here. A null files selects the platform's file operations, while a
// null protection is an error.
DesktopKeyStore::DesktopKeyStore(std::shared_ptr<DataProtection> protection, const std::string& baseFolder,
                                 std::shared_ptr<StoreFiles> files)
    : protection_(std::move(protection)),
      files_(files ? std::move(files) : platformStoreFiles()),
      folder_(baseFolder + kStoreSubfolder) {
    // The parameter has already been moved from, so the member is what must be tested.
    if (!protection_) throw std::invalid_argument("DesktopKeyStore needs a data protection");
}

DesktopKeyStore::~DesktopKeyStore() = default;

std::string DesktopKeyStore::localAppDataFolder() {
#ifdef _WIN32
    if (auto folder = environmentText("LOCALAPPDATA")) return *folder;
#else
    if (auto folder = environmentText("XDG_DATA_HOME")) return *folder;
    if (auto home = environmentText("HOME")) return *home + "/.local/share";
#endif
    throw StateError(kLocalAppDataUnavailable);
}

DesktopKeyStore::Located DesktopKeyStore::locate(const std::string& storageNamespace) const {
    if (!isValidNamespace(storageNamespace)) throw ArgumentError(kInvalidNamespace);
    Located located;
    located.storageNamespace = storageNamespace;
    located.record = folder_ + "/" + storageNamespace + kRecordExtension;
    located.pending = located.record + kPendingExtension;
    located.fresh = located.record + kFreshExtension;
    return located;
}

// The plaintext stored at `path`, checked to be strict UTF-8 and not of the
// other kind; nullopt when nothing is there.
std::optional<SecretBytes> DesktopKeyStore::load(const Located& located, const std::string& path) const {
    const PathInfo info = files_->inspect(path);
    switch (info.kind) {
        case PathKind::missing:
            return std::nullopt;
        case PathKind::other:
            throw StateError(kRegularFileRequired);
        case PathKind::regular:
            break;
    }
    if (info.size > kRecordFileLimit) throw DamagedFile(kFileTooLarge);
    // One byte more than the limit shows a file that grew since inspect.
    const Bytes sealed = files_->readFile(path, kRecordFileLimit + 1);
    if (sealed.empty() || sealed.size() > kRecordFileLimit) throw DamagedFile(kInvalidFile);
    SecretBytes plaintext = protection_->unprotect(sealed);
    if (!isStrictUtf8(plaintext.secretView())) throw FormatError(kNotUtf8);
    if (ofOtherKind(located.storageNamespace, plaintext.secretView())) throw DamagedFile(kInvalidFile);
    return plaintext;
}

bool DesktopKeyStore::readsBackAs(const Located& located, const std::string& path,
                                  const SecretBytes& expected) const {
    try {
        const std::optional<SecretBytes> stored = load(located, path);
        return stored && *stored == expected;
    } catch (const std::exception&) {
        return false;
    }
}

void DesktopKeyStore::commit(const Located& located, const SecretBytes& expected) const {
    try {
        files_->renameNoReplace(located.pending, located.record);
        for (int attempt = 1;; ++attempt) {
            try {
                files_->flushFolder(folder_);
                return;
            } catch (const std::system_error&) {
                if (attempt == kFolderFlushAttempts) throw;
                std::this_thread::sleep_for(kFlushPause * attempt);
            }
        }
    } catch (const std::system_error&) {
        // The rename may have taken effect before the failure was reported;
        // then the record is what the caller wrote, and the write stands.
        if (!readsBackAs(located, located.record, expected)) throw;
    }
}

void DesktopKeyStore::abandonPending(const Located& located, std::exception_ptr failure) const {
    try {
        // A record beside it may be this write's, stored after all: it is
        // never removed, so the outcome stays open.
        if (files_->inspect(located.record).kind != PathKind::missing) throw SaveOutcomeUnknown();
        if (files_->inspect(located.pending).kind != PathKind::missing) {
            files_->remove(located.pending);
            files_->flushFolder(folder_);
        }
    } catch (const std::exception&) {
        throw SaveOutcomeUnknown();
    }
    std::rethrow_exception(failure);
}

bool DesktopKeyStore::resolvePending(const Located& located) {
    // What a writer left before its pending file existed is never finished.
    if (files_->inspect(located.fresh).kind == PathKind::regular) files_->remove(located.fresh);
    const PathInfo pending = files_->inspect(located.pending);
    if (pending.kind == PathKind::missing) return false;
    if (pending.kind == PathKind::other) return true;  // nothing this store wrote
    std::optional<SecretBytes> text;
    try {
        text = load(located, located.pending);
    } catch (const DamagedFile&) {           // empty, too large, the other kind
    } catch (const ProtectedDataDamaged&) {  // refused by the reachable protection
    } catch (const FormatError&) {           // not UTF-8
    }
    if (text && (text->empty() || text->size() > kRecordTextLimit)) text.reset();
    if (!text) {
        files_->remove(located.pending);
        return false;
    }
    if (files_->inspect(located.record).kind == PathKind::missing) {
        // Its writer may have been stopped before its own flush: the bytes
        // reach the disk before the name does, or the file is never
        // finished.
        try {
            files_->flushFile(located.pending);
        } catch (const std::system_error&) {
            files_->remove(located.pending);
            throw;
        }
        commit(located, *text);
        const std::lock_guard<std::mutex> guard(rolledForwardMutex_);
        rolledForward_.insert(located.storageNamespace);
        return false;
    }
    if (readsBackAs(located, located.record, *text)) {
        files_->remove(located.pending);
        return false;
    }
    return true;
}

bool DesktopKeyStore::takeRolledForward(const std::string& storageNamespace) {
    const std::lock_guard<std::mutex> guard(rolledForwardMutex_);
    return rolledForward_.erase(storageNamespace) > 0;
}

std::optional<std::string> DesktopKeyStore::read(const std::string& storageNamespace) {
    const Located located = locate(storageNamespace);
    switch (files_->inspectFolder(folder_)) {
        case FolderState::missing:
            return std::nullopt;
        case FolderState::unsafe:
            throw FolderNotPrivate(folder_);
        case FolderState::owned:
            break;
    }
    if (files_->exists(located.pending)) {
        const std::unique_ptr<FileLock> lock = files_->lockExclusive(folder_ + kLockFileName);
        if (resolvePending(located)) throw StateError(kInterrupted);
    }
    const std::optional<SecretBytes> plaintext = load(located, located.record);
    if (!plaintext) return std::nullopt;
    const ByteView view = plaintext->secretView();
    return std::string(view.begin(), view.end());
}

void DesktopKeyStore::write(const std::string& storageNamespace, const std::string& text) {
    const Located located = locate(storageNamespace);
    // The UTF-8 bytes of the record, wiped on every way out of this function.
    SecretBytes utf8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (utf8.empty() || utf8.size() > kRecordTextLimit || !isStrictUtf8(utf8.secretView()) ||
        ofOtherKind(storageNamespace, utf8.secretView())) {
        throw ArgumentError(kInvalidRecord);
    }

    files_->createFolders(folder_);
    if (files_->inspectFolder(folder_) != FolderState::owned) throw FolderNotPrivate(folder_);
    const std::unique_ptr<FileLock> lock = files_->lockExclusive(folder_ + kLockFileName);
    // Destroyed before the lock: the bytes are wiped first, then the lock is
    // released, also when a step fails.
    const struct WipeBeforeUnlock {
        SecretBytes& bytes;
        ~WipeBeforeUnlock() { bytes.clear(); }
    } wipeBeforeUnlock{utf8};

    const bool pendingLeft = resolvePending(located);
    if (const std::optional<SecretBytes> stored = load(located, located.record)) {
        if (*stored == utf8) return;
        throw StateError(kCannotReplace);
    }
    const Bytes sealed = protection_->protect(utf8);
    if (pendingLeft) throw StateError(kInterrupted);

    // Until the rename to the pending name, a failure leaves nothing that
    // could ever be finished: the fresh file is removed, or removed by the
    // next write.
    try {
        files_->writeDurably(located.fresh, sealed);
        const std::optional<SecretBytes> readBack = load(located, located.fresh);
        if (!readBack || !(*readBack == utf8)) throw StateError(kVerificationFailed);
        files_->renameNoReplace(located.fresh, located.pending);
    } catch (const std::exception&) {
        const std::exception_ptr failure = std::current_exception();
        try {
            if (files_->inspect(located.fresh).kind == PathKind::regular) files_->remove(located.fresh);
        } catch (const std::exception&) {  // left for the next write to remove
        }
        // A rename reported as failed may have happened: then the pending
        // file is this write's, flushed and verified, and is taken back.
        bool staged = false;
        try {
            staged = files_->inspect(located.pending).kind != PathKind::missing;
        } catch (const std::exception&) {
            throw SaveOutcomeUnknown();
        }
        if (staged) abandonPending(located, failure);
        std::rethrow_exception(failure);
    }
    try {
        commit(located, utf8);
    } catch (const std::exception&) {
        abandonPending(located, std::current_exception());
    }
}

}  // namespace qiv
