// vellum-cli on the real store (the test session's Secret Service) when the
// process is killed, or the disk is full, in the middle of writing the
// identity record or the recovery marker: afterwards `identity status`
// answers and a retry succeeds, never a read failure for good. Also: the
// running program is not dumpable and writes no core file. POSIX only: the
// Windows build runs the key store's recovery cases in the key-store tests.
#ifndef _WIN32

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/cli_fixture.h"

extern char** environ;

namespace qiv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::ProcessResult;

const std::string kPassphrase = "correct horse battery staple";
constexpr const char* kStatusSaved = "{\"opened\":true,\"saved\":true}\n";
constexpr const char* kStatusEmpty = "{\"opened\":true,\"saved\":false}\n";
// The status when opening finished a create that had not (the note below on
// standard error).
constexpr const char* kStatusRolledForward =
    "{\"opened\":true,\"saved\":true,\"interruptedSaveCompleted\":true}\n";
constexpr const char* kRolledForwardNote =
    "This identity was saved by an earlier create that did not finish, so its backup was never shown.";
constexpr int kRunsPerOperation = 100;

// ---- a child process this test controls (killed, limited, another user) ----

struct ChildOptions {
    std::string passphrases;              // on descriptor 3
    bool keepPassphrasesOpen = false;     // the descriptor never ends
    std::optional<rlim_t> fileSizeLimit;  // RLIMIT_FSIZE, with SIGXFSZ ignored
    std::optional<uid_t> user;            // run as this user (needs root)
};

ChildOptions feeding(std::string passphrases, std::optional<rlim_t> fileSizeLimit = std::nullopt) {
    ChildOptions options;
    options.passphrases = std::move(passphrases);
    options.fileSizeLimit = fileSizeLimit;
    return options;
}

ChildOptions neverEndingPassphrases() {
    ChildOptions options;
    options.keepPassphrasesOpen = true;
    return options;
}

class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args, const fs::path& dataFolder,
          const ChildOptions& options) {
        std::vector<std::string> words{program};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::string(*entry).rfind("XDG_DATA_HOME=", 0) != 0) variables.emplace_back(*entry);
        }
        variables.push_back("XDG_DATA_HOME=" + dataFolder.string());
        std::vector<char*> argv, envp;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        for (std::string& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);

        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        // Passphrases are a few lines: they fit the pipe before the child runs.
        if (::write(fds[1], options.passphrases.data(), options.passphrases.size()) !=
            static_cast<ssize_t>(options.passphrases.size())) {
            throw std::runtime_error("pipe write failed");
        }
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        // A core-size limit above 0, so that a 0 seen later is the program's own.
        const struct rlimit someCore { 1 << 20, 1 << 20 };
        pid_ = ::fork();
        if (pid_ == 0) {
            // dup2 onto itself would keep close-on-exec set.
            const auto place = [](int fd, int target) {
                if (fd == target) {
                    ::fcntl(fd, F_SETFD, 0);
                } else {
                    ::dup2(fd, target);
                }
            };
            place(fds[0], 3);
            place(null, 0);
            place(null, 1);
            place(null, 2);
            ::setrlimit(RLIMIT_CORE, &someCore);
            if (options.fileSizeLimit) {
                ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
                const struct rlimit size { *options.fileSizeLimit, *options.fileSizeLimit };
                ::setrlimit(RLIMIT_FSIZE, &size);
            }
            if (options.user && (::setresgid(*options.user, *options.user, *options.user) != 0 ||
                                 ::setresuid(*options.user, *options.user, *options.user) != 0)) {
                ::_exit(126);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(fds[0]);
        ::close(null);
        if (options.keepPassphrasesOpen) {
            open_ = fds[1];
        } else {
            ::close(fds[1]);
        }
        if (pid_ < 0) throw std::runtime_error("fork failed");
    }
    ~Child() {
        if (pid_ > 0) {
            kill();
            wait();
        }
        if (open_ >= 0) ::close(open_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void kill() { ::kill(pid_, SIGKILL); }
    // The exit code, or -1 when a signal ended the process.
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // True (and the process reaped) when it has ended already.
    bool ended() {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        pid_ = -1;
        return true;
    }

private:
    pid_t pid_ = -1;
    int open_ = -1;
};

// ---- helpers ----

fs::path freshFolder(const std::string& name) {
    return test::freshCliFolder("keystore-recovery-" + std::to_string(::getpid()) + "-" + name);
}

std::string passphraseLines(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += kPassphrase + "\n";
    return lines;
}

ProcessResult identityStatus(const fs::path& folder) { return test::runCli(folder, {"identity", "status"}); }

ProcessResult createIdentity(const fs::path& folder) {
    return test::runCli(folder, {"identity", "create", "--passphrase-fd", "3"}, passphraseLines(2));
}

ProcessResult verifyRecovery(const fs::path& folder, const std::string& backupFile) {
    return test::runCli(folder, {"identity", "verify-recovery", backupFile, "--passphrase-fd", "3"},
                        passphraseLines(1));
}

ProcessResult unlock(const fs::path& folder) {
    return test::runCli(folder, {"identity", "unlock", "--passphrase-fd", "3"}, passphraseLines(1));
}

fs::path storeFolder(const fs::path& folder) { return folder / "data/QivMarket/Signer"; }

int pendingFiles(const fs::path& folder) {
    int count = 0;
    if (!fs::exists(storeFolder(folder))) return 0;
    for (const auto& entry : fs::directory_iterator(storeFolder(folder))) {
        if (entry.path().extension() == ".pending") ++count;
    }
    return count;
}

bool hasMarker(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(storeFolder(folder))) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 24 && name.compare(name.size() - 24, 24, "_recovery_check_v1.dpapi") == 0)
            return true;
    }
    return false;
}

