// The identity session over the real key store files when a write of the
// identity record or of the recovery marker fails at one step, followed by a
// restarted program (a fresh store and session over the same folder). Every
// case must end in a usable store: empty (the create can be repeated),
// complete (the identity unlocks and its backup exports), or, for the marker,
// "recovery not verified" (the user verifies again); never in a read failure
// for good. Also: markers the store cannot read make the device forget the
// check instead of failing every unlock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "faulty_store_files.h"
#include "identity/desktop_key_store.h"
#include "identity/production_identity.h"
#include "identity/production_session.h"
#include "support/memory_protection.h"
#include "support/task_outcome.h"

namespace qiv {
namespace {

namespace fs = std::filesystem;
using Operation = ProductionIdentitySession::Operation;
using Session = ProductionIdentitySession;
using test::Fault;
using test::FaultyFiles;
using test::MemoryProtection;

const BuildSettings kSettings{"seller", "https://qiv.example",
                              "037b9356239181e646d482b2d056cfe1c6eecbea2e4f8eda5d625a831956c7d3c6",
                              "1.0.0+1"};

SecretBytes pass() {
    std::string text = "correct horse battery staple";
    return SecretBytes::takeString(text);
}

using test::outcome;

std::string makeTempFolder() {
    std::random_device random;
    const fs::path path = fs::temp_directory_path() /
                          ("qiv-recovery-" + std::to_string(random()) + "-" + std::to_string(random()));
    fs::create_directories(path);
    return path.generic_string();
}

// A fault at one step of the store's write and whether a restarted program
// then finds the record stored. A failed write that stored its record after
// all must have said that it may have (the failure's note).
struct FaultCase {
    const char* name;
    Fault fault;
    bool failProtect = false;
    bool failReadBack = false;
    bool alterReadBack = false;
    bool writeSucceeds = false;
    bool stored = false;
    bool failRemove = false;  // removing a file fails too
};

const FaultCase kFaultCases[] = {
    {"createFolder", Fault::createFolders},
    {"lock", Fault::lock},
    {"protect", Fault::none, true},
    {"beforeWrite", Fault::writeBefore},
    {"partlyWritten", Fault::writePartly},
    {"afterWriteBeforeFlush", Fault::writeAfter},
    {"beforeReadBack", Fault::readBackBefore},
    {"readBackDoesNotUnprotect", Fault::none, false, true},
    {"readBackDiffers", Fault::none, false, false, true},
    {"beforeStage", Fault::stageBefore},
    {"afterStage", Fault::stageAfter},
    {"beforeRename", Fault::renameBefore},
    {"afterRename", Fault::renameAfter, false, false, false, true, true},
    {"beforeFolderFlush", Fault::folderFlushBefore, false, false, false, true, true},
    {"afterFolderFlush", Fault::folderFlushAfter, false, false, false, true, true},
    {"firstFolderFlush", Fault::folderFlushOnce, false, false, false, true, true},
    {"afterWriteBeforeFlushNoRemove", Fault::writeAfter, false, false, false, false, false, true},
    // The store cannot tell; the session's next read finishes the write.
    {"afterStageNoRemove", Fault::stageAfter, false, false, false, true, true, true},
    {"beforeRenameNoRemove", Fault::renameBefore, false, false, false, false, true, true},
};

// The note of the task's IdentityFailure; empty for any other outcome.
template <class T>
std::string noteOf(const IdentityTask<T>& task) {
    try {
        task.get();
    } catch (const IdentityFailure& failure) {
        return failure.note();
    } catch (const std::exception&) {
    }
    return {};
}

// One program's store and session over `base`, whose file operations and
// protection fail as armed once the session reaches (operation, step), so
// that the fault hits the one write the case is about.
class Program {
public:
    explicit Program(const std::string& base) : base_(base) {}

