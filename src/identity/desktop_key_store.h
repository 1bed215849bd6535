// The protected key store: a handful of short text records for the current
// user, each sealed with the per-user data protection, in one folder below the
// user's local application data folder.
//
// Guarantees:
// - A record, once written, is never replaced by a different text; writing
//   the identical text again succeeds without touching any file.
// - A record is what its name says: a text that shows the other kind (an
//   identity backup under a recovery marker's name, a marker under an
//   identity's name) is refused by write, is never read as the record and
//   is never finished from an interrupted write.
// - A write seals the text into "<record>.new", flushes it and reads it back
//   through unprotect; only then is it renamed to "<record>.pending" and from
//   there, never replacing a file, to the record, and the folder is flushed.
//   A write that fails before "<record>.pending" exists removes what it
//   wrote and leaves the namespace as it was; a "<record>.new" left by a
//   killed or failed writer is removed by the next write, never finished.
// - A write that fails once "<record>.pending" exists removes it again when
//   the record was not stored; when neither is certain (the record or the
//   pending file cannot be checked or removed) it fails with
//   SaveOutcomeUnknown: the write may stand, and the next read shows it.
// - A "<record>.pending" found later is resolved under the write lock before
//   anything else of its namespace is read: one that unprotects to an
//   acceptable text of its kind, with no record beside it, is flushed to the
//   disk and then finished (the same no-replace rename and folder flush), and
//   the store remembers that it finished an interrupted write of the
//   namespace (takeRolledForward); one whose flush fails is removed, never
//   finished. One whose bytes are shown to be damaged (empty, cut short,
//   refused by the reachable protection, not UTF-8, the other kind) is
//   removed, since the record it was meant to become never existed; one
//   beside a record is removed when its text equals the record's. While the
//   protection is unavailable the pending file is kept and the operation
//   fails with the protection's message. Any other pending object stays as it
//   is and keeps failing reads of its namespace with "Interrupted save
//   preserved; recovery required". A record is never replaced or removed. A
//   pending file whose reading fails in the operating system (an I/O error)
//   is not judged: the operation fails and the file stays.
// - A folder flush that fails after the final rename is retried; if it keeps
//   failing, the write succeeded exactly when the record reads back (and
//   unprotects) as the text, so a stored record is never reported as lost.
// - The folder is the user's own: folders are created 0700, and a store
//   folder that is a link, is owned by another user or is writable by others
//   is refused ("Private store folder required") by reads and writes alike.
//   No store file is opened through a symbolic link or reparse point, and no
//   open waits on a FIFO or device.
// - Writes of all namespaces, from every thread and process of the user, are
//   serialised by an exclusive lock on "write.lock" in the folder. Reads take
//   it only to resolve a pending file.
//
// read and write are blocking calls that do file I/O and call the data
// protection; the identity session calls them from its worker thread. Both
// are safe to call from several threads at once.
//
// Failures (every one derives from std::runtime_error; the message is fixed):
//   ArgumentError "Invalid storage namespace"    namespace outside the pattern
//   ArgumentError "Invalid identity record"      text empty, over 8192 UTF-8
//                                                bytes, not valid UTF-8, or
//                                                of the other kind
//   StateError "Interrupted save preserved; recovery required"
//   StateError "Regular identity file required"  a folder or other object
//   StateError "Identity file too large"         size over 16384 bytes
//   StateError "Invalid identity file"           0 or over 16384 bytes read,
//                                                or a text of the other kind
//   StateError "Protected storage unavailable; existing file preserved"
//   StateError "Existing identity record cannot be replaced"
//   StateError "Protected write verification failed"
//   StateError "Private store folder required"   folder not the user's alone
//   SaveOutcomeUnknown (a StateError) "Save may have completed; the next
//       read shows whether it did"             see above
//   FormatError "Identity file is not UTF-8"     plaintext not strict UTF-8
//   std::system_error                            a file-system call failed
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "identity/data_protection.h"
#include "protocol/errors.h"

namespace qiv {

class StoreFiles;

class ProductionKeyStore {
public:
    virtual ~ProductionKeyStore() = default;

