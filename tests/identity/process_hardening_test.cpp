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

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#endif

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

// ---- a hardened child, looked at from this process ----

// The test program started again with this variable set is the child: it
// hardens itself, writes one line with what it found, and waits until its
// standard input ends.
constexpr const wchar_t* kChildVariable = L"QIV_HARDENING_CHILD";

bool underWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// One mitigation policy's flags as the system reads them back (documented
// numbers: 6 extension points, 10 image loading); 0 when unreadable.
DWORD mitigationFlags(int policy) {
    using Get = BOOL(WINAPI*)(HANDLE, int, void*, SIZE_T);
    const auto get = reinterpret_cast<Get>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetProcessMitigationPolicy")));
    DWORD flags = 0;
    if (get == nullptr || !get(GetCurrentProcess(), policy, &flags, sizeof flags)) return 0;
    return flags;
}

const bool kIsChild = [] {
    wchar_t mode[8] = {};
    if (GetEnvironmentVariableW(kChildVariable, mode, 8) == 0) return false;
    const bool harden = mode[0] == L'1';
    ProcessHardening report;
    if (harden) report = hardenProcess();
    // The owner of the process (this very user) cannot widen its access list.
    const HANDLE self = OpenProcess(WRITE_DAC, FALSE, GetCurrentProcessId());
    std::printf("dacl=%d images=%d extensions=%d ownerWritesDacl=%d imageFlags=%lu extensionFlags=%lu\n",
                report.othersCannotRead, report.noRemoteOrLowLabelImages, report.noExtensionPoints,
                self != nullptr, mitigationFlags(10), mitigationFlags(6));
    std::fflush(stdout);
    if (self != nullptr) CloseHandle(self);
    char byte = 0;
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &read, nullptr) && read == 1) {
    }
    ExitProcess(0);
}();

// A running child of this test program, hardened or not; ends with this object.
class Child {
public:
    explicit Child(bool harden) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE inputRead = nullptr, outputWrite = nullptr;
        if (!CreatePipe(&inputRead, &input_, &inherit, 0) || !CreatePipe(&output_, &outputWrite, &inherit, 0))
            return;
        SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
        wchar_t program[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, program, MAX_PATH);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inputRead;
        startup.hStdOutput = outputWrite;
        startup.hStdError = outputWrite;
        SetEnvironmentVariableW(kChildVariable, harden ? L"1" : L"0");
        std::wstring line = L"\"" + std::wstring(program) + L"\"";
        const bool started = CreateProcessW(program, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                            &startup, &process_);
        SetEnvironmentVariableW(kChildVariable, nullptr);
        CloseHandle(inputRead);
        CloseHandle(outputWrite);
        if (!started) return;
        // Its report, up to the line end.
        char c = 0;
        DWORD read = 0;
        while (ReadFile(output_, &c, 1, &read, nullptr) && read == 1 && c != '\n') report_ += c;
    }
    ~Child() {
        if (input_ != nullptr) CloseHandle(input_);  // the child ends
        if (process_.hProcess != nullptr) {
            if (WaitForSingleObject(process_.hProcess, 10000) != WAIT_OBJECT_0)
                TerminateProcess(process_.hProcess, 1);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
        if (output_ != nullptr) CloseHandle(output_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    DWORD pid() const { return process_.dwProcessId; }
    const std::string& report() const { return report_; }

    // Whether this process can open the child with `access`.
    bool opens(DWORD access) const {
        const HANDLE handle = OpenProcess(access, FALSE, pid());
        if (handle == nullptr) return false;
        CloseHandle(handle);
        return true;
    }

private:
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    PROCESS_INFORMATION process_{};
    std::string report_;
};

TEST(ProcessHardeningTest, ErrorReportingIsToldToCollectNoHeap) {
    // Windows (and Wine) accept the flags; elsewhere nothing is claimed.
    EXPECT_TRUE(hardenProcess().noHeapInReports);
}

TEST(ProcessHardeningTest, OtherProcessesOfTheUserCanOnlyWaitForQueryAndEndTheHardenedProcess) {
    // What another process of the same user asks for, all refused. The
    // owner's rows rest on the OWNER RIGHTS entry, which Wine does not apply
    // (its owners keep their implicit rights, and its user holds the right to
    // take ownership): there they are shown, not asserted.
    struct Request {
        const char* name;
        DWORD access;
        bool ownersRow;
    };
    const Request denied[] = {
        {"read memory", PROCESS_VM_READ, false},
        {"write memory", PROCESS_VM_WRITE | PROCESS_VM_OPERATION, false},
        {"create a thread", PROCESS_CREATE_THREAD, false},
        {"duplicate handles", PROCESS_DUP_HANDLE, false},
        {"full query", PROCESS_QUERY_INFORMATION, false},
        {"read the access list", READ_CONTROL, true},
        {"change the access list", WRITE_DAC, true},
        {"take ownership", WRITE_OWNER, true},
    };
    const bool wine = underWine();
    const DWORD allowed = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE;

    // The control: an ordinary child grants all of it.
    {
        const Child ordinary(false);
        ASSERT_NE(ordinary.pid(), 0u);
        EXPECT_EQ(ordinary.report().find("dacl=0"), 0u) << ordinary.report();
        EXPECT_TRUE(ordinary.opens(PROCESS_VM_READ));
        EXPECT_TRUE(ordinary.opens(WRITE_DAC));
    }
    const Child hardened(true);
    ASSERT_NE(hardened.pid(), 0u);
    EXPECT_EQ(hardened.report().find("dacl=1 "), 0u) << hardened.report();
    // The process itself, as the owner, cannot widen the list either.
    if (!wine) {
        EXPECT_NE(hardened.report().find(" ownerWritesDacl=0 "), std::string::npos) << hardened.report();
    }
    for (const Request& request : denied) {
        SCOPED_TRACE(request.name);
        if (wine && request.ownersRow) {
            std::printf("under Wine, %s: %s\n", request.name,
                        hardened.opens(request.access) ? "granted" : "refused");
        } else {
            EXPECT_FALSE(hardened.opens(request.access));
        }
    }
    EXPECT_TRUE(hardened.opens(allowed));
}

TEST(ProcessHardeningTest, MitigationPoliciesAreReportedAsTheSystemReadsThemBack) {
    const Child hardened(true);
    ASSERT_NE(hardened.pid(), 0u);
    unsigned images = 0, extensions = 0, dacl = 0, owner = 0;
    unsigned long imageFlags = 0, extensionFlags = 0;
    ASSERT_EQ(
        std::sscanf(hardened.report().c_str(),
                    "dacl=%u images=%u extensions=%u ownerWritesDacl=%u imageFlags=%lu extensionFlags=%lu",
                    &dacl, &images, &extensions, &owner, &imageFlags, &extensionFlags),
        6)
        << hardened.report();
    // No remote images (bit 0) and none with a low label (bit 1); extension
    // points disabled (bit 0).
    EXPECT_EQ(images == 1, (imageFlags & 0x3) == 0x3) << hardened.report();
    EXPECT_EQ(extensions == 1, (extensionFlags & 0x1) == 0x1) << hardened.report();
    // Wine accepts the policies without keeping them, and says so when read
    // back; Windows keeps them.
    if (!underWine()) {
        EXPECT_EQ(images, 1u);
        EXPECT_EQ(extensions, 1u);
    } else {
        std::printf("under Wine: %s\n", hardened.report().c_str());
    }
}

#endif

}  // namespace
}  // namespace qiv
