// Windows: binary standard streams (_setmode), output to a console as UTF-16
// (WriteConsoleW), the command line from
// GetCommandLineW split by CommandLineToArgvW and converted to UTF-8, C
// runtime descriptors read through their Win32 handles, and the prompt on
// the console (CONIN$/CONOUT$) with ENABLE_ECHO_INPUT off, typed text read as
// UTF-16 so a passphrase in any script arrives as the same UTF-8 bytes as on
// Linux.
#ifdef _WIN32

#include <windows.h>
// windows.h first.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <iostream>
#include <streambuf>

#include "cli/cli.h"
#include "cli/console.h"

namespace qiv::cli::console {
namespace {

// The console input whose mode the prompt changed, and the mode to put back;
// read by the control handler when Ctrl+C or a closed window ends the
// program in the middle of the prompt.
std::atomic<HANDLE> promptInput{nullptr};
std::atomic<DWORD> promptSavedMode{0};

BOOL WINAPI restoreOnControl(DWORD) {
    if (HANDLE input = promptInput.load()) SetConsoleMode(input, promptSavedMode.load());
    return FALSE;  // the default handler still ends the program
}

class ConsoleHandle {
public:
    explicit ConsoleHandle(const wchar_t* name)
        : handle_(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr)) {}
    ~ConsoleHandle() {
        if (valid()) CloseHandle(handle_);
    }
    ConsoleHandle(const ConsoleHandle&) = delete;
    ConsoleHandle& operator=(const ConsoleHandle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// Echo off for the object's life; the saved mode is put back on every path,
// Ctrl+C included.
class EchoOff {
public:
    EchoOff(HANDLE input, DWORD saved) : input_(input), saved_(saved) {
        promptSavedMode = saved;
        promptInput = input;
        SetConsoleCtrlHandler(restoreOnControl, TRUE);
        SetConsoleMode(input, (saved & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
    }
    ~EchoOff() {
        SetConsoleMode(input_, saved_);
        promptInput = nullptr;
        SetConsoleCtrlHandler(restoreOnControl, FALSE);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    HANDLE input_;
    DWORD saved_;
};

// Strict UTF-16 to UTF-8; false for an unpaired surrogate.
bool toUtf8(const wchar_t* text, std::size_t units, char* out, int room, int& written) {
    written = units == 0 ? 0
                         : WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(units),
                                               out, room, nullptr, nullptr);
    return units == 0 || written > 0;
}

void writeConsole(HANDLE output, const std::wstring& text) {
    DWORD shown = 0;
    WriteConsoleW(output, text.data(), static_cast<DWORD>(text.size()), &shown, nullptr);
}

std::wstring wideText(const std::string& utf8) {
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

// A C++ stream's buffer that writes to a console as UTF-16: the bytes written
// are UTF-8; each flush converts those that end on a whole character (a
// sequence split between two writes waits for its rest) and writes them with
// WriteConsoleW, which shows them whatever the console's code page. Invalid
// bytes are shown as U+FFFD.
class ConsoleOutput final : public std::streambuf {
public:
    explicit ConsoleOutput(HANDLE console) : console_(console) { setp(buffer_, buffer_ + sizeof buffer_); }

protected:
    int_type overflow(int_type c) override {
        if (!flush()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return flush() ? 0 : -1; }

private:
    bool flush() {
        pending_.append(pbase(), pptr());
        setp(buffer_, buffer_ + sizeof buffer_);
        const std::size_t whole = wholeSequencesLength(pending_);
        if (whole == 0) return true;
        const std::wstring wide = wideText(pending_.substr(0, whole));
        pending_.erase(0, whole);
        std::size_t done = 0;
        while (done < wide.size()) {
            DWORD written = 0;
            const auto units = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 16384));
            if (!WriteConsoleW(console_, wide.data() + done, units, &written, nullptr) || written == 0)
                return false;
            done += written;
        }
        return true;
    }

    HANDLE console_;
    char buffer_[4096];
    std::string pending_;
};

// Writes `stream` to the console as UTF-16 when the standard handle is one.
void showOnConsole(std::ostream& stream, DWORD standardHandle) {
    const HANDLE handle = GetStdHandle(standardHandle);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return;
    stream.flush();
    // Never freed: the standard streams are flushed once more after main
    // returns, later than any object of this file would be destroyed.
    stream.rdbuf(new ConsoleOutput(handle));
}

}  // namespace

void useBinaryStreams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    showOnConsole(std::cout, STD_OUTPUT_HANDLE);
    showOnConsole(std::cerr, STD_ERROR_HANDLE);
}

std::vector<std::string> commandWords(int, char**) {
    int count = 0;
    wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
    if (split == nullptr) throw UsageError("The command line cannot be read.");
    std::vector<std::string> words;
    bool valid = true;
    for (int i = 1; i < count && valid; ++i) {
        const std::size_t units = std::wcslen(split[i]);
        int length = 0;
        valid = toUtf8(split[i], units, nullptr, 0, length);
        std::string word(static_cast<std::size_t>(length), '\0');
        valid = valid && toUtf8(split[i], units, word.data(), length, length);
        words.push_back(std::move(word));
    }
    LocalFree(split);
    if (!valid) throw UsageError("The command line is not valid Unicode.");
    return words;
}

bool readByte(int fd, std::uint8_t& byte) {
    const intptr_t native = _get_osfhandle(fd);
    if (native == -1 || native == -2) return false;
    DWORD got = 0;
    return ReadFile(reinterpret_cast<HANDLE>(native), &byte, 1, &got, nullptr) && got == 1;
}

std::optional<SecretBytes> readHidden(const std::string& prompt, std::size_t limit) {
    const ConsoleHandle input(L"CONIN$");
    const ConsoleHandle output(L"CONOUT$");
    DWORD saved = 0;
    if (!input.valid() || !output.valid() || !GetConsoleMode(input.get(), &saved)) {
        throw UsageError("No terminal for the passphrase; use --passphrase-fd N.");
    }
    // UTF-16 units as typed; more than `limit` units is more than `limit`
    // bytes, so the cut line is still refused as too long.
    std::vector<wchar_t> typed(limit + 1, L'\0');
    std::size_t units = 0;
    bool any = false;
    {
        const EchoOff quiet(input.get(), saved);
        writeConsole(output.get(), wideText(prompt));
        wchar_t unit = 0;
        DWORD got = 0;
        while (ReadConsoleW(input.get(), &unit, 1, &got, nullptr) && got == 1) {
            any = true;
            if (unit == L'\n') break;
            if (units < limit) typed[units++] = unit;
        }
        SecureZeroMemory(&unit, sizeof unit);
        writeConsole(output.get(), L"\r\n");
    }
    if (units > 0 && typed[units - 1] == L'\r') --units;
    std::optional<SecretBytes> line;
    int length = 0;
    if (any && toUtf8(typed.data(), units, nullptr, 0, length)) {
        SecretBytes utf8(static_cast<std::size_t>(length));
        if (toUtf8(typed.data(), units, reinterpret_cast<char*>(utf8.secretData()), length, length)) {
            line = std::move(utf8);
        }
    }
    SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
    if (any && !line) throw UsageError("The passphrase is not valid Unicode.");
    return line;
}

}  // namespace qiv::cli::console

#endif
