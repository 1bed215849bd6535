// An in-memory ProductionKeyStore with the record rules of the real store
// (a record is written once; the identical text again is accepted, another
// text refused; a pending file the store could not resolve blocks reads) and
// fault hooks, for tests of the identity session without files or data
// protection.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "identity/desktop_key_store.h"

namespace qiv::test {

class FakeKeyStore final : public ProductionKeyStore {
public:
    std::optional<std::string> read(const std::string& storageNamespace) override;
    void write(const std::string& storageNamespace, const std::string& text) override;

    // Called at the start of every read or write, on the calling thread and
    // without the store's lock held: tests block in it, throw from it (the
    // call then fails with that exception) or change records through it.
    std::function<void(const std::string& storageNamespace)> beforeRead;
    std::function<void(const std::string& storageNamespace, const std::string& text)> beforeWrite;

    // Direct access to the records, bypassing the rules and the hooks.
    void put(const std::string& storageNamespace, const std::string& text);
    std::optional<std::string> get(const std::string& storageNamespace) const;
    // A pending file the real store keeps (it cannot finish or remove it):
    // reads of the namespace fail, writes to it fail while it has no record.
    void markPending(const std::string& storageNamespace);

    int reads() const;
    int writes() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> records_;
    std::set<std::string> pending_;
    int reads_ = 0;
    int writes_ = 0;
};

}  // namespace qiv::test
