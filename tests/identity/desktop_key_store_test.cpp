// The key store against real files in temporary folders: the state table,
// write-once records, failures at each write step, the limits, and writers in
// several threads and processes. The store logic runs over the in-memory
// protection; the platform protection has one end-to-end test at the end.
//
// This file also builds for Windows (MinGW, run under Wine) and must not
// need OpenSSL or libsecp256k1 there.
#include "identity/desktop_key_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "faulty_store_files.h"
#include "identity/store_files.h"
#include "protocol/errors.h"
#include "support/memory_protection.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <libsecret/secret.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace qiv {
namespace {

namespace fs = std::filesystem;
using test::MemoryProtection;

constexpr const char* kInterrupted = "Interrupted save preserved; recovery required";
constexpr const char* kCannotReplace = "Existing identity record cannot be replaced";
constexpr const char* kChildVariable = "QIV_KEY_STORE_TEST_WRITER";

std::string namespaceFor(int index, bool recovery = false) {
    char digits[65];
    std::snprintf(digits, sizeof digits, "%064x", static_cast<unsigned>(index));
    return std::string("qiv_production_identity_v1_") + digits + (recovery ? "_recovery_check_v1" : "");
}

Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, ByteView bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string makeTempFolder() {
    std::random_device random;
    const fs::path path = fs::temp_directory_path() /
                          ("qiv-key-store-" + std::to_string(random()) + "-" + std::to_string(random()));
    fs::create_directories(path);
    return path.generic_string();
}

// Runs `action`, which must throw exactly `Error` with `message`.
template <class Error>
void expectFailure(const std::function<void()>& action, const std::string& message) {
    try {
        action();
        ADD_FAILURE() << "no failure, expected \"" << message << "\"";
    } catch (const Error& error) {
        EXPECT_EQ(error.what(), message);
    }
}

// Every entry below a folder with its kind, bytes and modification time.
struct Entry {
    bool folder = false;
    Bytes bytes;
    fs::file_time_type modified;
    bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;

Snapshot snapshot(const std::string& root) {
    Snapshot entries;
    entries[root] = {true, {}, fs::last_write_time(root)};
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string path = item.path().generic_string();
        entries[path] = {item.is_directory(), item.is_directory() ? Bytes{} : readBytes(path),
                         item.last_write_time()};
    }
    return entries;
}

// ---- writers in other threads and processes ----

// Writes `count` namespaces: even ones with a text every writer shares, odd
// ones with a text of this writer's own. One line per namespace: "ok" or the
// failure's message.
std::vector<std::string> writeMany(DesktopKeyStore& store, const std::string& label, int count) {
    std::vector<std::string> outcomes;
    for (int i = 0; i < count; ++i) {
        const std::string text = (i % 2 == 0 ? std::string("shared") : label) + " text " + std::to_string(i);
        try {
            store.write(namespaceFor(i), text);
            outcomes.push_back("ok");
        } catch (const std::exception& error) {
            outcomes.push_back(error.what());
        }
    }
    return outcomes;
}

struct WriterJob {
    std::string base, label, gate, ready, output;
    int count = 1;

    std::string encode() const {
        return base + "|" + label + "|" + std::to_string(count) + "|" + gate + "|" + ready + "|" + output;
    }
    static WriterJob decode(const std::string& text) {
        std::vector<std::string> parts;
        std::stringstream in(text);
        for (std::string part; std::getline(in, part, '|');) parts.push_back(part);
        parts.resize(6);
        return {parts[0], parts[1], parts[3], parts[4], parts[5], std::atoi(parts[2].c_str())};
    }
};

void waitForFile(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The child side: started as this test program with kChildVariable set, it
// runs one writer job and exits before the tests would start.
int runChildWriter(const WriterJob& job) {
    DesktopKeyStore store(std::make_shared<MemoryProtection>(), job.base);
    if (!job.gate.empty()) waitForFile(job.gate);
    if (!job.ready.empty()) writeBytes(job.ready, {});
    std::ofstream out(job.output, std::ios::trunc);
    for (const std::string& outcome : writeMany(store, job.label, job.count)) out << outcome << "\n";
    return out.good() ? 0 : 1;
}

const bool childWriterRan = [] {
    const char* job = std::getenv(kChildVariable);
    if (job == nullptr) return false;
    std::fflush(nullptr);
    std::_Exit(runChildWriter(WriterJob::decode(job)));
}();

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

#ifdef _WIN32
class ChildWriter {
public:
    explicit ChildWriter(const WriterJob& job) {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        const std::string encoded = job.encode();
        const std::wstring value(encoded.begin(), encoded.end());  // ASCII paths in tests
        std::wstring commandLine = L"\"" + std::wstring(self) + L"\"";
        SetEnvironmentVariableW(L"QIV_KEY_STORE_TEST_WRITER", value.c_str());
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        const BOOL started = CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                            nullptr, &startup, &info_);
        SetEnvironmentVariableW(L"QIV_KEY_STORE_TEST_WRITER", nullptr);
        if (!started) throw std::runtime_error("cannot start the writer process");
        CloseHandle(info_.hThread);
    }
    int wait() {
        WaitForSingleObject(info_.hProcess, INFINITE);
        DWORD code = 1;
        GetExitCodeProcess(info_.hProcess, &code);
        CloseHandle(info_.hProcess);
        return static_cast<int>(code);
    }

private:
    PROCESS_INFORMATION info_{};
};
#else
class ChildWriter {
public:
    explicit ChildWriter(const WriterJob& job) {
        std::vector<std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) variables.emplace_back(*entry);
        variables.push_back(std::string(kChildVariable) + "=" + job.encode());
        std::vector<char*> envp;
        for (std::string& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        char* argv[] = {self.data(), nullptr};
        if (posix_spawn(&pid_, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
            throw std::runtime_error("cannot start the writer process");
        }
    }
    int wait() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
};
#endif

// ---- fault injection ----

using test::Fault;
using test::FaultyFiles;

// A store over a fresh temporary folder, with the in-memory protection and
// file operations that can be made to fail.
class StoreTest : public ::testing::Test {
protected:
    std::string base_ = makeTempFolder();
    std::shared_ptr<MemoryProtection> protection_ = std::make_shared<MemoryProtection>();
    std::shared_ptr<FaultyFiles> files_ = std::make_shared<FaultyFiles>();
    DesktopKeyStore store_{protection_, base_, files_};

