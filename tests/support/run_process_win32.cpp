// The Windows runner: CreateProcessW with a UTF-16 command line quoted by the
// C runtime's rules and a UTF-16 environment block. Standard input, output
// and error are pipes; each extra input is a pipe handed to the child as the
// C runtime descriptor of that number, through the descriptor table the C
// runtime reads at start-up from STARTUPINFO's lpReserved2 (the way its own
// spawn functions pass descriptors on), so "--passphrase-fd 3" means the same
// on Windows as on Linux. The child has no console (DETACHED_PROCESS; a
// console without a window would still take keyboard reads), so a program
// that would prompt at the console fails at once instead of waiting.
#ifdef _WIN32

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/run_process.h"

namespace qiv::test {

namespace {

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

std::string narrow(const wchar_t* text, std::size_t units) {
    if (units == 0) return {};
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), result.data(), length, nullptr, nullptr);
    return result;
}

// One element of a command line, read back unchanged by CommandLineToArgvW
// and the C runtime: quoted when it is empty or holds white space or a
// quote; inside quotes, backslashes are doubled only before a quote or the
// closing quote.
void appendQuoted(std::wstring& line, const std::wstring& word) {
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += word;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

// Closes the handle on every path.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : handle_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = other.release();
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    HANDLE release() {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    void reset() {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// A pipe whose `childEnd` the child inherits; the parent's end is not
// inheritable, so the child sees the end of input once the parent closes it.
struct Pipe {
    Handle parentEnd;
    Handle childEnd;
};

Pipe makePipe(bool childReads) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &inheritable, 0)) throw std::runtime_error("CreatePipe failed");
    Pipe pipe;
    pipe.childEnd = Handle(childReads ? read : write);
    pipe.parentEnd = Handle(childReads ? write : read);
    SetHandleInformation(pipe.parentEnd.get(), HANDLE_FLAG_INHERIT, 0);
    return pipe;
}

// A thread writes the text and closes the pipe, so texts of any size pass
// without the parent blocking on a full pipe.
void feed(Handle pipe, const std::string& text, std::vector<std::thread>& threads) {
    threads.emplace_back([pipe = std::move(pipe), text]() mutable {
        std::size_t done = 0;
        while (done < text.size()) {
            DWORD n = 0;
            if (!WriteFile(pipe.get(), text.data() + done, static_cast<DWORD>(text.size() - done), &n,
                           nullptr))
                break;
            done += n;
        }
    });
}

// A thread reads the pipe to its end into `sink`.
void drain(Handle pipe, std::string& sink, std::vector<std::thread>& threads) {
    threads.emplace_back([pipe = std::move(pipe), &sink]() mutable {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(pipe.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) sink.append(buffer, n);
    });
}

// The C runtime's inherited descriptor table: a count, one flag byte per
// descriptor, then one handle per descriptor (unaligned).
std::vector<unsigned char> descriptorTable(const std::map<int, HANDLE>& handles) {
    constexpr unsigned char kOpen = 0x01;
    constexpr unsigned char kPipe = 0x08;
    const int count = handles.empty() ? 0 : handles.rbegin()->first + 1;
    std::vector<unsigned char> table(sizeof(int) + static_cast<std::size_t>(count) * (1 + sizeof(HANDLE)), 0);
    std::memcpy(table.data(), &count, sizeof count);
    unsigned char* flags = table.data() + sizeof(int);
    unsigned char* slots = flags + count;
    for (int fd = 0; fd < count; ++fd) {
        const auto found = handles.find(fd);
        const HANDLE handle = found == handles.end() ? INVALID_HANDLE_VALUE : found->second;
        flags[fd] = found == handles.end() ? 0 : static_cast<unsigned char>(kOpen | kPipe);
        std::memcpy(slots + static_cast<std::size_t>(fd) * sizeof(HANDLE), &handle, sizeof handle);
    }
    return table;
}

