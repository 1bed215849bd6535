// Drives one program's window on an X server (Xvfb in the tests) the way a
// user and a window manager would, and measures it:
//
//   x11_window_tool --title TITLE [--idle-ms N] [--then COMMAND] -- PROGRAM ARGS...
//
// starts PROGRAM, waits for a viewable window named TITLE whose pixels are no
// longer uniform (its first painted frame), waits N ms (default 1000) and
// reads the program's resident memory, runs COMMAND (through /bin/sh) while
// the window is up, then asks the window to close with WM_DELETE_WINDOW, as a
// window manager's close button does, and waits for the program to end.
// Prints first_frame_ms, idle_rss_kb, geometry (outer WxH+X+Y as mapped) and
// exit_code, one "key=value" per line, and exits with the program's exit code
// (125 when the tool itself failed).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kToolFailed = 125;
constexpr auto kAppearTimeout = std::chrono::seconds(30);
constexpr auto kExitTimeout = std::chrono::seconds(20);
constexpr auto kPoll = std::chrono::milliseconds(2);

// A window may go away or be partly off screen between two requests; such
// errors only mean "not yet", never the end of the tool.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "x11_window_tool: %s\n", message.c_str());
    std::exit(kToolFailed);
}

std::optional<std::string> property(Display* display, Window window, Atom name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, name, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                           &remaining, &data) != Success ||
        data == nullptr) {
        return std::nullopt;
    }
    std::string text(reinterpret_cast<char*>(data), count);
    XFree(data);
    return text;
}

std::optional<Window> findNamed(Display* display, Window window, const std::string& title, Atom netName) {
    if (property(display, window, netName) == title || property(display, window, XA_WM_NAME) == title) {
        return window;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < count && !found; ++i)
        found = findNamed(display, children[i], title, netName);
    if (children) XFree(children);
    return found;
}

// Viewable and painted: some sampled pixel differs from the first one.
bool painted(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return false;
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    const unsigned long first = XGetPixel(image, 0, 0);
    bool differs = false;
    for (int y = 0; y < attributes.height && !differs; y += 4) {
        for (int x = 0; x < attributes.width && !differs; x += 4) differs = XGetPixel(image, x, y) != first;
    }
    XDestroyImage(image);
    return differs;
}

long residentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

std::string geometry(Display* display, Window window) {
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return std::to_string(attributes.width) + "x" + std::to_string(attributes.height) + "+" +
           std::to_string(x) + "+" + std::to_string(y);
}

void requestClose(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

std::optional<int> waitExit(pid_t pid, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    std::string title;
    std::string then;
    long idleMs = 1000;
    int programAt = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--title" && i + 1 < argc) {
            title = argv[++i];
        } else if (arg == "--idle-ms" && i + 1 < argc) {
            idleMs = std::strtol(argv[++i], nullptr, 10);
        } else if (arg == "--then" && i + 1 < argc) {
            then = argv[++i];
        } else if (arg == "--") {
            programAt = i + 1;
            break;
        } else {
            fail("unknown argument " + arg);
        }
    }
    if (title.empty() || programAt < 0 || programAt >= argc)
        fail("usage: --title T [--idle-ms N] [--then CMD] -- PROGRAM...");

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) fail("cannot open the display");
    XSetErrorHandler(ignoreErrors);
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);

    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) fail("fork failed");
    if (pid == 0) {
        execvp(argv[programAt], argv + programAt);
        std::perror("exec");
        _exit(127);
    }

    std::optional<Window> window;
    double firstFrameMs = -1;
    while (Clock::now() - start < kAppearTimeout) {
        if (const auto early = waitExit(pid, std::chrono::milliseconds(0))) {
            std::printf("exit_code=%d\n", *early);
            fail("the program ended before its window appeared");
        }
        if (!window) window = findNamed(display, DefaultRootWindow(display), title, netName);
        if (window && painted(display, *window)) {
            firstFrameMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(kPoll);
    }
    if (firstFrameMs < 0) {
        kill(pid, SIGKILL);
        fail("no painted window named \"" + title + "\"");
    }
    std::printf("first_frame_ms=%.1f\n", firstFrameMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(idleMs));
    std::printf("idle_rss_kb=%ld\n", residentKilobytes(pid));
    std::printf("geometry=%s\n", geometry(display, *window).c_str());
    std::fflush(stdout);

    if (!then.empty() && std::system(then.c_str()) != 0) {
        kill(pid, SIGKILL);
        fail("the command given with --then failed");
    }

    requestClose(display, *window);
    const std::optional<int> code = waitExit(pid, kExitTimeout);
    if (!code) {
        kill(pid, SIGKILL);
        fail("the program did not end after the close request");
    }
    std::printf("exit_code=%d\n", *code);
    XCloseDisplay(display);
    return *code;
}
