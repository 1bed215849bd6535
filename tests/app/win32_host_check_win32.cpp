// Checks of the Windows host glue that only Windows (or Wine) can run: the
// command-line split, the argument conversion against WideCharToMultiByte,
// the theme-change messages, the messages of the desk being left and the
// resources linked into the executable.
// Built by scripts/build-windows.sh and run under Wine by
// scripts/ci-windows.sh; prints one line per failed check and a closing
// "N passed, N failed" line.
#include <windows.h>
// windows.h first.
#include <winver.h>
#include <wtsapi32.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/arguments.h"
#include "host/win32_host.h"
#include "qiv_build_config.h"

namespace {

// Both counters are shared by all the checks. main prints them and turns a non-zero failed count
// into exit status 1.
int passed = 0;
int failed = 0;

// Records a result and carries on, so one failure doesn't hide later ones. It never stops its
// caller: code that relies on a checked condition must test that condition again itself.
void check(bool ok, const char* what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED: %s\n", what);
    }
}

// The expected value for the conversion check, made by Windows itself. The text is viewed as
// wchar_t, which is also 16 bits wide on Windows, and its length is passed explicitly so that no
// terminator is converted.
std::string systemUtf8(const std::u16string& text) {
    const auto* wide = reinterpret_cast<const wchar_t*>(text.c_str());
    const int length = static_cast<int>(text.size());
    const int needed =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, length, nullptr, 0, nullptr, nullptr);
    // Zero comes back for empty input and, because of WC_ERR_INVALID_CHARS, for an unpaired
    // surrogate anywhere in the text. So "a", 0xDC00, "b" gives an empty string as a whole, not
    // "ab" or a replacement character.
    if (needed <= 0) return {};
    std::string out(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, length, out.data(), needed, nullptr, nullptr);
    return out;
}

void checkConversionMatchesSystem() {
    const std::vector<std::u16string> samples = {
        u"",
        u"plain",
        u"caf\u00e9",
        u"\u20ac 5",
        u"\U0001F512 key",
        std::u16string(1, char16_t(0xD800)),
        std::u16string(u"a") + char16_t(0xDC00) + u"b",
        std::u16string(1, char16_t(0xDBFF)) + u"x",
        std::u16string(40000, u'w'),
    };
    for (const auto& sample : samples) {
        // Only the system's side gets the shortened sample. argumentToUtf8 receives it whole and
        // must apply the limit itself to match. Shorter samples pass substr unchanged.
        const std::u16string bounded = sample.substr(0, qiv::host::kMaxArgumentUnits);
        check(qiv::host::argumentToUtf8(sample) == systemUtf8(bounded),
              "conversion equals WideCharToMultiByte");
    }
}

void checkSplit() {
    const auto arguments = qiv::host::splitArguments(L"C:\\Apps\\vellum.exe first \"second with space\"");
    check(arguments.size() == 2, "two arguments after the program path");
    // The size is tested again because the check above doesn't return on failure, and indexing a
    // shorter vector would be undefined.
    check(arguments.size() == 2 && arguments[0] == "first" && arguments[1] == "second with space",
          "quoted argument keeps its space and loses its quotes");
    // The surrogate is added as a number because C++ doesn't allow a universal character name for
    // it in a literal.
    const std::wstring lone = std::wstring(L"vellum.exe a ") + wchar_t(0xD800) + L" b";
    const auto withSurrogate = qiv::host::splitArguments(lone.c_str());
    check(withSurrogate == std::vector<std::string>({"a", "", "b"}),
          "unpaired surrogate keeps its place, empty");
    check(qiv::host::splitArguments(L"vellum.exe").empty(), "program path alone gives no arguments");
}

void checkThemeMessages() {
    MSG msg{};
    msg.message = WM_DWMCOLORIZATIONCOLORCHANGED;
    check(qiv::host::isThemeChangeMessage(&msg), "colourisation change");
    wchar_t immersive[] = L"ImmersiveColorSet";
    msg.message = WM_SETTINGCHANGE;
    msg.lParam = reinterpret_cast<LPARAM>(immersive);
    check(qiv::host::isThemeChangeMessage(&msg), "app theme setting change");
    wchar_t other[] = L"intl";
    msg.lParam = reinterpret_cast<LPARAM>(other);
    check(!qiv::host::isThemeChangeMessage(&msg), "another setting change");
    msg.lParam = 0;
    check(!qiv::host::isThemeChangeMessage(&msg), "setting change without a name");
    msg.wParam = SPI_SETHIGHCONTRAST;
    check(qiv::host::isThemeChangeMessage(&msg), "contrast theme turned on or off");
    msg.wParam = 0;
    msg.message = WM_SYSCOLORCHANGE;
    check(qiv::host::isThemeChangeMessage(&msg), "system colours change");
    msg.message = WM_PAINT;
    check(!qiv::host::isThemeChangeMessage(&msg), "unrelated message");
}