// This process's environment with `changes` added or replacing, as a sorted
// (by name, ignoring case, as Windows expects) UTF-16 block.
std::wstring environmentBlock(const std::map<std::string, std::string>& changes) {
    std::map<std::wstring, std::wstring, decltype([](const std::wstring& a, const std::wstring& b) {
                 return _wcsicmp(a.c_str(), b.c_str()) < 0;
             })>
        entries;
    if (wchar_t* all = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = all; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            const std::wstring text(entry);
            const std::size_t equals = text.find(L'=', 1);  // "=C:=C:\..." names start with '='
            if (equals != std::wstring::npos) entries[text.substr(0, equals)] = text.substr(equals + 1);
        }
        FreeEnvironmentStringsW(all);
    }
    for (const auto& [name, value] : changes) entries.insert_or_assign(wide(name), wide(value));
    std::wstring block;
    for (const auto& [name, value] : entries) block += name + L'=' + value + L'\0';
    block += L'\0';
    return block;
}

}  // namespace

std::string cliPath() {
    // Beside this test program's folder: tests/ and bin/ of one build.
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (length == 0) throw std::runtime_error("GetModuleFileNameW failed");
        if (length < self.size()) {
            self.resize(length);
            break;
        }
        self.resize(self.size() * 2);
    }
    const std::wstring tests = self.substr(0, self.find_last_of(L"\\/"));
    const std::wstring build = tests.substr(0, tests.find_last_of(L"\\/"));
    const std::wstring cli = build + L"\\bin\\vellum-cli.exe";
    return narrow(cli.data(), cli.size());
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
    std::wstring commandLine;
    appendQuoted(commandLine, wide(program));
    for (const std::string& arg : args) {
        commandLine += L' ';
        appendQuoted(commandLine, wide(arg));
    }
    std::wstring environment = environmentBlock(options.env);

    ProcessResult result;
    std::vector<std::thread> threads;
    std::map<int, HANDLE> inherited;
    {
        Pipe in = makePipe(true);
        Pipe out = makePipe(false);
        Pipe err = makePipe(false);
        inherited[0] = in.childEnd.get();
        inherited[1] = out.childEnd.get();
        inherited[2] = err.childEnd.get();
        std::vector<Pipe> extra;
        for (const auto& [target, text] : options.extraInputs) {
            extra.push_back(makePipe(true));
            inherited[target] = extra.back().childEnd.get();
        }
        std::vector<unsigned char> table = descriptorTable(inherited);

        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in.childEnd.get();
        startup.hStdOutput = out.childEnd.get();
        startup.hStdError = err.childEnd.get();
        startup.cbReserved2 = static_cast<WORD>(table.size());
        startup.lpReserved2 = table.data();
        PROCESS_INFORMATION started{};
        BOOL ok = FALSE;
        // Wine's process creation now and then answers ERROR_INTERNAL_ERROR
        // while many programs start at once; a few tries get past it, and a
        // lasting failure is still reported.
        for (int attempt = 0; attempt < 5 && !ok; ++attempt) {
            if (attempt > 0) Sleep(200 * attempt);
            ok = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS, environment.data(), nullptr,
                                &startup, &started);
            if (!ok && GetLastError() != ERROR_INTERNAL_ERROR) break;
        }
        if (!ok) {
            throw std::runtime_error("CreateProcessW failed for " + program + " (error " +
                                     std::to_string(GetLastError()) + ")");
        }
        Handle process(started.hProcess);
        CloseHandle(started.hThread);
        // The child holds its own copies now; the parent's are closed at the
        // end of this block, so each pipe ends when the child's end does.
        feed(std::move(in.parentEnd), options.input, threads);
        std::size_t index = 0;
        for (const auto& [target, text] : options.extraInputs)
            feed(std::move(extra[index++].parentEnd), text, threads);
        drain(std::move(out.parentEnd), result.out, threads);
        drain(std::move(err.parentEnd), result.err, threads);
        in.childEnd.reset();
        out.childEnd.reset();
        err.childEnd.reset();
        for (Pipe& pipe : extra) pipe.childEnd.reset();

        WaitForSingleObject(process.get(), INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.get(), &code);
        result.exitCode = static_cast<int>(code);
    }
    for (std::thread& thread : threads) thread.join();
    return result;
}

}  // namespace qiv::test

#endif
