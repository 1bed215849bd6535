// The platform file operations of the key store with a fault injected at one
// step of a write, for the fault tables of the key store and of the identity
// session over it. Header-only: it also builds into the Windows key-store
// test program, which has no test-support library.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "identity/store_files.h"

namespace qiv::test {

// Where a write is made to fail. `...Before`: the step is not done;
// `...After`: the step is done, then reported as failed. writePartly leaves
// half the bytes in the file; folderFlushOnce fails the first flush only.
// stage...: the rename of the fresh file to the pending name; rename...: the
// rename to the record; pendingFlush: the flush of a pending file that a
// later operation finishes.
enum class Fault {
    none,
    createFolders,
    lock,
    writeBefore,
    writePartly,
    writeAfter,  // the bytes are written, the flush of the file fails
    readBackBefore,
    stageBefore,
    stageAfter,
    renameBefore,
    renameAfter,
    folderFlushBefore,
    folderFlushAfter,
    folderFlushOnce,
    pendingFlush,
};

class FaultyFiles final : public StoreFiles {
public:
    // The armed fault; it fires for paths that contain `only` (every path
    // when empty), so a table can aim at one namespace.
    std::atomic<Fault> fault{Fault::none};
    std::string only;
    std::atomic<int> heldLocks{0};
    std::atomic<int> fired{0};
    // Every remove fails while set, whatever the armed fault.
    std::atomic<bool> failRemove{false};

    PathInfo inspect(const std::string& path) override { return inner_->inspect(path); }
    bool exists(const std::string& path) override { return inner_->exists(path); }
    Bytes readFile(const std::string& path, std::size_t limit) override {
        if (armed(Fault::readBackBefore, path) && (endsWith(path, ".new") || endsWith(path, ".pending")))
            injected();
        return inner_->readFile(path, limit);
    }
    FolderState inspectFolder(const std::string& path) override { return inner_->inspectFolder(path); }
    void createFolders(const std::string& path) override {
        if (fault == Fault::createFolders) injected();
        inner_->createFolders(path);
    }
    std::unique_ptr<FileLock> lockExclusive(const std::string& path) override {
        if (fault == Fault::lock) injected();
        return std::make_unique<CountedLock>(inner_->lockExclusive(path), heldLocks);
    }
    void writeDurably(const std::string& path, ByteView bytes) override {
        if (armed(Fault::writeBefore, path)) injected();
        if (armed(Fault::writePartly, path)) {
            inner_->writeDurably(path, bytes.first(bytes.size() / 2));
            injected();
        }
        inner_->writeDurably(path, bytes);
        if (armed(Fault::writeAfter, path)) injected();
    }
    void flushFile(const std::string& path) override {
        if (armed(Fault::pendingFlush, path)) injected();
        inner_->flushFile(path);
    }
    void renameNoReplace(const std::string& from, const std::string& to) override {
        const bool staging = endsWith(to, ".pending");
        if (armed(staging ? Fault::stageBefore : Fault::renameBefore, to)) injected();
        inner_->renameNoReplace(from, to);
        if (armed(staging ? Fault::stageAfter : Fault::renameAfter, to)) injected();
        lastRenamed_ = to;
    }
    void flushFolder(const std::string& path) override {
        // A folder flush belongs to the write whose rename came before it.
        const std::string& target = lastRenamed_.empty() ? path : lastRenamed_;
        if (armed(Fault::folderFlushBefore, target)) injected();
        if (fault == Fault::folderFlushOnce && matches(target)) {
            fault = Fault::none;
            injected();
        }
        inner_->flushFolder(path);
        if (armed(Fault::folderFlushAfter, target)) injected();
    }
    void remove(const std::string& path) override {
        if (failRemove) injected();
        inner_->remove(path);
    }

private:
    class CountedLock final : public FileLock {
    public:
        CountedLock(std::unique_ptr<FileLock> lock, std::atomic<int>& held)
            : lock_(std::move(lock)), held_(held) {
            ++held_;
        }
        ~CountedLock() override { --held_; }

    private:
        std::unique_ptr<FileLock> lock_;
        std::atomic<int>& held_;
    };

    static bool endsWith(const std::string& path, std::string_view suffix) {
        return path.size() >= suffix.size() &&
               path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
    bool matches(const std::string& path) const {
        return only.empty() || path.find(only) != std::string::npos;
    }
    bool armed(Fault wanted, const std::string& path) const { return fault == wanted && matches(path); }
    [[noreturn]] void injected() {
        ++fired;
        throw std::system_error(std::make_error_code(std::errc::io_error), "injected");
    }

    std::shared_ptr<StoreFiles> inner_ = platformStoreFiles();
    std::string lastRenamed_;
};

}  // namespace qiv::test
