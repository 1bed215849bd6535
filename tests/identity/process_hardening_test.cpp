// No secret in a crash dump: the start-up hardening of both programs, and the
// pages SecretBytes lives on (out of dumps, locked where allowed, and a
// correct allocator: blocks never overlap, also across threads).
#include "identity/process_hardening.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/bytes.h"
#include "protocol/secret_pages.h"

#ifdef __linux__
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qiv {
namespace {

// Fills each buffer with a pattern of its own and checks all of them, so a
// block handed out twice or overlapping another shows as a changed pattern.
std::uint8_t patternByte(std::size_t owner, std::size_t index) {
    return static_cast<std::uint8_t>(owner * 131 + index * 7 + 1);
}
void fill(SecretBytes& bytes, std::size_t owner) {
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes.secretData()[i] = patternByte(owner, i);
}
bool intact(const SecretBytes& bytes, std::size_t owner) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes.secretData()[i] != patternByte(owner, i)) return false;
    }
    return true;
}

// Sizes across every slot class, their edges and the separately mapped blocks.
std::size_t randomSize(std::mt19937& random) {
    static const std::size_t edges[] = {1, 31, 32, 33, 64, 1000, 4096, 8192, 16383, 16384, 16385, 70000};
    if (random() % 4 == 0) return edges[random() % std::size(edges)];
    return 1 + random() % 20000;
}

void churn(unsigned seed, int rounds, bool& allIntact) {
    std::mt19937 random(seed);
    std::vector<std::pair<SecretBytes, std::size_t>> live;
    for (int round = 0; round < rounds; ++round) {
        const std::size_t owner = seed * 100000 + static_cast<std::size_t>(round);
        SecretBytes bytes(randomSize(random));
        fill(bytes, owner);
        live.emplace_back(std::move(bytes), owner);
        if (live.size() > 200 || random() % 3 == 0) {
            std::swap(live[random() % live.size()], live.back());
            if (!intact(live.back().first, live.back().second)) allIntact = false;
            live.pop_back();
        }
    }
    for (const auto& [bytes, owner] : live) {
        if (!intact(bytes, owner)) allIntact = false;
    }
}

TEST(SecretPagesTest, BlocksNeverOverlapAndAreZeroedWhenNew) {
    bool allIntact = true;
    churn(1, 3000, allIntact);
    EXPECT_TRUE(allIntact);
    for (const std::size_t size : {1u, 32u, 5000u, 16384u, 40000u}) {
        const SecretBytes fresh(size);
        EXPECT_TRUE(
            std::all_of(fresh.secretData(), fresh.secretData() + size, [](auto b) { return b == 0; }));
    }
}

TEST(SecretPagesTest, ThreadsShareThePoolSafely) {
    constexpr int kThreads = 6;
    bool results[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        results[t] = true;
        threads.emplace_back([t, &results] { churn(static_cast<unsigned>(t + 10), 2000, results[t]); });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(results[t]) << "thread " << t;
}

#ifdef __linux__

// The VmFlags of the mapping that holds `address`, from /proc/self/smaps.
std::string vmFlagsOf(const void* address) {
    const auto target = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream header(line);
        if (header >> std::hex >> begin >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
            inside = target >= begin && target < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line.substr(8) + " ";
        }
    }
    return "";
}

TEST(SecretPagesTest, SecretPagesAreLeftOutOfDumpsAndLockedWhereAllowed) {
    // A heap block for comparison: dumped like everything else.
    const std::vector<std::uint8_t> ordinary(100000);
    EXPECT_EQ(vmFlagsOf(ordinary.data()).find(" dd "), std::string::npos);

    for (const std::size_t size : {1u, 32u, 16384u, 16385u, 100000u}) {
        SCOPED_TRACE(size);
        const SecretBytes secret(size);
        const std::string flags = vmFlagsOf(secret.secretData());
        ASSERT_FALSE(flags.empty());
        const secret_pages::PageState state = secret_pages::stateOf(secret.secretData());
        EXPECT_TRUE(state.excludedFromDumps);
        EXPECT_NE(flags.find(" dd "), std::string::npos) << flags;
        // Locking needs RLIMIT_MEMLOCK room (or the privilege): where it was
        // granted the kernel shows it.
        EXPECT_EQ(flags.find(" lo ") != std::string::npos, state.locked) << flags;
        struct rlimit memlock {};
        ::getrlimit(RLIMIT_MEMLOCK, &memlock);
        if (::geteuid() == 0 || memlock.rlim_cur >= 1u << 20) {
            EXPECT_TRUE(state.locked);
            EXPECT_EQ(secret_pages::lockNotice(), "");
        }
    }
}

