// The Windows-only steps of the desktop program's start-up and window: the
// console, the COM apartment, the command line, the title bar theme, the
// application icon and the session's reports of the desk being left. No Qt header here: the window arrives as
// its native handle (an HWND passed as void*) and messages as a pointer to an MSG.
#pragma once

#ifdef _WIN32

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qiv::host {

// Attaches to the parent process's console. Only when there is none and a
// debugger is present, opens a console of its own and points standard output
// and error at it. Every failure is silent.
void attachConsole();

// Initialises COM on this thread as a single-threaded apartment for the
// object's life (the result is deliberately not checked).
class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
};

// Every argument of this process's command line after the program path, as
// UTF-8 (see entryArguments). A command line that cannot be split gives an
// empty list.
std::vector<std::string> processArguments();
// The same for the given command line text (CommandLineToArgvW rules).
std::vector<std::string> splitArguments(const wchar_t* commandLine);

// "AppsUseLightTheme" of the current user, or nothing when it cannot be read.
std::optional<bool> appsUseLightTheme();

// Whether the user turned on a contrast theme (SPI_GETHIGHCONTRAST reports
// HCF_HIGHCONTRASTON); false when it cannot be read.
bool highContrastOn();

// Makes the window's title bar dark exactly when the user's app theme is dark;
// changes nothing when the theme cannot be read or a contrast theme is on
// (the system draws the title bar in its colours).
void applyTitleBarTheme(void* window);

// Whether `message` (an MSG*) tells that the user's colours, app theme or
// contrast theme changed, so the title bar theme and the palette must be
// applied again.
bool isThemeChangeMessage(const void* message);

// Gives the window the executable's icon group (resource 101) in the sizes
// the system asks for.
void applyWindowIcon(void* window);

// The message by which a second program for the same store asks the first
// to come to the front, registered under `name` (RegisterWindowMessageW).
unsigned registerActivationMessage(const std::wstring& name);
// Lets any process take the foreground once, then posts `message` to every
// top-level window, marked with this process and the moment of sending.
// False when the message could not be posted.
bool broadcastActivation(unsigned message);
// When `native` (an MSG*) is `message`: the mark of the request it carries.
// A broadcast reaches every top-level window of the receiving program, so
// one request arrives several times with one mark.
std::optional<std::uint64_t> activationRequest(const void* native, unsigned message);

// The single-instance lock file at `path`, opened (created when missing) for
// this process alone: while the handle is open no other one can be, and the
// system closes it when the process ends, however it ends.
struct ExclusiveFile {
    void* handle = nullptr;      // the open file, or null
    bool heldElsewhere = false;  // another process has the file open
    unsigned long error = 0;     // otherwise, the system's error code
};
ExclusiveFile openExclusive(const std::wstring& path);
void closeExclusive(void* handle);
// The system's text for an error code, without the line break at its end.
std::wstring systemErrorText(unsigned long error);
// Asks the system to send `window` (an HWND) this session's changes as
// WM_WTSSESSION_CHANGE. False when it refuses.
bool registerSessionNotifications(void* window);
// Ends that, while `window` still exists.
void unregisterSessionNotifications(void* window);
// Whether `message` (an MSG*) reports the desk being left: the session locked,
// its console disconnected (a switch to another user does that) or its
// remote connection ended, the system suspending, or the screen saver
// starting.
bool isDeskLeftMessage(const void* message);
// Whether `message` (an MSG*) is `window` being destroyed (WM_DESTROY).
bool isDestroyOf(const void* message, void* window);

}  // namespace qiv::host

#endif