    void armAt(Operation operation, int step, const FaultCase& c, std::string only) {
        operation_ = operation;
        step_ = step;
        case_ = &c;
        files_->only = std::move(only);
    }
    void disarm() {
        case_ = nullptr;
        files_->fault = Fault::none;
        files_->failRemove = false;
        protection_->failProtect = 0;
        protection_->failUnprotect = 0;
        protection_->alterUnprotected = false;
    }

    Session& session() { return session_; }

private:
    void at(Operation operation, int step) {
        if (case_ == nullptr || operation != operation_ || step != step_) return;
        files_->fault = case_->fault;
        files_->failRemove = case_->failRemove;
        protection_->failProtect = case_->failProtect ? 1 : 0;
        protection_->failUnprotect = case_->failReadBack ? 1 : 0;
        protection_->alterUnprotected = case_->alterReadBack;
        case_ = nullptr;
    }

    std::string base_;
    std::shared_ptr<MemoryProtection> protection_ = std::make_shared<MemoryProtection>();
    std::shared_ptr<FaultyFiles> files_ = std::make_shared<FaultyFiles>();
    DesktopKeyStore store_{protection_, base_, files_};
    const FaultCase* case_ = nullptr;
    Operation operation_ = Operation::open;
    int step_ = 0;
    Session session_{store_, kSettings, [this](Operation operation, int step) { at(operation, step); }};
};

// One backup for the whole suite (each costs a scrypt derivation), a fresh
// folder per test.
class RecoveryTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        backup_ = new std::string(ProductionIdentity::generate(kSettings).backup(pass()));
    }
    static void TearDownTestSuite() { delete backup_; }
    void TearDown() override { fs::remove_all(base_); }

    static inline std::string* backup_ = nullptr;
    std::string base_ = makeTempFolder();
};

class KeyStoreRecoveryTest : public RecoveryTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(KeyStoreRecoveryTest, ACreateThatFailedLeavesAnEmptyOrACompleteStore) {
    const FaultCase& c = GetParam();
    std::string printed;
    {
        Program first(base_);
        ASSERT_EQ(outcome(first.session().open()), "ok");
        first.armAt(Operation::create, 4, c, first.session().identityNamespace() + ".dpapi");
        const IdentityTask<std::string> created = first.session().create(pass());
        EXPECT_EQ(outcome(created), c.writeSucceeds ? "ok" : "identity:write");
        EXPECT_EQ(noteOf(created), c.stored && !c.writeSucceeds ? Session::kIdentityMayHaveSaved : "");
        if (c.writeSucceeds) printed = created.get();
        EXPECT_FALSE(first.session().rolledForward());
    }

    Program restarted(base_);
    Session& session = restarted.session();
    ASSERT_EQ(outcome(session.open()), "ok");
    ASSERT_EQ(session.saved(), c.stored);
    // An identity whose create never reported success was never shown.
    EXPECT_EQ(session.rolledForward(), c.stored && !c.writeSucceeds);
    if (!c.stored) {
        EXPECT_EQ(outcome(session.create(pass())), "ok");
        return;
    }
    ASSERT_EQ(outcome(session.unlock(pass())), "ok");
    EXPECT_FALSE(session.verified());
    const IdentityTask<std::string> exported = session.exportBackup();
    ASSERT_EQ(outcome(exported), "ok");
    if (c.writeSucceeds) {
        EXPECT_EQ(exported.get(), printed);
    }
    EXPECT_FALSE(session.rolledForward());
    EXPECT_EQ(outcome(session.verifyRecovery(exported.get(), pass())), "ok");
}