void checkDeskMessages() {
    struct Case {
        UINT message;
        WPARAM wParam;
        bool leaves;
        const char* what;
    };
    const Case cases[] = {
        {WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, true, "session locked"},
        {WM_WTSSESSION_CHANGE, WTS_CONSOLE_DISCONNECT, true, "console disconnected (user switch)"},
        {WM_WTSSESSION_CHANGE, WTS_REMOTE_DISCONNECT, true, "remote session disconnected"},
        {WM_POWERBROADCAST, PBT_APMSUSPEND, true, "system suspending"},
        {WM_SYSCOMMAND, SC_SCREENSAVE, true, "screen saver starting"},
        {WM_SYSCOMMAND, SC_SCREENSAVE | 0x2, true, "screen saver starting, low bits set"},
        {WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, false, "session unlocked"},
        {WM_WTSSESSION_CHANGE, WTS_CONSOLE_CONNECT, false, "console connected"},
        {WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, false, "system resumed"},
        {WM_SYSCOMMAND, SC_MINIMIZE, false, "another system command"},
    };
    for (const Case& entry : cases) {
        MSG msg{};
        msg.message = entry.message;
        msg.wParam = entry.wParam;
        check(qiv::host::isDeskLeftMessage(&msg) == entry.leaves, entry.what);
    }
}

void checkResources() {
    const HMODULE module = GetModuleHandleW(nullptr);
    for (const int size : {16, 32, 48, 256}) {
        HANDLE icon = LoadImageW(module, MAKEINTRESOURCEW(101), IMAGE_ICON, size, size, 0);
        check(icon != nullptr, "icon group 101 loads");
        if (icon) DestroyIcon(static_cast<HICON>(icon));
    }
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    check(size > 0, "version resource present");
    if (size == 0) return;
    std::vector<char> info(size);
    GetFileVersionInfoW(path, 0, size, info.data());
    // The resource carries the version the program reports (build-info):
    // "major.minor.patch+build" as text, major.minor.patch.build as numbers.
    const std::string version = QIV_VERSION;
    const std::wstring expected(version.begin(), version.end());
    unsigned part[4] = {};
    check(std::sscanf(QIV_VERSION, "%u.%u.%u+%u", &part[0], &part[1], &part[2], &part[3]) == 4,
          "program version has four parts");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedLength = 0;
    VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedLength);
    const DWORD high = (part[0] << 16) | part[1], low = (part[2] << 16) | part[3];
    check(fixed && fixed->dwFileVersionMS == high && fixed->dwFileVersionLS == low &&
              fixed->dwProductVersionMS == high && fixed->dwProductVersionLS == low,
          "numeric version of the program's version");
    wchar_t* text = nullptr;
    UINT textLength = 0;
    VerQueryValueW(info.data(), L"\\StringFileInfo\\040904b0\\ProductVersion",
                   reinterpret_cast<void**>(&text), &textLength);
    check(text && std::wstring(text) == expected, "product version text, US English");
    VerQueryValueW(info.data(), L"\\StringFileInfo\\040904b0\\FileVersion", reinterpret_cast<void**>(&text),
                   &textLength);
    check(text && std::wstring(text) == expected, "file version text, US English");
    VerQueryValueW(info.data(), L"\\StringFileInfo\\040904b0\\FileDescription",
                   reinterpret_cast<void**>(&text), &textLength);
    const std::string role = QIV_BUILD_ROLE;
    check(text && std::wstring(text).find(std::wstring(role.begin(), role.end())) != std::wstring::npos,
          "description names the build role");
}

}  // namespace

int main() {
    checkConversionMatchesSystem();
    checkSplit();
    checkThemeMessages();
    checkDeskMessages();
    checkResources();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