    ~StoreTest() override { fs::remove_all(base_); }

    std::string folder() const { return store_.folder(); }
    std::string record(const std::string& name) const { return folder() + "/" + name + ".dpapi"; }
    std::string pending(const std::string& name) const { return record(name) + ".pending"; }
    Bytes sealed(const std::string& text) const { return protection_->protect(SecretBytes(toBytes(text))); }
};

TEST_F(StoreTest, FolderIsBelowTheBaseAndNothingIsCreatedUntilAWrite) {
    EXPECT_EQ(folder(), base_ + "/QivMarket/Signer");
    EXPECT_EQ(store_.read(namespaceFor(1)), std::nullopt);
    EXPECT_EQ(store_.read(namespaceFor(1, true)), std::nullopt);
    EXPECT_TRUE(fs::is_empty(base_));
}

TEST_F(StoreTest, NamespacesOutsideThePatternAreRefused) {
    const std::string hex64(64, 'a');
    const std::vector<std::string> refused = {
        "",
        "qiv_production_identity_v1_",
        "qiv_production_identity_v1_" + std::string(63, 'a'),
        "qiv_production_identity_v1_" + std::string(65, 'a'),
        "qiv_production_identity_v1_" + std::string(63, 'a') + "A",
        "qiv_production_identity_v1_" + std::string(63, 'a') + "g",
        "qiv_production_identity_v1_" + hex64 + "_recovery_check_v2",
        "qiv_production_identity_v1_" + hex64 + "_recovery_check_v1_recovery_check_v1",
        "qiv_production_identity_v1_" + hex64 + "/",
        "qiv_production_identity_v1_" + hex64 + "\n",
        "../qiv_production_identity_v1_" + hex64,
        "QIV_production_identity_v1_" + hex64,
        "qiv_production_identity_v2_" + hex64,
    };
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        expectFailure<ArgumentError>([&] { store_.read(name); }, "Invalid storage namespace");
        expectFailure<ArgumentError>([&] { store_.write(name, "text"); }, "Invalid storage namespace");
    }
    EXPECT_TRUE(fs::is_empty(base_));

    for (const std::string& name : {namespaceFor(7), namespaceFor(7, true)}) {
        store_.write(name, "accepted");
        EXPECT_EQ(store_.read(name), "accepted");
    }
}

TEST_F(StoreTest, RecordTextIsLimitedTo8192Utf8Bytes) {
    auto repeat = [](const std::string& piece, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) text += piece;
        return text;
    };
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {"x", true},
        {std::string(8192, 'a'), true},
        {repeat("\xc3\xa9", 4096), true},             // 4096 x U+00E9, two bytes each
        {repeat("\xe2\x82\xac", 2730) + "ab", true},  // 2730 x U+20AC, three bytes each
        {repeat("\xf0\x9f\x94\x91", 2048), true},     // 2048 x U+1F511, four bytes each
        {std::string(8193, 'a'), false},
        {repeat("\xc3\xa9", 4096) + "a", false},  // 4097 characters, 8193 bytes
        {repeat("\xe2\x82\xac", 2731), false},    // 2731 characters, 8193 bytes
        {"", false},
        {"\xc3", false},              // truncated sequence
        {"\xc0\xaf", false},          // overlong
        {"\xed\xa0\x80", false},      // a surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index);
        const std::string name = namespaceFor(++index);
        if (c.accepted) {
            store_.write(name, c.text);
            EXPECT_EQ(store_.read(name), c.text);
        } else {
            expectFailure<ArgumentError>([&] { store_.write(name, c.text); }, "Invalid identity record");
            EXPECT_FALSE(fs::exists(record(name)));
            EXPECT_FALSE(fs::exists(pending(name)));
        }
    }
}

TEST_F(StoreTest, ARefusedRecordCreatesNoFolder) {
    expectFailure<ArgumentError>([&] { store_.write(namespaceFor(1), std::string(8193, 'a')); },
                                 "Invalid identity record");
    EXPECT_TRUE(fs::is_empty(base_));
}

// The states of a namespace and what read and both kinds of write do in
// each. A pending file is resolved first: with no record beside it, one that
// unprotects is finished and one that does not is removed; beside a record,
// one of the record's text is removed and one of another text stays, blocking
// reads only.
enum class Pending { none, complete, damaged, sameAsRecord, otherThanRecord };

struct StateCase {
    const char* name;
    bool record;
    Pending pending;
};

class StateTableTest : public StoreTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(StateTableTest, ReadAndWriteFollowTheState) {
    const StateCase state = GetParam();
    const std::string stored = "stored text \xe2\x9c\x93", halfWritten = "half-written text";
    const std::string readName = namespaceFor(1), sameName = namespaceFor(2), otherName = namespaceFor(3);
    Bytes pendingBytes;
    switch (state.pending) {
        case Pending::none:
            break;
        case Pending::complete:
        case Pending::otherThanRecord:
            pendingBytes = sealed(halfWritten);
            break;
        case Pending::damaged:
            pendingBytes = sealed(halfWritten);
            pendingBytes.resize(pendingBytes.size() / 2);
            break;
        case Pending::sameAsRecord:
            pendingBytes = sealed(stored);
            break;
    }
    for (const std::string& name : {readName, sameName, otherName}) {
        if (state.record) store_.write(name, stored);
        if (state.pending != Pending::none) {
            fs::create_directories(folder());
            writeBytes(pending(name), pendingBytes);
        }
    }
    const bool pendingStays = state.pending == Pending::otherThanRecord;
    // What a namespace holds once its pending file is resolved.
    const std::optional<std::string> resolved =
        state.record
            ? std::optional<std::string>(stored)
            : (state.pending == Pending::complete ? std::optional<std::string>(halfWritten) : std::nullopt);