// Runs `check` in a child process (the hardening cannot be undone, and must
// not leak into the other tests) and returns its exit code.
template <class Check>
int inChild(Check check) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(check());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// "Max core file size" soft and hard values from /proc/self/limits.
std::string coreLimits() {
    std::ifstream limits("/proc/self/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.rfind("Max core file size", 0) == 0) {
            std::istringstream values(line.substr(26));
            std::string soft, hard;
            values >> soft >> hard;
            return soft + " " + hard;
        }
    }
    return "";
}

TEST(ProcessHardeningTest, TheProcessIsNotDumpableAndWritesNoCoreFile) {
    // Before: an ordinary process (the test program itself).
    ASSERT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
    const int code = inChild([] {
        const struct rlimit some { 1 << 20, RLIM_INFINITY };
        ::setrlimit(RLIMIT_CORE, &some);
        if (coreLimits() == "0 0") return 1;
        const ProcessHardening hardening = hardenProcess();
        if (!hardening.notDumpable || !hardening.noCoreFiles) return 2;
        if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) return 3;
        if (coreLimits() != "0 0") return 4;
        // The hard limit is 0 too: nothing in the process can raise it again.
        const struct rlimit raise { 1 << 20, 1 << 20 };
        if (::setrlimit(RLIMIT_CORE, &raise) == 0 && ::geteuid() != 0) return 5;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

// With RLIMIT_MEMLOCK too small (and without the privilege that overrides
// it) the pages stay unlocked, and the program is told: once on standard
// error, and by lockNotice() for its screens.
TEST(SecretPagesTest, PagesThatCannotBeLockedAreReportedOnce) {
    int errors[2];
    ASSERT_EQ(::pipe(errors), 0);
    const int code = inChild([&errors] {
        ::dup2(errors[1], STDERR_FILENO);
        ::close(errors[0]);
        ::close(errors[1]);
        const struct rlimit none { 0, 0 };
        if (::setrlimit(RLIMIT_MEMLOCK, &none) != 0) return 1;
        // The superuser locks pages whatever the limit says.
        if (::geteuid() == 0 && ::setuid(65534) != 0) return 2;  // nobody
        // Blocks on pages of their own: each one asks for a new lock.
        const SecretBytes first(100000);
        const SecretBytes second(200000);
        if (secret_pages::stateOf(first.secretData()).locked) return 3;
        if (secret_pages::lockNotice().find("(RLIMIT_MEMLOCK allows 0 bytes)") == std::string::npos) return 4;
        std::fflush(stderr);
        return 0;
    });
    ::close(errors[1]);
    std::string written;
    char chunk[512];
    for (ssize_t count; (count = ::read(errors[0], chunk, sizeof chunk)) > 0;) written.append(chunk, count);
    ::close(errors[0]);
    EXPECT_EQ(code, 0);
    const std::string line = "Secret pages could not be locked in memory (RLIMIT_MEMLOCK allows 0 bytes)";
    const std::size_t at = written.find(line);
    EXPECT_NE(at, std::string::npos) << written;
    EXPECT_EQ(written.find(line, at + 1), std::string::npos) << written;
}

#elif defined(_WIN32)

TEST(ProcessHardeningTest, ErrorReportingIsToldToCollectNoHeap) {
    // Windows (and Wine) accept the flags; elsewhere nothing is claimed.
    EXPECT_TRUE(hardenProcess().noHeapInReports);
}

#endif

}  // namespace
}  // namespace qiv