    // The stored text of `storageNamespace`, or nullopt when no record exists.
    virtual std::optional<std::string> read(const std::string& storageNamespace) = 0;
    // Stores `text` under `storageNamespace`, or confirms that exactly this
    // text is already stored there.
    virtual void write(const std::string& storageNamespace, const std::string& text) = 0;
    // True once after this store finished an interrupted write of
    // `storageNamespace` (a write that never reported success, so whatever
    // it stored was never shown to the user); false otherwise.
    virtual bool takeRolledForward(const std::string& storageNamespace) {
        static_cast<void>(storageNamespace);
        return false;
    }
};

inline constexpr const char* kSaveMayHaveCompleted =
    "Save may have completed; the next read shows whether it did";

inline constexpr const char* kFolderNotPrivate = "Private store folder required";

// The refusal of a store folder that is not the user's alone; names it.
class FolderNotPrivate : public StateError {
public:
    explicit FolderNotPrivate(std::string folder)
        : StateError(kFolderNotPrivate), folder_(std::move(folder)) {}
    const std::string& folder() const noexcept { return folder_; }

private:
    std::string folder_;
};

// A write that failed without knowing whether its record was stored.
class SaveOutcomeUnknown : public StateError {
public:
    SaveOutcomeUnknown() : StateError(kSaveMayHaveCompleted) {}
};

inline constexpr std::size_t kRecordTextLimit = 8192;   // UTF-8 bytes, at write
inline constexpr std::size_t kRecordFileLimit = 16384;  // bytes on disk, at read
inline constexpr const char* kStoreSubfolder = "/QivMarket/Signer";
inline constexpr const char* kLocalAppDataUnavailable = "Local app data unavailable";

class DesktopKeyStore final : public ProductionKeyStore {
public:
    // The store of the current user: the platform's data protection and the
    // folder below localAppDataFolder(). Throws StateError
    // "Local app data unavailable". Touches no disk.
    DesktopKeyStore();
    // As above with the given protection.
    explicit DesktopKeyStore(std::shared_ptr<DataProtection> protection);
    // A store whose folder is `baseFolder` followed by "/QivMarket/Signer"
    // (appended as text). `files` replaces the platform file operations
    // (tests inject failures with it); null means the platform's.
    DesktopKeyStore(std::shared_ptr<DataProtection> protection, const std::string& baseFolder,
                    std::shared_ptr<StoreFiles> files = nullptr);
    ~DesktopKeyStore() override;

    DesktopKeyStore(const DesktopKeyStore&) = delete;
    DesktopKeyStore& operator=(const DesktopKeyStore&) = delete;

    std::optional<std::string> read(const std::string& storageNamespace) override;
    void write(const std::string& storageNamespace, const std::string& text) override;
    bool takeRolledForward(const std::string& storageNamespace) override;

    // The folder that holds the records, computed once at construction.
    const std::string& folder() const noexcept { return folder_; }

    // The user's local application data folder, as UTF-8: LOCALAPPDATA on
    // Windows; XDG_DATA_HOME, else $HOME/.local/share, elsewhere. Throws
    // StateError "Local app data unavailable" when it cannot be found (an
    // unset or empty variable counts as missing).
    static std::string localAppDataFolder();

private:
    struct Located {
        std::string storageNamespace;
        std::string record;
        std::string pending;
        std::string fresh;  // "<record>.new", the file a write fills first
    };
    Located locate(const std::string& storageNamespace) const;
    // The plaintext at `path` (of the namespace's kind), or nullopt when
    // nothing is there.
    std::optional<SecretBytes> load(const Located& located, const std::string& path) const;
    // True when the plaintext at `path` is exactly `expected`; any failure
    // to load counts as not.
    bool readsBackAs(const Located& located, const std::string& path, const SecretBytes& expected) const;
    // Under the write lock: resolves a pending file of the namespace as the
    // header describes. True when a pending object is left in place.
    bool resolvePending(const Located& located);
    // Under the write lock, after a failed step of a write whose pending
    // file exists: removes it unless the record may be stored; throws
    // SaveOutcomeUnknown when that cannot be settled, else `failure`.
    [[noreturn]] void abandonPending(const Located& located, std::exception_ptr failure) const;
    // Under the write lock: renames the verified pending file to the record
    // and flushes the folder, retrying the flush; succeeds once the record
    // reads back as `expected` even when a step reported a failure.
    void commit(const Located& located, const SecretBytes& expected) const;

    std::shared_ptr<DataProtection> protection_;
    std::shared_ptr<StoreFiles> files_;
    std::string folder_;
    std::mutex rolledForwardMutex_;
    std::set<std::string> rolledForward_;
};

}  // namespace qiv