// Runs body(i) for i in [0, count) on a few threads.
int workerCount() { return std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 2, 2, 8); }
void inParallel(int count, const std::function<void(int)>& body) {
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < workerCount(); ++t) {
        workers.emplace_back([&] {
            for (int i = next++; i < count; i = next++) body(i);
        });
    }
    for (std::thread& worker : workers) worker.join();
}

// Median wall time of uninterrupted runs of run(i), one per worker, side by
// side: the span under the load the killed runs will see.
Clock::duration medianSpan(const std::function<void(int)>& run) {
    std::vector<Clock::duration> spans(static_cast<std::size_t>(workerCount()));
    inParallel(workerCount(), [&](int i) {
        const auto start = Clock::now();
        run(i);
        spans[static_cast<std::size_t>(i)] = Clock::now() - start;
    });
    std::sort(spans.begin(), spans.end());
    return spans[spans.size() / 2];
}

// Kill delays spread over the operation's span: half uniform over all of it,
// half over its last fifth, where the store is written (the scrypt work
// comes first and takes most of the time).
std::vector<Clock::duration> killDelays(Clock::duration span, unsigned seed) {
    std::mt19937 random(seed);
    const double whole = std::chrono::duration<double, std::micro>(span).count() * 1.1;
    std::uniform_real_distribution<double> anywhere(0, whole), late(whole * 0.8, whole);
    std::vector<Clock::duration> delays;
    for (int i = 0; i < kRunsPerOperation; ++i) {
        const double micros = i % 2 == 0 ? anywhere(random) : late(random);
        delays.push_back(
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::micro>(micros)));
    }
    return delays;
}

// What the kill runs saw, for the summary line.
struct Tally {
    std::mutex mutex;
    int killed = 0, finished = 0, pendingLeft = 0, stored = 0, rolledForward = 0;
    void add(bool wasKilled, bool pending, bool wasStored, bool wasRolledForward = false) {
        std::lock_guard<std::mutex> guard(mutex);
        (wasKilled ? killed : finished) += 1;
        pendingLeft += pending ? 1 : 0;
        stored += wasStored ? 1 : 0;
        rolledForward += wasRolledForward ? 1 : 0;
    }
};

