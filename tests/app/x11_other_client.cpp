// Another X11 client with one window, for the lock-on-leaving check:
//
//   x11_other_client --title TITLE [--pid PID] [--transient-for WINDOW]
//
// maps a window named TITLE that carries _NET_WM_PID = PID and
// WM_TRANSIENT_FOR = WINDOW (a decimal or 0x window id) when they are given,
// whatever process and window they name, prints "window=ID" once it is
// mapped and serves its events until it is killed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    std::string title = "qiv-other-client";
    long pid = 0;
    unsigned long transientFor = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--title") == 0) {
            title = argv[i + 1];
        } else if (std::strcmp(argv[i], "--pid") == 0) {
            pid = std::strtol(argv[i + 1], nullptr, 10);
        } else if (std::strcmp(argv[i], "--transient-for") == 0) {
            transientFor = std::strtoul(argv[i + 1], nullptr, 0);
        } else {
            std::fprintf(stderr, "x11_other_client: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "x11_other_client: no display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 300, 300, 320, 200, 1,
                                              BlackPixel(display, screen), WhitePixel(display, screen));
    XStoreName(display, window, title.c_str());
    if (pid != 0) {
        const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
        XChangeProperty(display, window, pidAtom, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
    }
    if (transientFor != 0) XSetTransientForHint(display, window, transientFor);
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify) {
            std::printf("window=%lu\n", window);
            std::fflush(stdout);
        }
    }
}