    if (pendingStays) {
        expectFailure<StateError>([&] { store_.read(readName); }, kInterrupted);
        EXPECT_EQ(readBytes(pending(readName)), pendingBytes);
    } else {
        EXPECT_EQ(store_.read(readName), resolved);
        EXPECT_FALSE(fs::exists(pending(readName)));
    }
    EXPECT_EQ(store_.read(readName + "_recovery_check_v1"), std::nullopt);  // other namespaces unaffected

    const std::string other = "other text";
    if (resolved) {
        store_.write(sameName, *resolved);
        expectFailure<StateError>([&] { store_.write(otherName, other); }, kCannotReplace);
        if (!pendingStays) {
            EXPECT_EQ(store_.read(sameName), resolved);
        }
    } else {
        store_.write(sameName, stored);
        store_.write(otherName, other);
        EXPECT_EQ(store_.read(sameName), stored);
        EXPECT_EQ(store_.read(otherName), other);
    }
    for (const std::string& name : {sameName, otherName}) {
        EXPECT_EQ(fs::exists(pending(name)), pendingStays);
        if (pendingStays) {
            EXPECT_EQ(readBytes(pending(name)), pendingBytes);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, StateTableTest,
    ::testing::Values(StateCase{"empty", false, Pending::none}, StateCase{"stored", true, Pending::none},
                      StateCase{"completePendingWithoutRecord", false, Pending::complete},
                      StateCase{"damagedPendingWithoutRecord", false, Pending::damaged},
                      StateCase{"damagedPendingWithRecord", true, Pending::damaged},
                      StateCase{"pendingEqualToRecord", true, Pending::sameAsRecord},
                      StateCase{"pendingOtherThanRecord", true, Pending::otherThanRecord}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreTest, RewritesLeaveEveryFileAsItWas) {
    const std::string name = namespaceFor(1);
    store_.write(name, "first text");
    store_.write(namespaceFor(1, true), "marker");
    const Snapshot before = snapshot(folder());
    const Bytes recordBytes = readBytes(record(name));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // so any touch shows in the times

    store_.write(name, "first text");
    EXPECT_EQ(snapshot(folder()), before);

    expectFailure<StateError>([&] { store_.write(name, "second text"); }, kCannotReplace);
    expectFailure<StateError>([&] { store_.write(name, "first text "); }, kCannotReplace);
    EXPECT_EQ(snapshot(folder()), before);
    EXPECT_EQ(readBytes(record(name)), recordBytes);
    EXPECT_EQ(store_.read(name), "first text");
}

// A failure at each step of a write, then a fresh store over the same
// folder (a restarted program): the lock was released, the namespace is
// either empty or holds the text, never unreadable, and the write can be
// repeated. The write reports success exactly when the record was stored; a
// failed write that left its text to be finished later says so
// (SaveOutcomeUnknown), and every other failed write left nothing.
enum class Outcome { empty, complete };

struct FaultCase {
    const char* name;
    Fault fault;
    bool failProtect = false;    // the data protection refuses to seal
    bool failReadBack = false;   // the read-back does not unprotect
    bool alterReadBack = false;  // the read-back differs from the text
    bool writeSucceeds = false;
    Outcome outcome = Outcome::empty;
    bool failRemove = false;  // removing a file fails too
};

class WriteFaultTest : public StoreTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(WriteFaultTest, AFreshStoreIsEmptyOrComplete) {
    const FaultCase c = GetParam();
    for (const bool marker : {false, true}) {
        SCOPED_TRACE(marker ? "recovery marker" : "identity record");
        const std::string name = namespaceFor(marker ? 2 : 1, marker), text = "record text of " + name;
        files_->fault = c.fault;
        files_->only = name + ".dpapi";
        files_->failRemove = c.failRemove;
        protection_->failProtect = c.failProtect ? 1 : 0;
        protection_->failUnprotect = c.failReadBack ? 1 : 0;
        protection_->alterUnprotected = c.alterReadBack;

        bool succeeded = true, outcomeUnknown = false;
        try {
            store_.write(name, text);
        } catch (const SaveOutcomeUnknown&) {
            succeeded = false;
            outcomeUnknown = true;
        } catch (const std::exception&) {
            succeeded = false;
        }
        files_->fault = Fault::none;
        files_->failRemove = false;
        protection_->alterUnprotected = false;
        EXPECT_EQ(succeeded, c.writeSucceeds);
        if (!succeeded) {
            EXPECT_EQ(outcomeUnknown, c.outcome == Outcome::complete);
        }
        EXPECT_EQ(files_->heldLocks, 0);
        if (c.fault != Fault::none) {
            EXPECT_GT(files_->fired, 0);
        }
        files_->fired = 0;

        DesktopKeyStore restarted(std::make_shared<MemoryProtection>(), base_);
        EXPECT_EQ(restarted.read(name),
                  c.outcome == Outcome::complete ? std::optional<std::string>(text) : std::nullopt);
        // Only a write that never reported success is finished by a later one.
        EXPECT_EQ(restarted.takeRolledForward(name), c.outcome == Outcome::complete && !c.writeSucceeds);
        EXPECT_FALSE(fs::exists(pending(name)));
        restarted.write(name, text);
        EXPECT_EQ(restarted.read(name), text);
        EXPECT_FALSE(fs::exists(record(name) + ".new"));
        expectFailure<StateError>([&] { restarted.write(name, "another text"); }, kCannotReplace);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, WriteFaultTest,
    ::testing::Values(
        FaultCase{"createFolder", Fault::createFolders},  //
        FaultCase{"lock", Fault::lock},                   //
        FaultCase{"protect", Fault::none, true},          //
        FaultCase{"beforeWrite", Fault::writeBefore},     //
        FaultCase{"partlyWritten", Fault::writePartly}, FaultCase{"afterWriteBeforeFlush", Fault::writeAfter},
        FaultCase{"beforeReadBack", Fault::readBackBefore},
        FaultCase{"readBackDoesNotUnprotect", Fault::none, false, true},
        FaultCase{"readBackDiffers", Fault::none, false, false, true},
        FaultCase{"beforeStage", Fault::stageBefore}, FaultCase{"afterStage", Fault::stageAfter},
        FaultCase{"beforeRename", Fault::renameBefore},
        FaultCase{"afterRename", Fault::renameAfter, false, false, false, true, Outcome::complete},
        FaultCase{"beforeFolderFlush", Fault::folderFlushBefore, false, false, false, true,
                  Outcome::complete},
        FaultCase{"afterFolderFlush", Fault::folderFlushAfter, false, false, false, true, Outcome::complete},
        FaultCase{"firstFolderFlush", Fault::folderFlushOnce, false, false, false, true, Outcome::complete},
        // The failed write cannot take back what it wrote.
        FaultCase{"afterWriteBeforeFlushNoRemove", Fault::writeAfter, false, false, false, false,
                  Outcome::empty, true},
        FaultCase{"afterStageNoRemove", Fault::stageAfter, false, false, false, false, Outcome::complete,
                  true},
        FaultCase{"beforeRenameNoRemove", Fault::renameBefore, false, false, false, false, Outcome::complete,
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// A write that was interrupted after its pending file was in place, then
// resumed in the same store: the next write of another text finishes the
// left pending file without sealing anything again, and is refused by the
// record it became.
TEST_F(StoreTest, TheNextWriteFinishesAnInterruptedOne) {
    const std::string name = namespaceFor(1);
    files_->fault = Fault::renameBefore;
    files_->failRemove = true;
    EXPECT_THROW(store_.write(name, "first text"), SaveOutcomeUnknown);
    files_->fault = Fault::none;
    files_->failRemove = false;
    ASSERT_TRUE(fs::exists(pending(name)));
    const int sealedBefore = protection_->protectCalls;
    expectFailure<StateError>([&] { store_.write(name, "second text"); }, kCannotReplace);
    EXPECT_EQ(protection_->protectCalls, sealedBefore);
    EXPECT_TRUE(store_.takeRolledForward(name));
    EXPECT_FALSE(store_.takeRolledForward(name));
    EXPECT_EQ(store_.read(name), "first text");
    EXPECT_FALSE(fs::exists(pending(name)));
}

// A pending file is finished only once its bytes are flushed: when that
// flush fails it is removed, never renamed into a record.
TEST_F(StoreTest, APendingFileIsFlushedBeforeItIsFinished) {
    const std::string name = namespaceFor(1);
    fs::create_directories(folder());
    writeBytes(pending(name), sealed("text"));
    files_->fault = Fault::pendingFlush;
    EXPECT_THROW(store_.read(name), std::system_error);
    EXPECT_EQ(files_->fired, 1);
    files_->fault = Fault::none;
    EXPECT_FALSE(fs::exists(pending(name)));
    EXPECT_FALSE(fs::exists(record(name)));
    EXPECT_EQ(store_.read(name), std::nullopt);
    EXPECT_FALSE(store_.takeRolledForward(name));

    writeBytes(pending(name), sealed("text"));
    EXPECT_EQ(store_.read(name), "text");
    EXPECT_TRUE(store_.takeRolledForward(name));
}

// A pending file that cannot be read because of the operating system (not
// because of what it holds) is not judged: the read fails and the file stays.
TEST_F(StoreTest, APendingFileThatCannotBeReadStays) {
    const std::string name = namespaceFor(1);
    fs::create_directories(folder());
    writeBytes(pending(name), sealed("text"));
    files_->fault = Fault::readBackBefore;
    files_->only = name;
    EXPECT_THROW(store_.read(name), std::system_error);
    EXPECT_EQ(readBytes(pending(name)), sealed("text"));
    files_->fault = Fault::none;
    EXPECT_EQ(store_.read(name), "text");
}

// Objects in place of a record that are not a readable record: read and write
// of that namespace fail alike and leave the object as it was.
TEST_F(StoreTest, UnreadableRecordsFailAndStayAsTheyAre) {
    Bytes damaged = sealed("a record");
    damaged[damaged.size() / 2] ^= 0x40;
    const Bytes notUtf8 = protection_->protect(SecretBytes(Bytes{'a', 0xff, 'b'}));
    const Bytes otherUser = MemoryProtection(0x33).protect(SecretBytes(toBytes("a record")));
    const struct {
        const char* name;
        std::function<void(const std::string& path)> place;
        const char* message;
    } cases[] = {
        {"folder", [](const std::string& path) { fs::create_directory(path); },
         "Regular identity file required"},
        {"empty file", [](const std::string& path) { writeBytes(path, {}); }, "Invalid identity file"},
        {"16385 bytes", [](const std::string& path) { writeBytes(path, Bytes(16385, 0x41)); },
         "Identity file too large"},
        {"16384 bytes", [](const std::string& path) { writeBytes(path, Bytes(16384, 0x41)); },
         kProtectionUnavailable},
        {"damaged", [&](const std::string& path) { writeBytes(path, damaged); }, kProtectionUnavailable},
        {"other user", [&](const std::string& path) { writeBytes(path, otherUser); }, kProtectionUnavailable},
        {"not UTF-8", [&](const std::string& path) { writeBytes(path, notUtf8); },
         "Identity file is not UTF-8"},
    };
    store_.write(namespaceFor(100), "creates the folder and write.lock");
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = namespaceFor(++index);
        c.place(record(name));
        const Snapshot before = snapshot(folder());
        auto check = [&](const std::function<void()>& action) {
            if (std::string(c.message) == "Identity file is not UTF-8") {
                expectFailure<FormatError>(action, c.message);
            } else {
                expectFailure<StateError>(action, c.message);
            }
        };
        check([&] { store_.read(name); });
        check([&] { store_.write(name, "a record"); });
        EXPECT_EQ(snapshot(folder()), before);
    }
}

// While the protection cannot be reached (service down, keyring locked), an
// interrupted write is left exactly as it is at every step it can have
// reached, reads and writes fail with the protection's sentence, and once
// the protection is back the text it was writing is the record.
TEST_F(StoreTest, AnUnreachableProtectionDeletesNothing) {
    const std::string name = namespaceFor(1), text = "identity text";
    const struct {
        const char* step;
        bool pending;
        bool record;
    } steps[] = {
        {"pending written", true, false},
        {"pending beside its record", true, true},
        {"record renamed, folder not flushed", false, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        fs::remove_all(base_ + "/QivMarket");
        fs::create_directories(folder());
        if (step.pending) writeBytes(pending(name), sealed(text));
        if (step.record) writeBytes(record(name), sealed(text));
        const Snapshot before = snapshot(folder());
        protection_->failUnprotect = 1000;
        for (int attempt = 0; attempt < 2; ++attempt) {
            expectFailure<StateError>([&] { store_.read(name); }, kProtectionUnavailable);
            expectFailure<StateError>([&] { store_.write(name, text); }, kProtectionUnavailable);
            expectFailure<StateError>([&] { store_.write(name, "other text"); }, kProtectionUnavailable);
        }
        protection_->failUnprotect = 0;
        const Snapshot after = snapshot(folder());
        for (const auto& [path, entry] : before) {
            ASSERT_EQ(after.count(path), 1u) << path;
            EXPECT_EQ(after.at(path).bytes, entry.bytes) << path;
        }
        EXPECT_EQ(store_.read(name), text);
        store_.write(name, text);
        EXPECT_FALSE(fs::exists(pending(name)));
    }
}

// One sealing key serves every record, so a sealed record could be copied
// under the name of another kind. A text that shows the other kind (a
// recovery marker under an identity's name, a backup under a marker's) is
// never a record: a pending file of it is removed, never finished, a record
// of it reads as an invalid file, and writing one is refused.
TEST_F(StoreTest, ARecordIsOfTheKindItsNameSays) {
    const std::string identityText =
        R"({"schema":"qiv-production-recovery-v1","purpose":"production-escrow-identity"})";
    const std::string markerText =
        R"({"body":{"schema":"qiv-local-recovery-check-v1","namespace":"n"},"signature":"c2ln"})";
    const struct {
        const char* name;
        std::string storageNamespace;
        std::string own;
        std::string planted;
    } cases[] = {
        {"marker under an identity's name", namespaceFor(1), identityText, markerText},
        {"identity under a marker's name", namespaceFor(1, true), markerText, identityText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(base_ + "/QivMarket");
        fs::create_directories(folder());
        const std::string& name = c.storageNamespace;

        writeBytes(pending(name), sealed(c.planted));
        EXPECT_EQ(store_.read(name), std::nullopt);
        EXPECT_FALSE(fs::exists(pending(name)));
        EXPECT_FALSE(fs::exists(record(name)));
        EXPECT_FALSE(store_.takeRolledForward(name));

        writeBytes(pending(name), sealed(c.planted));
        store_.write(name, c.own);
        EXPECT_EQ(store_.read(name), c.own);
        EXPECT_FALSE(fs::exists(pending(name)));

        fs::remove(record(name));
        writeBytes(record(name), sealed(c.planted));
        expectFailure<StateError>([&] { store_.read(name); }, "Invalid identity file");
        EXPECT_EQ(readBytes(record(name)), sealed(c.planted));
        fs::remove(record(name));
        expectFailure<ArgumentError>([&] { store_.write(name, c.planted); }, "Invalid identity record");
        EXPECT_FALSE(fs::exists(record(name)));
    }
}

// A pending object that is not a file (so not one this store wrote) is never
// removed: it blocks its namespace as it did before.
TEST_F(StoreTest, APendingObjectThatIsNotAFileBlocksTheNamespace) {
    const std::string name = namespaceFor(1);
    fs::create_directories(pending(name));
    expectFailure<StateError>([&] { store_.read(name); }, kInterrupted);
    expectFailure<StateError>([&] { store_.write(name, "text"); }, kInterrupted);
    EXPECT_FALSE(fs::exists(record(name)));
    EXPECT_TRUE(fs::is_directory(pending(name)));
}

// ---- the store folder is the user's own ----

#ifndef _WIN32
constexpr const char* kFolderNotPrivate = "Private store folder required";

TEST_F(StoreTest, FoldersAreCreatedForTheUserAlone) {
    store_.write(namespaceFor(1), "text");
    for (const std::string& path : {base_ + "/QivMarket", folder()}) {
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all) << path;
    }
}

#endif

#ifdef _WIN32
// A symbolic link (a reparse point) to a file; std::filesystem of MinGW
// cannot make or recognise one.
void makeLink(const std::string& target, const std::string& at) {
    const std::wstring wideTarget(target.begin(), target.end()), wideAt(at.begin(), at.end());  // ASCII
    if (!CreateSymbolicLinkW(wideAt.c_str(), wideTarget.c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        throw fs::filesystem_error("cannot create symlink", target, at,
                                   std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    }
}
bool isLink(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(std::wstring(path.begin(), path.end()).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
#else
void makeLink(const std::string& target, const std::string& at) { fs::create_symlink(target, at); }
bool isLink(const std::string& path) { return fs::is_symlink(path); }
#endif

// Links (on Windows: symbolic-link reparse points) in place of the store's
// files are never followed: nothing is read from or created at a link's
// target, and a link is not removed either.
TEST_F(StoreTest, LinksInPlaceOfStoreFilesAreRefused) {
    const std::string name = namespaceFor(1), outside = base_ + "/outside";
    fs::create_directories(folder());
    fs::create_directories(outside);
    writeBytes(outside + "/record", sealed("planted text"));
    const auto link = [](const std::string& target, const std::string& at) { makeLink(target, at); };
    try {
        link(outside + "/record", base_ + "/probe-link");
    } catch (const fs::filesystem_error& error) {
        GTEST_SKIP() << "this system cannot make symbolic links here: " << error.what();
    }
    // (Wine reports success but makes no link.)
    if (!isLink(base_ + "/probe-link")) GTEST_SKIP() << "this system makes no symbolic links here";

    // write.lock a dangling link: the write fails and creates no target.
    link(outside + "/lock-target", folder() + "/write.lock");
    EXPECT_THROW(store_.write(name, "text"), std::system_error);
    EXPECT_FALSE(fs::exists(outside + "/lock-target"));
    EXPECT_FALSE(fs::exists(record(name)));
    fs::remove(folder() + "/write.lock");

    // A record that is a link to a good record elsewhere.
    link(outside + "/record", record(name));
    expectFailure<StateError>([&] { store_.read(name); }, "Regular identity file required");
    expectFailure<StateError>([&] { store_.write(name, "planted text"); }, "Regular identity file required");
    EXPECT_TRUE(isLink(record(name)));
    fs::remove(record(name));

    // A pending file that is a link, dangling or not: kept and blocking.
    for (const std::string& target : {outside + "/record", outside + "/pending-target"}) {
        SCOPED_TRACE(target);
        link(target, pending(name));
        expectFailure<StateError>([&] { store_.read(name); }, kInterrupted);
        expectFailure<StateError>([&] { store_.write(name, "text"); }, kInterrupted);
        EXPECT_TRUE(isLink(pending(name)));
        EXPECT_FALSE(fs::exists(record(name)));
        fs::remove(pending(name));
    }
    EXPECT_FALSE(fs::exists(outside + "/pending-target"));
    EXPECT_EQ(readBytes(outside + "/record"), sealed("planted text"));
}

#ifndef _WIN32
// A store folder that someone else could have put records in, or could
// change, is refused by reads and writes alike and left as it is.
TEST_F(StoreTest, AStoreFolderThatIsNotTheUsersOwnIsRefused) {
    const std::string name = namespaceFor(1);
    const struct {
        const char* name;
        std::function<void()> make;
        std::function<void()> undo;
    } cases[] = {
        {"writable by everyone", [&] { fs::permissions(folder(), fs::perms::all); },
         [&] { fs::permissions(folder(), fs::perms::owner_all); }},
        {"writable by the group",
         [&] { fs::permissions(folder(), fs::perms::owner_all | fs::perms::group_all); },
         [&] { fs::permissions(folder(), fs::perms::owner_all); }},
        {"a link to a private folder",
         [&] {
             fs::rename(folder(), base_ + "/elsewhere");
             fs::create_directory_symlink(base_ + "/elsewhere", folder());
         },
         [&] {
             fs::remove(folder());
             fs::rename(base_ + "/elsewhere", folder());
         }},
        {"owned by another user",
         [&] {
             if (::geteuid() == 0) {
                 EXPECT_EQ(::chown(folder().c_str(), 65534, 65534), 0);  // nobody
             }
         },
         [&] { EXPECT_EQ(::chown(folder().c_str(), ::geteuid(), ::getegid()), 0); }},
    };
    store_.write(name, "text");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "owned by another user" && ::geteuid() != 0) {
            std::printf("skipped \"%s\": changing a folder's owner needs root\n", c.name);
            continue;
        }
        c.make();
        const Snapshot before = snapshot(base_);
        expectFailure<StateError>([&] { store_.read(name); }, kFolderNotPrivate);
        expectFailure<StateError>([&] { store_.write(namespaceFor(2), "text"); }, kFolderNotPrivate);
        EXPECT_EQ(snapshot(base_), before);
        c.undo();
        EXPECT_EQ(store_.read(name), "text");
    }
    // Readable by others is not a refusal: the records are sealed anyway.
    fs::permissions(folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(store_.read(name), "text");
}
#endif

#ifndef _WIN32
// The platform file operations with a FIFO put in place of the file an
// operation is about to open, after the store has inspected it: the swap an
// attacker can race in between lstat and open, made certain.
class FifoSwappingFiles final : public StoreFiles {
public:
    // The operation ("read", "lock", "write", "flush") and path to swap at.
    std::string operation;
    std::string path;
    int swaps = 0;

    PathInfo inspect(const std::string& at) override { return inner_->inspect(at); }
    bool exists(const std::string& at) override { return inner_->exists(at); }
    Bytes readFile(const std::string& at, std::size_t limit) override {
        swap("read", at);
        return inner_->readFile(at, limit);
    }
    FolderState inspectFolder(const std::string& at) override { return inner_->inspectFolder(at); }
    void createFolders(const std::string& at) override { inner_->createFolders(at); }
    std::unique_ptr<FileLock> lockExclusive(const std::string& at) override {
        swap("lock", at);
        return inner_->lockExclusive(at);
    }
    void writeDurably(const std::string& at, ByteView bytes) override {
        swap("write", at);
        inner_->writeDurably(at, bytes);
    }
    void flushFile(const std::string& at) override {
        swap("flush", at);
        inner_->flushFile(at);
    }
    void renameNoReplace(const std::string& from, const std::string& to) override {
        inner_->renameNoReplace(from, to);
    }
    void flushFolder(const std::string& at) override { inner_->flushFolder(at); }
    void remove(const std::string& at) override { inner_->remove(at); }

private:
    void swap(const char* op, const std::string& at) {
        if (operation != op || path != at) return;
        ::unlink(at.c_str());
        ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at;
        ++swaps;
    }
    std::shared_ptr<StoreFiles> inner_ = platformStoreFiles();
};

// Hundreds of swaps at each open of a record, a pending file, a fresh write
// and the lock file: every one fails at once with the open refused, none
// waits for the FIFO's other end (the alarm ends a hung run).
TEST(StoreFilesTest, AFifoSwappedInForAStoreFileNeverBlocks) {
    const std::string base = makeTempFolder();
    const auto protection = std::make_shared<MemoryProtection>();
    const auto swapping = std::make_shared<FifoSwappingFiles>();
    DesktopKeyStore plain(protection, base);
    DesktopKeyStore swapped(protection, base, swapping);
    const std::string folder = plain.folder(), name = namespaceFor(1);
    const std::string record = folder + "/" + name + ".dpapi", pending = record + ".pending";
    const auto expectRefusedOpen = [](const std::function<void()>& action) {
        try {
            action();
            ADD_FAILURE() << "the operation went through the FIFO";
        } catch (const std::system_error& error) {
            // EINVAL: opened and refused by fstat; ENXIO: a FIFO without a
            // reader refuses a non-blocking open for writing.
            EXPECT_TRUE(error.code().value() == EINVAL || error.code().value() == ENXIO) << error.what();
        }
    };
    const Bytes sealedText = protection->protect(SecretBytes(toBytes("text")));
    const struct {
        const char* operation;
        std::string path;
        std::function<void()> prepare;  // the folder before the swapped operation
        std::function<void()> action;
    } cases[] = {
        {"read", record, [&] { plain.write(name, "text"); }, [&] { swapped.read(name); }},
        {"read", pending,
         [&] {
             fs::create_directories(folder);
             writeBytes(pending, sealedText);
         },
         [&] { swapped.read(name); }},
        {"flush", pending,
         [&] {
             fs::create_directories(folder);
             writeBytes(pending, sealedText);
         },
         [&] { swapped.read(name); }},
        {"write", record + ".new", [] {}, [&] { swapped.write(name, "text"); }},
        {"lock", folder + "/write.lock", [] {}, [&] { swapped.write(name, "text"); }},
    };
    ::alarm(120);
    constexpr int kRuns = 100;
    for (int run = 0; run < kRuns; ++run) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.operation) + " " + c.path + " run " + std::to_string(run));
            fs::remove_all(base + "/QivMarket");
            c.prepare();
            swapping->operation = c.operation;
            swapping->path = c.path;
            expectRefusedOpen(c.action);
        }
    }
    ::alarm(0);
    EXPECT_EQ(swapping->swaps, static_cast<int>(std::size(cases)) * kRuns);
    fs::remove_all(base + "/QivMarket");
    plain.write(name, "text");
    EXPECT_EQ(plain.read(name), "text");
    fs::remove_all(base);
}
#endif

TEST(StoreFilesTest, RenameNeverReplacesAnExistingFile) {
    const std::string base = makeTempFolder();
    const auto files = platformStoreFiles();
    const std::string from = base + "/from", to = base + "/to";
    files->writeDurably(from, toBytes("new"));
    files->writeDurably(to, toBytes("old"));
    EXPECT_THROW(files->renameNoReplace(from, to), std::system_error);
    EXPECT_EQ(readBytes(from), toBytes("new"));
    EXPECT_EQ(readBytes(to), toBytes("old"));

    fs::remove(to);
    files->renameNoReplace(from, to);
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(readBytes(to), toBytes("new"));
    fs::remove_all(base);
}

// Two writers at once over the same folder, writing the same namespaces:
// shared texts succeed for both, and for each differing text exactly one
// writer wins and the other is refused by the record alone; no write is lost,
// mixed or left pending.
void expectSerialisedOutcomes(const std::string& base, const std::vector<std::string>& first,
                              const std::vector<std::string>& second, int count) {
    ASSERT_EQ(first.size(), static_cast<std::size_t>(count));
    ASSERT_EQ(second.size(), static_cast<std::size_t>(count));
    DesktopKeyStore reader(std::make_shared<MemoryProtection>(), base);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const std::optional<std::string> text = reader.read(namespaceFor(i));
        if (i % 2 == 0) {
            EXPECT_EQ(first[i], "ok");
            EXPECT_EQ(second[i], "ok");
            EXPECT_EQ(text, "shared text " + std::to_string(i));
        } else {
            const bool firstWon = first[i] == "ok";
            EXPECT_EQ(firstWon ? second[i] : first[i], kCannotReplace);
            EXPECT_EQ(text, std::string(firstWon ? "first" : "second") + " text " + std::to_string(i));
        }
    }
    int entries = 0;
    for (const auto& item : fs::directory_iterator(reader.folder())) {
        EXPECT_NE(item.path().extension(), ".pending");
        ++entries;
    }
    EXPECT_EQ(entries, count + 1);  // the records and write.lock
}

constexpr int kRaceCount = 60;

TEST(KeyStoreConcurrencyTest, WritersInTwoProcessesAreSerialised) {
    const std::string base = makeTempFolder();
    WriterJob job{base, "first", base + "/go", "", base + "/first.out", kRaceCount};
    ChildWriter first(job);
    job.label = "second";
    job.output = base + "/second.out";
    ChildWriter second(job);
    writeBytes(base + "/go", {});
    ASSERT_EQ(first.wait(), 0);
    ASSERT_EQ(second.wait(), 0);
    expectSerialisedOutcomes(base, readLines(base + "/first.out"), readLines(base + "/second.out"),
                             kRaceCount);
    fs::remove_all(base);
}

TEST(KeyStoreConcurrencyTest, WritersInTwoThreadsShareOneStore) {
    const std::string base = makeTempFolder();
    DesktopKeyStore store(std::make_shared<MemoryProtection>(), base);
    std::atomic<bool> go{false};
    std::vector<std::string> first, second;
    std::thread a([&] {
        while (!go) std::this_thread::yield();
        first = writeMany(store, "first", kRaceCount);
    });
    std::thread b([&] {
        while (!go) std::this_thread::yield();
        second = writeMany(store, "second", kRaceCount);
    });
    go = true;
    a.join();
    b.join();
    expectSerialisedOutcomes(base, first, second, kRaceCount);
    fs::remove_all(base);
}

TEST(KeyStoreConcurrencyTest, AWriterInAnotherProcessWaitsForTheLock) {
    const std::string base = makeTempFolder();
    const std::string folder = base + "/QivMarket/Signer";
    const std::string record = folder + "/" + namespaceFor(0) + ".dpapi";
    const auto files = platformStoreFiles();
    files->createFolders(folder);
    auto lock = files->lockExclusive(folder + "/write.lock");

    ChildWriter child(WriterJob{base, "child", "", base + "/ready", base + "/child.out", 1});
    waitForFile(base + "/ready");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(record));
    EXPECT_FALSE(fs::exists(record + ".pending"));

    lock.reset();
    ASSERT_EQ(child.wait(), 0);
    EXPECT_EQ(readLines(base + "/child.out"), std::vector<std::string>{"ok"});
    EXPECT_EQ(DesktopKeyStore(std::make_shared<MemoryProtection>(), base).read(namespaceFor(0)),
              "shared text 0");
    fs::remove_all(base);
}

// ---- the local application data folder ----

void setVariable(const char* name, const char* value) {
#ifdef _WIN32
    const std::string n(name);
    const std::wstring wideName(n.begin(), n.end());
    if (value == nullptr) {
        SetEnvironmentVariableW(wideName.c_str(), nullptr);
    } else {
        const std::string v(value);
        SetEnvironmentVariableW(wideName.c_str(), std::wstring(v.begin(), v.end()).c_str());
    }
#else
    if (value == nullptr) {
        unsetenv(name);
    } else {
        setenv(name, value, 1);
    }
#endif
}

class ScopedVariables {
public:
    explicit ScopedVariables(std::vector<const char*> names) : names_(std::move(names)) {
        for (const char* name : names_) saved_.push_back(environmentText(name));
    }
    ~ScopedVariables() {
        for (std::size_t i = 0; i < names_.size(); ++i)
            setVariable(names_[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    }

private:
    std::vector<const char*> names_;
    std::vector<std::optional<std::string>> saved_;
};

TEST(LocalAppDataTest, FolderComesFromThePlatformVariables) {
#ifdef _WIN32
    const ScopedVariables restore({"LOCALAPPDATA"});
    const struct {
        const char* localAppData;
        const char* expected;  // nullptr: unavailable
    } cases[] = {
        {"C:\\Users\\someone\\AppData\\Local", "C:\\Users\\someone\\AppData\\Local"},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const auto& c : cases) {
        setVariable("LOCALAPPDATA", c.localAppData);
#else
    const ScopedVariables restore({"XDG_DATA_HOME", "HOME"});
    const struct {
        const char* xdgDataHome;
        const char* home;
        const char* expected;  // nullptr: unavailable
    } cases[] = {
        {"/data/home", "/home/someone", "/data/home"},
        {nullptr, "/home/someone", "/home/someone/.local/share"},
        {"", "/home/someone", "/home/someone/.local/share"},
        {nullptr, "", nullptr},
        {nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        setVariable("XDG_DATA_HOME", c.xdgDataHome);
        setVariable("HOME", c.home);
#endif
        if (c.expected == nullptr) {
            expectFailure<StateError>([] { DesktopKeyStore::localAppDataFolder(); },
                                      kLocalAppDataUnavailable);
            expectFailure<StateError>([] { DesktopKeyStore store(std::make_shared<MemoryProtection>()); },
                                      kLocalAppDataUnavailable);
        } else {
            EXPECT_EQ(DesktopKeyStore::localAppDataFolder(), c.expected);
            EXPECT_EQ(DesktopKeyStore(std::make_shared<MemoryProtection>()).folder(),
                      std::string(c.expected) + "/QivMarket/Signer");
        }
    }
}

// ---- the platform protection, end to end ----

#ifdef _WIN32
constexpr const char* kLocalAppDataVariable = "LOCALAPPDATA";
std::shared_ptr<DataProtection> makePlatformProtection() { return platformDataProtection(); }
void forgetPlatformKey() {}
#else
constexpr const char* kLocalAppDataVariable = "XDG_DATA_HOME";
// A key of its own in the Secret Service, removed at the end.
const std::string testSchema = "org.qivmarket.Signer.Test.StoreKey" + std::to_string(::getpid());
std::shared_ptr<DataProtection> makePlatformProtection() {
    return std::make_shared<SecretServiceProtection>(testSchema, "QIV Signer key store test key");
}
void forgetPlatformKey() {
    SecretSchema schema{};
    schema.name = testSchema.c_str();
    schema.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
    secret_password_clear_sync(&schema, nullptr, nullptr, "purpose", "key-store-record-key-v1", nullptr);
}
#endif

TEST(PlatformProtectionStoreTest, RecordsRoundTripAndDamageIsDetected) {
    struct Cleanup {
        std::string base = makeTempFolder();
        ~Cleanup() {
            forgetPlatformKey();
            fs::remove_all(base);
        }
    } cleanup;
    const std::string& base = cleanup.base;
    const std::string name = namespaceFor(1), marker = namespaceFor(1, true);
    const std::string text = "{\"schema\":\"record\",\"note\":\"caf\xc3\xa9\"}";
    {
        // The folder found through the environment, as at start-up.
        const ScopedVariables restore({kLocalAppDataVariable});
        setVariable(kLocalAppDataVariable, base.c_str());
        DesktopKeyStore store(makePlatformProtection());
        ASSERT_EQ(store.folder(), base + "/QivMarket/Signer");
        store.write(name, text);
        store.write(marker, "marker");
        store.write(name, text);
        expectFailure<StateError>([&] { store.write(name, "changed"); }, kCannotReplace);
    }
    DesktopKeyStore store(makePlatformProtection(), base);  // a fresh protection finds the same key
    EXPECT_EQ(store.read(name), text);
    EXPECT_EQ(store.read(marker), "marker");

    const std::string path = store.folder() + "/" + name + ".dpapi";
    const Bytes sealed = readBytes(path);
    EXPECT_EQ(std::search(sealed.begin(), sealed.end(), text.begin(), text.end()), sealed.end());

    // Damage in the sealed body and in its authentication, and a cut-off end.
    // (Wine's data protection ignores some header fields, so the header is
    // not among the damaged places.)
    Bytes body = sealed, tag = sealed, cut = sealed;
    body[body.size() - 40] ^= 0x01;
    tag.back() ^= 0x01;
    cut.pop_back();
    int index = 1;
    for (const Bytes& damaged : {body, tag, cut}) {
        const std::string damagedName = namespaceFor(++index);
        const std::string damagedPath = store.folder() + "/" + damagedName + ".dpapi";
        writeBytes(damagedPath, damaged);
        expectFailure<StateError>([&] { store.read(damagedName); }, kProtectionUnavailable);
        EXPECT_EQ(readBytes(damagedPath), damaged);
    }

    // Pending files beside the record: one of another text stays and blocks
    // reads; a damaged one and one equal to the record are removed.
    const Bytes otherText = makePlatformProtection()->protect(SecretBytes(toBytes("other text")));
    writeBytes(path + ".pending", otherText);
    expectFailure<StateError>([&] { store.read(name); }, kInterrupted);
    store.write(name, text);  // decided by the record alone
    EXPECT_EQ(readBytes(path + ".pending"), otherText);
    for (const Bytes& removed : {body, sealed}) {
        writeBytes(path + ".pending", removed);
        EXPECT_EQ(store.read(name), text);
        EXPECT_FALSE(fs::exists(path + ".pending"));
    }
}

}  // namespace
}  // namespace qiv