// One killed run: starts the command, kills it after `delay` unless it has
// ended, and waits for it. True when it was killed.
bool killAfter(const std::vector<std::string>& args, const fs::path& folder, const std::string& passphrases,
               Clock::duration delay) {
    Child child(test::cliPath(), args, folder / "data", feeding(passphrases));
    const auto deadline = Clock::now() + delay;
    while (Clock::now() < deadline) {
        if (child.ended()) return false;  // finished before the kill
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    child.kill();
    child.wait();
    return true;
}

TEST(KeyStoreKillTest, ACreateKilledAtAnyMomentLeavesAStoreThatAnswersAndARetrySucceeds) {
    const Clock::duration span = medianSpan([](int i) {
        const fs::path probe = freshFolder("create-probe-" + std::to_string(i));
        EXPECT_EQ(createIdentity(probe).exitCode, 0);
        fs::remove_all(probe);
    });
    const std::vector<Clock::duration> delays = killDelays(span, 13);
    Tally tally;
    inParallel(kRunsPerOperation, [&](int run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const fs::path folder = freshFolder("create-" + std::to_string(run));
        const bool killed = killAfter({"identity", "create", "--passphrase-fd", "3"}, folder,
                                      passphraseLines(2), delays[run]);
        const bool pending = pendingFiles(folder) > 0;
        const ProcessResult answered = identityStatus(folder);
        ASSERT_EQ(answered.exitCode, 0) << answered.err;
        // A pending file the kill left is an identity whose backup was never
        // printed: the status finishes it and says so.
        const bool rolledForward = answered.out == kStatusRolledForward;
        const bool stored = answered.out == kStatusSaved || rolledForward;
        if (!stored) {
            EXPECT_EQ(answered.out, kStatusEmpty);
        }
        EXPECT_EQ(rolledForward, pending);
        EXPECT_EQ(answered.err.find(kRolledForwardNote) != std::string::npos, rolledForward) << answered.err;
        EXPECT_EQ(pendingFiles(folder), 0);
        tally.add(killed, pending, stored, rolledForward);
        if (stored) {
            // The identity exists although its backup may never have been
            // printed: it unlocks and its backup exports.
            const ProcessResult exported = test::runCli(
                folder, {"identity", "export-backup", "--passphrase-fd", "3"}, passphraseLines(1));
            EXPECT_EQ(exported.exitCode, 0) << exported.err;
            EXPECT_NE(exported.out.find("qiv-production-recovery-v1"), std::string::npos);
        } else {
            const ProcessResult created = createIdentity(folder);
            EXPECT_EQ(created.exitCode, 0) << created.err;
        }
        fs::remove_all(folder);
    });
    std::printf(
        "create: span %lld ms, %d killed, %d finished, %d left a pending file, %d left an identity, %d of "
        "them "
        "finished by the status\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count()),
        tally.killed, tally.finished, tally.pendingLeft, tally.stored, tally.rolledForward);
    EXPECT_GT(tally.killed, 0);
}

// A store holding one identity, copied into each run's folder (the records
// are sealed under the session's one Secret Service key).
class StoredIdentity {
public:
    StoredIdentity() {
        const ProcessResult created = createIdentity(folder_);
        if (created.exitCode != 0) throw std::runtime_error("create failed: " + created.err);
        backup_ = created.out;
    }
    ~StoredIdentity() { fs::remove_all(folder_); }

    // A fresh folder with the identity record and the backup file.
    fs::path copyInto(const std::string& name) const {
        const fs::path folder = freshFolder(name);
        fs::create_directories(storeFolder(folder));
        for (const auto& entry : fs::directory_iterator(storeFolder(folder_))) {
            fs::copy(entry.path(), storeFolder(folder) / entry.path().filename());
        }
        fs::permissions(storeFolder(folder), fs::perms::owner_all);
        fs::permissions(folder / "data/QivMarket", fs::perms::owner_all);
        test::writeFile(folder, "backup.json", backup_);
        return folder;
    }

private:
    fs::path folder_ = freshFolder("stored-identity");
    std::string backup_;
};

// An identity record left as a pending file (a create killed after its
// write) is finished by whichever command opens the store first, and that
// command says the backup was never shown: status, a second create (which
// says why it is refused) and export-backup (which prints it).
TEST(KeyStoreRollForwardTest, TheCommandThatFinishesAnInterruptedCreateSaysSo) {
    const StoredIdentity identity;
    const auto asPending = [](const fs::path& folder) {
        for (const auto& entry : fs::directory_iterator(storeFolder(folder))) {
            if (entry.path().extension() == ".dpapi")
                fs::rename(entry.path(), entry.path().string() + ".pending");
        }
    };
    {
        const fs::path folder = identity.copyInto("rolled-status");
        asPending(folder);
        const ProcessResult status = identityStatus(folder);
        EXPECT_EQ(status.out, kStatusRolledForward);
        EXPECT_NE(status.err.find(kRolledForwardNote), std::string::npos) << status.err;
        EXPECT_NE(status.err.find("identity export-backup"), std::string::npos) << status.err;
        const ProcessResult again = identityStatus(folder);
        EXPECT_EQ(again.out, kStatusSaved);
        EXPECT_EQ(again.err, "");
        fs::remove_all(folder);
    }
    {
        const fs::path folder = identity.copyInto("rolled-create");
        asPending(folder);
        const ProcessResult created = createIdentity(folder);
        EXPECT_EQ(created.exitCode, 1);
        EXPECT_EQ(created.out, "");
        EXPECT_NE(created.err.find(kRolledForwardNote), std::string::npos) << created.err;
        fs::remove_all(folder);
    }
    {
        const fs::path folder = identity.copyInto("rolled-export");
        asPending(folder);
        const ProcessResult exported =
            test::runCli(folder, {"identity", "export-backup", "--passphrase-fd", "3"}, passphraseLines(1));
        EXPECT_EQ(exported.exitCode, 0) << exported.err;
        EXPECT_NE(exported.out.find("qiv-production-recovery-v1"), std::string::npos);
        EXPECT_NE(exported.err.find(kRolledForwardNote), std::string::npos) << exported.err;
        fs::remove_all(folder);
    }
}

TEST(KeyStoreKillTest, AVerificationKilledAtAnyMomentLeavesAStoreThatAnswersAndARetrySucceeds) {
    const StoredIdentity identity;
    const Clock::duration span = medianSpan([&](int i) {
        const fs::path probe = identity.copyInto("verify-probe-" + std::to_string(i));
        EXPECT_EQ(verifyRecovery(probe, (probe / "backup.json").string()).exitCode, 0);
        fs::remove_all(probe);
    });
    const std::vector<Clock::duration> delays = killDelays(span, 29);
    Tally tally;
    inParallel(kRunsPerOperation, [&](int run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const fs::path folder = identity.copyInto("verify-" + std::to_string(run));
        const std::string backupFile = (folder / "backup.json").string();
        const bool killed = killAfter({"identity", "verify-recovery", backupFile, "--passphrase-fd", "3"},
                                      folder, passphraseLines(1), delays[run]);
        const bool pending = pendingFiles(folder) > 0;
        const ProcessResult answered = identityStatus(folder);
        ASSERT_EQ(answered.exitCode, 0) << answered.err;
        EXPECT_EQ(answered.out, kStatusSaved);
        const bool markerStored = hasMarker(folder);
        tally.add(killed, pending, markerStored);
        const ProcessResult retried = verifyRecovery(folder, backupFile);
        EXPECT_EQ(retried.exitCode, 0) << retried.err;
        fs::remove_all(folder);
    });
    std::printf(
        "verify-recovery: span %lld ms, %d killed, %d finished, %d left a pending file, %d left a "
        "marker\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count()),
        tally.killed, tally.finished, tally.pendingLeft, tally.stored);
    EXPECT_GT(tally.killed, 0);
}

// ---- a full disk ----

// A limit on the file size stands in for a full disk: every write of the
// store fails (with EFBIG) from the limit on. Limits of 0 bytes (nothing
// written) and 40 bytes (a partly written pending file).
TEST(KeyStoreFullDiskTest, WritesThatFailForLackOfSpaceLeaveAStoreThatRecovers) {
    const StoredIdentity identity;
    for (const rlim_t limit : {rlim_t{0}, rlim_t{40}}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const fs::path empty = freshFolder("full-create-" + std::to_string(limit));
        {
            Child create(test::cliPath(), {"identity", "create", "--passphrase-fd", "3"}, empty / "data",
                         feeding(passphraseLines(2), limit));
            EXPECT_EQ(create.wait(), 1);
        }
        ProcessResult answered = identityStatus(empty);
        ASSERT_EQ(answered.exitCode, 0) << answered.err;
        EXPECT_EQ(answered.out, kStatusEmpty);
        EXPECT_EQ(pendingFiles(empty), 0);
        EXPECT_EQ(createIdentity(empty).exitCode, 0);
        fs::remove_all(empty);

        const fs::path stored = identity.copyInto("full-verify-" + std::to_string(limit));
        const std::string backupFile = (stored / "backup.json").string();
        {
            Child verify(test::cliPath(), {"identity", "verify-recovery", backupFile, "--passphrase-fd", "3"},
                         stored / "data", feeding(passphraseLines(1), limit));
            EXPECT_EQ(verify.wait(), 1);
        }
        answered = identityStatus(stored);
        ASSERT_EQ(answered.exitCode, 0) << answered.err;
        EXPECT_EQ(answered.out, kStatusSaved);
        const ProcessResult unlocked = unlock(stored);
        EXPECT_EQ(unlocked.exitCode, 0) << unlocked.err;
        EXPECT_EQ(unlocked.out, "{\"verified\":false}\n");
        EXPECT_EQ(verifyRecovery(stored, backupFile).exitCode, 0);
        EXPECT_EQ(unlock(stored).out, "{\"verified\":true}\n");
        fs::remove_all(stored);
    }
}

// ---- no core dumps ----

// Reads /proc/<pid>/limits until the core-size line shows "0 0" (the
// program's start-up sets it; the test started the child with a larger
// limit) or a few seconds pass.
bool coreLimitBecomesZero(pid_t pid) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
        for (std::string line; std::getline(limits, line);) {
            if (line.rfind("Max core file size", 0) != 0) continue;
            char soft[32] = {}, hard[32] = {};
            if (std::sscanf(line.c_str() + 26, "%31s %31s", soft, hard) == 2 && std::string(soft) == "0" &&
                std::string(hard) == "0") {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The owner of /proc/<pid>/status: the process's user while it is dumpable,
// root once it is not.
uid_t statusOwner(pid_t pid) {
    struct stat info {};
    if (::stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &info) != 0)
        return static_cast<uid_t>(-1);
    return info.st_uid;
}

bool executesAs(pid_t pid, const std::string& name) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string current;
        if (std::getline(comm, current) && current == name) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Whether a user that is neither the owner nor in the group of any folder
// on the way can reach `path`: every folder above it searchable by others.
bool othersCanReach(const fs::path& path) {
    for (fs::path folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
        if (folder == folder.root_path()) break;
    }
    return true;
}

// A copy of vellum-cli that another user can start, whatever the folder the
// build sits in (a checkout inside a private 0700 folder is unreachable to
// them): in a fresh folder of its own under the system's temporary folder,
// removed with this object. `error` says why there is none.
class ReachableCli {
public:
    ReachableCli() {
        for (const fs::path& base : {fs::temp_directory_path(), fs::path("/tmp")}) {
            std::string pattern = (base / "qiv-cli-XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr) continue;
            const fs::path folder = pattern;
            const fs::path program = folder / "vellum-cli";
            std::error_code failed;
            fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                            failed);
            if (!failed) fs::copy_file(test::cliPath(), program, failed);
            if (!failed && othersCanReach(program)) {
                folder_ = folder;
                program_ = program;
                return;
            }
            fs::remove_all(folder, failed);
        }
        error = "no folder that another user can reach holds a copy of vellum-cli (tried " +
                fs::temp_directory_path().string() + " and /tmp)";
    }
    ~ReachableCli() {
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }
    ReachableCli(const ReachableCli&) = delete;
    ReachableCli& operator=(const ReachableCli&) = delete;

    const fs::path& program() const { return program_; }
    std::string error;

private:
    fs::path folder_;
    fs::path program_;
};

TEST(ProcessHardeningCliTest, TheRunningProgramIsNotDumpableAndWritesNoCoreFile) {
    const fs::path folder = freshFolder("dumpable");
    // `identity create` waits for its passphrase on descriptor 3, which stays
    // open and empty: a running vellum-cli to look at.
    {
        Child waiting(test::cliPath(), {"identity", "create", "--passphrase-fd", "3"}, folder / "data",
                      neverEndingPassphrases());
        EXPECT_TRUE(coreLimitBecomesZero(waiting.pid()));
    }
    // Run as another user, a process that is not dumpable has its /proc
    // files owned by root; an ordinary one (the control) by that user.
    if (::geteuid() != 0) {
        std::printf("skipped the dumpable check: starting a program as another user needs root\n");
    } else {
        constexpr uid_t kNobody = 65534;
        Child control("/bin/sleep", {"30"}, folder / "data", ChildOptions{"", true, std::nullopt, kNobody});
        ASSERT_TRUE(executesAs(control.pid(), "sleep"));
        EXPECT_EQ(statusOwner(control.pid()), kNobody);

        // The build folder may be out of that user's reach: run a copy.
        const ReachableCli cli;
        ASSERT_TRUE(cli.error.empty()) << cli.error;
        Child waiting(cli.program().string(), {"identity", "create", "--passphrase-fd", "3"}, folder / "data",
                      ChildOptions{"", true, std::nullopt, kNobody});
        ASSERT_TRUE(coreLimitBecomesZero(waiting.pid()));
        EXPECT_EQ(statusOwner(waiting.pid()), 0u);
    }
    fs::remove_all(folder);
}

}  // namespace
}  // namespace qiv

#endif