TEST_P(KeyStoreRecoveryTest, AVerificationThatFailedLeavesTheMarkerStoredOrForgotten) {
    const FaultCase& c = GetParam();
    DesktopKeyStore(std::make_shared<MemoryProtection>(), base_)
        .write(Program(base_).session().identityNamespace(), *backup_);
    {
        Program first(base_);
        ASSERT_EQ(outcome(first.session().open()), "ok");
        first.armAt(Operation::verifyRecovery, 6, c, "_recovery_check_v1");
        const IdentityTask<void> task = first.session().verifyRecovery(*backup_, pass());
        // A marker write that failed is a write failure, unless the marker
        // was stored after all; one that may have stored it says so.
        EXPECT_EQ(outcome(task), c.writeSucceeds ? "ok" : "identity:write");
        EXPECT_EQ(noteOf(task), c.stored && !c.writeSucceeds ? Session::kCheckMayHaveSaved : "");
    }

    Program restarted(base_);
    Session& session = restarted.session();
    ASSERT_EQ(outcome(session.open()), "ok");
    ASSERT_EQ(outcome(session.unlock(pass())), "ok");
    EXPECT_EQ(session.verified(), c.stored);
    EXPECT_EQ(outcome(session.verifyRecovery(*backup_, pass())), "ok");
    EXPECT_TRUE(session.verified());
}

INSTANTIATE_TEST_SUITE_P(Steps, KeyStoreRecoveryTest, testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// A store folder refused as not private: the read problem's sentence, and a
// line naming the folder and what it must be.
TEST_F(RecoveryTest, AStoreFolderThatIsNotPrivateIsNamed) {
    {
        Program first(base_);
        ASSERT_EQ(outcome(first.session().open()), "ok");
        ASSERT_EQ(outcome(first.session().restoreEmpty(*backup_, pass())), "ok");
    }
    const std::string folder = base_ + "/QivMarket/Signer";
    fs::permissions(folder, fs::perms::all);
    Program restarted(base_);
    const IdentityTask<void> opened = restarted.session().open();
    EXPECT_EQ(outcome(opened), "identity:read");
    EXPECT_EQ(noteOf(opened), Session::privateFolderNote(folder));
    EXPECT_NE(noteOf(opened).find(folder), std::string::npos);
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(outcome(restarted.session().open()), "ok");
}
#endif

// Markers that the store cannot read, or an interrupted save of a marker that
// it keeps (beside a marker of another text): unlocking forgets the check;
// verifying again succeeds for the session, since the old marker can never be
// replaced, and the next unlock has to verify again.
using UnreadableMarkerTest = RecoveryTest;

TEST_F(UnreadableMarkerTest, UnlockForgetsTheCheckAndVerificationLastsForTheSession) {
    const std::string markerRecord =
        base_ + "/QivMarket/Signer/" + Program(base_).session().recoveryNamespace() + ".dpapi";
    const struct {
        const char* name;
        void (*damage)(const std::string& marker);
    } cases[] = {
        {"empty marker", [](const std::string& marker) { std::ofstream(marker, std::ios::trunc); }},
        {"damaged marker",
         [](const std::string& marker) {
             std::fstream file(marker, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(6);
             file.put('\x7f');
         }},
        {"marker folder",
         [](const std::string& marker) {
             fs::remove(marker);
             fs::create_directory(marker);
         }},
        {"pending beside another marker",
         [](const std::string& marker) {
             const auto sealed = MemoryProtection().protect(SecretBytes(toBytes("another marker")));
             std::ofstream(marker + ".pending", std::ios::binary)
                 .write(reinterpret_cast<const char*>(sealed.data()),
                        static_cast<std::streamsize>(sealed.size()));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(base_ + "/QivMarket");
        {
            Program first(base_);
            ASSERT_EQ(outcome(first.session().open()), "ok");
            ASSERT_EQ(outcome(first.session().restoreEmpty(*backup_, pass())), "ok");
        }
        c.damage(markerRecord);
        Program restarted(base_);
        Session& session = restarted.session();
        ASSERT_EQ(outcome(session.open()), "ok");
        ASSERT_EQ(outcome(session.unlock(pass())), "ok");
        EXPECT_FALSE(session.verified());
        EXPECT_EQ(outcome(session.verifyRecovery(*backup_, pass())), "ok");
        EXPECT_TRUE(session.verified());
        session.lock();
        ASSERT_EQ(outcome(session.unlock(pass())), "ok");
        EXPECT_FALSE(session.verified());
    }
}

}  // namespace
}  // namespace qiv
