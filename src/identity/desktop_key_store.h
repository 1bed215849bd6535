// The protected key store: a handful of short text records for the current
// user, each sealed with the per-user data protection, in one folder below the
// user's local application data folder.
//
// Guarantees:
// - A record, once written, is never replaced by a different text; writing
//   the identical text again succeeds without touching any file.
// - Every write is read back through unprotect before it becomes visible
//   under its final name; the final rename never replaces an existing file.
// - A write that did not finish may leave "<record>.pending" behind. The next
//   read or write of that namespace resolves it under the write lock before
//   anything else is read: a pending file that unprotects to an acceptable
//   record text, with no record beside it, is finished (the same no-replace
//   rename and folder flush, so the interrupted write completes); one that is
//   empty or does not unprotect is removed, since the record it was meant to
//   become never existed; one beside a record is removed when its text equals
//   the record's. Any other pending object stays as it is and keeps failing
//   reads of its namespace with "Interrupted save preserved; recovery
//   required". A record is never replaced or removed. A pending file whose
//   reading fails in the operating system (an I/O error) is not judged: the
//   operation fails and the file stays for the next attempt.
// - A folder flush that fails after the final rename is retried; if it keeps
//   failing, the write succeeded exactly when the record reads back (and
//   unprotects) as the text, so a stored record is never reported as lost.
// - The folder is the user's own: folders are created 0700, and a store
//   folder that is a link, is owned by another user or is writable by others
//   is refused ("Private store folder required") by reads and writes alike.
//   No store file is opened through a symbolic link or reparse point.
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
//                                                bytes, or not valid UTF-8
//   StateError "Interrupted save preserved; recovery required"
//   StateError "Regular identity file required"  a folder or other object
//   StateError "Identity file too large"         size over 16384 bytes
//   StateError "Invalid identity file"           0 or over 16384 bytes read
//   StateError "Protected storage unavailable; existing file preserved"
//   StateError "Existing identity record cannot be replaced"
//   StateError "Protected write verification failed"
//   StateError "Private store folder required"   folder not the user's alone
//   FormatError "Identity file is not UTF-8"     plaintext not strict UTF-8
//   std::system_error                            a file-system call failed
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "identity/data_protection.h"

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

    // The folder that holds the records, computed once at construction.
    const std::string& folder() const noexcept { return folder_; }

    // The user's local application data folder, as UTF-8: LOCALAPPDATA on
    // Windows; XDG_DATA_HOME, else $HOME/.local/share, elsewhere. Throws
    // StateError "Local app data unavailable" when it cannot be found (an
    // unset or empty variable counts as missing).
    static std::string localAppDataFolder();

private:
    struct Located {
        std::string record;
        std::string pending;
    };
    Located locate(const std::string& storageNamespace) const;
    std::optional<SecretBytes> load(const std::string& path) const;
    // True when the plaintext at `path` is exactly `expected`; any failure
    // to load counts as not.
    bool readsBackAs(const std::string& path, const SecretBytes& expected) const;
    // Under the write lock: resolves a pending file of the namespace as the
    // header describes. True when a pending object is left in place.
    bool resolvePending(const Located& located) const;
    // Under the write lock: renames the verified pending file to the record
    // and flushes the folder, retrying the flush; succeeds once the record
    // reads back as `expected` even when a step reported a failure.
    void commit(const Located& located, const SecretBytes& expected) const;

    std::shared_ptr<DataProtection> protection_;
    std::shared_ptr<StoreFiles> files_;
    std::string folder_;
};

}  // namespace qiv
