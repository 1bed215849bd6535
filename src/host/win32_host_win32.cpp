#include <windows.h>

#include "host/win32_host.h"
// windows.h first: the headers below rely on its types.
#include <dwmapi.h>
#include <io.h>
#include <objbase.h>
#include <shellapi.h>
#include <wtsapi32.h>

#include <cstdio>
#include <cwchar>
#include <iostream>

#include "host/arguments.h"

namespace qiv::host {
namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers do not name it.
constexpr DWORD kDarkModeAttribute = 20;
constexpr int kIconResource = 101;
constexpr const wchar_t* kPersonalizeKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr const wchar_t* kLightThemeValue = L"AppsUseLightTheme";

void openDebugConsole() {
    if (!AllocConsole()) return;
    FILE* stream = nullptr;
    if (freopen_s(&stream, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
    if (freopen_s(&stream, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
}

}  // namespace

void attachConsole() {
    // AttachConsole also fails when the process already has a console; AllocConsole then fails
    // too, and openDebugConsole leaves the streams as they are.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) openDebugConsole();
}

ComApartment::ComApartment() { (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

ComApartment::~ComApartment() { CoUninitialize(); }

std::vector<std::string> splitArguments(const wchar_t* commandLine) {
    int count = 0;
    wchar_t** split = CommandLineToArgvW(commandLine, &count);
    if (split == nullptr) return {};
    std::vector<std::u16string> elements;
    elements.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // The count stops at kMaxArgumentUnits, so a longer argument is passed on cut to that
        // length.
        const std::size_t length = wcsnlen(split[i], kMaxArgumentUnits);
        // wchar_t is UTF-16 on Windows.
        elements.emplace_back(reinterpret_cast<const char16_t*>(split[i]), length);
    }
    // The pointer array and its strings are one allocation, so this call frees both; elements
    // holds copies by now.
    LocalFree(split);
    return entryArguments(elements);
}

std::vector<std::string> processArguments() { return splitArguments(GetCommandLineW()); }

std::optional<bool> appsUseLightTheme() {
    DWORD value = 0;
    DWORD size = sizeof(value);
    // The type filter turns a value that is not a DWORD into an error, which ends as nullopt like
    // a missing one.
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, kLightThemeValue,
                                        RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status != ERROR_SUCCESS) return std::nullopt;
    return value != 0;
}

bool highContrastOn() {
    HIGHCONTRASTW contrast{};
    contrast.cbSize = sizeof contrast;
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
           (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

void applyTitleBarTheme(void* window) {
    const std::optional<bool> light = appsUseLightTheme();
    if (!light || highContrastOn()) return;
    const BOOL dark = *light ? FALSE : TRUE;
    DwmSetWindowAttribute(static_cast<HWND>(window), kDarkModeAttribute, &dark, sizeof(dark));
}

bool isThemeChangeMessage(const void* message) {
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message == WM_DWMCOLORIZATIONCOLORCHANGED || msg->message == WM_SYSCOLORCHANGE) return true;
    if (msg->message != WM_SETTINGCHANGE) return false;
    if (msg->wParam == SPI_SETHIGHCONTRAST) return true;
    if (msg->lParam == 0) return false;
    return std::wcscmp(reinterpret_cast<const wchar_t*>(msg->lParam), L"ImmersiveColorSet") == 0;
}

void applyWindowIcon(void* window) {
    const HWND hwnd = static_cast<HWND>(window);
    const HINSTANCE module = GetModuleHandleW(nullptr);
    const auto load = [module](int metricX, int metricY) {
        return static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                             GetSystemMetrics(metricX), GetSystemMetrics(metricY),
                                             LR_SHARED));
    };
    // Icons loaded with LR_SHARED belong to the system and must not be destroyed here. A size that
    // fails to load leaves the window's present icon.
    if (HICON big = load(SM_CXICON, SM_CYICON))
        SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    if (HICON smallIcon = load(SM_CXSMICON, SM_CYSMICON))
        SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
}

unsigned registerActivationMessage(const std::wstring& name) { return RegisterWindowMessageW(name.c_str()); }

bool broadcastActivation(unsigned message) {
    if (message == 0) return false;
    // The running program may only take the foreground when this one, which
    // has it, allows it.
    AllowSetForegroundWindow(ASFW_ANY);
    return PostMessageW(HWND_BROADCAST, message, static_cast<WPARAM>(GetCurrentProcessId()),
                        static_cast<LPARAM>(GetTickCount())) != 0;
}

std::optional<std::uint64_t> activationRequest(const void* native, unsigned message) {
    const MSG* msg = static_cast<const MSG*>(native);
    if (message == 0 || msg->message != message) return std::nullopt;
    // Process 0x1234 at tick 0xABCDEF gives 0x0000123400ABCDEF. Narrowing lParam to 32 unsigned
    // bits first keeps a sign extension out of the process half.
    return (static_cast<std::uint64_t>(msg->wParam & 0xffffffffu) << 32) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(msg->lParam));
}

ExclusiveFile openExclusive(const std::wstring& path) {
    ExclusiveFile file;
    // No sharing: a second open of the file fails until this handle closes.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        file.handle = handle;
        return file;
    }
    file.error = GetLastError();
    file.heldElsewhere = file.error == ERROR_SHARING_VIOLATION;
    return file;
}

void closeExclusive(void* handle) {
    if (handle != nullptr) CloseHandle(static_cast<HANDLE>(handle));
}

std::wstring systemErrorText(unsigned long error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring result = length != 0 && text != nullptr ? std::wstring(text, length)
                                                         : L"Windows error " + std::to_wstring(error);
    if (text != nullptr) LocalFree(text);
    while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' || result.back() == L'.'))
        result.pop_back();
    return result;
}

bool registerSessionNotifications(void* window) {
    return WTSRegisterSessionNotification(static_cast<HWND>(window), NOTIFY_FOR_THIS_SESSION) != FALSE;
}

void unregisterSessionNotifications(void* window) {
    WTSUnRegisterSessionNotification(static_cast<HWND>(window));
}

bool isDeskLeftMessage(const void* message) {
    const MSG* msg = static_cast<const MSG*>(message);
    switch (msg->message) {
        case WM_WTSSESSION_CHANGE:
            return msg->wParam == WTS_SESSION_LOCK || msg->wParam == WTS_CONSOLE_DISCONNECT ||
                   msg->wParam == WTS_REMOTE_DISCONNECT;
        case WM_POWERBROADCAST:
            return msg->wParam == PBT_APMSUSPEND;
        case WM_SYSCOMMAND:
            // The low four bits of a system command are the system's own.
            return (msg->wParam & 0xFFF0) == SC_SCREENSAVE;
        default:
            return false;
    }
}

bool isDestroyOf(const void* message, void* window) {
    const MSG* msg = static_cast<const MSG*>(message);
    return msg->message == WM_DESTROY && msg->hwnd == static_cast<HWND>(window);
}

}  // namespace qiv::host
