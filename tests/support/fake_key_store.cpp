/*
 * Keeps identity records in a map under one mutex and applies the write-once and pending rules in
 * read and write. Tests shape its state with put and markPending, and observe it with get and the
 * call counters.
 */
#include "support/fake_key_store.h"

#include "protocol/errors.h"

namespace qiv::test {

namespace {
constexpr const char* kInterrupted = "Interrupted save preserved; recovery required";
}

std::optional<std::string> FakeKeyStore::read(const std::string& storageNamespace) {
    // The mutex is not recursive, so the hook runs before locking; a put from inside it would
    // otherwise deadlock. A hook that throws leaves the counter unchanged.
    if (beforeRead) beforeRead(storageNamespace);
    std::lock_guard<std::mutex> guard(mutex_);
    ++reads_;
    // Checked before the lookup, so a pending namespace fails even when it has a record.
    if (pending_.count(storageNamespace) != 0) throw StateError(kInterrupted);
    const auto found = records_.find(storageNamespace);
    if (found == records_.end()) return std::nullopt;
    return found->second;
}

void FakeKeyStore::write(const std::string& storageNamespace, const std::string& text) {
    if (beforeWrite) beforeWrite(storageNamespace, text);
    std::lock_guard<std::mutex> guard(mutex_);
    ++writes_;
    const auto found = records_.find(storageNamespace);
    // An existing record decides first: repeating its text succeeds even while the namespace is
    // pending.
    if (found != records_.end()) {
        if (found->second != text) throw StateError("Existing identity record cannot be replaced");
        return;
    }
    if (pending_.count(storageNamespace) != 0) throw StateError(kInterrupted);
    records_.emplace(storageNamespace, text);
}

void FakeKeyStore::put(const std::string& storageNamespace, const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex_);
    records_[storageNamespace] = text;
}

std::optional<std::string> FakeKeyStore::get(const std::string& storageNamespace) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = records_.find(storageNamespace);
    if (found == records_.end()) return std::nullopt;
    return found->second;
}

void FakeKeyStore::markPending(const std::string& storageNamespace) {
    std::lock_guard<std::mutex> guard(mutex_);
    pending_.insert(storageNamespace);
}

int FakeKeyStore::reads() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return reads_;
}

int FakeKeyStore::writes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return writes_;
}

}  // namespace qiv::test
