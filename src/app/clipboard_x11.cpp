// The only file of this layer that sees Xlib's headers (their macros clash with ordinary names).
#include "app/clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

#include <poll.h>

namespace tarnwick::app {

namespace {

// Lets unique_ptr close the display connection on every return path, so each read opens and closes
// a connection of its own.
struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// Waits for the SelectionNotify of our request until the deadline.
bool wait_for_notify(Display* display, Window window, XEvent& event, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Events already queued are drained before blocking; any event other than the
        // SelectionNotify for our window is read and dropped.
        while (XPending(display) > 0) {
            XNextEvent(display, &event);
            if (event.type == SelectionNotify && event.xselection.requestor == window) return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // poll waits on the connection's socket for at most the remaining milliseconds; a poll
        // error gives up, while a timeout loops back and then fails the deadline check.
        pollfd pfd{ConnectionNumber(display), POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count())) < 0) return false;
    }
}

}  // namespace

unsigned long x11_clipboard_owner() {
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) return 0;
    return XGetSelectionOwner(display.get(), XInternAtom(display.get(), "CLIPBOARD", False));
}

std::optional<std::string> read_x11_clipboard(std::chrono::milliseconds limit, const std::optional<OwnClipboard>& own) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) return std::nullopt;
    Display* d = display.get();
    Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom property = XInternAtom(d, "TARNWICK_CLIPBOARD", False);
    Atom incr = XInternAtom(d, "INCR", False);
    Window owner = XGetSelectionOwner(d, clipboard);
    if (owner == None) return std::nullopt;
    // Answered from the window's own copy, with no request sent to the owner.
    if (own && own->window != 0 && owner == own->window) return own->text;

    // An unmapped 1x1 window exists only as the requestor whose property receives the converted
    // text.
    Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XConvertSelection(d, clipboard, utf8, property, window, CurrentTime);
    XFlush(d);
    XEvent event;
    // A reply property of None means the owner could not convert the selection to UTF8_STRING.
    if (!wait_for_notify(d, window, event, deadline) || event.xselection.property == None) return std::nullopt;

    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Up to 64 MiB in one piece; a text handed over in increments is left to the tools.
    if (XGetWindowProperty(d, window, property, 0, 16L * 1024 * 1024, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success)
        return std::nullopt;
    std::optional<std::string> text;
    // Text is kept only for 8-bit data that arrived whole: an INCR reply, another format or bytes
    // left over (after above zero) all yield nothing.
    if (data && type != incr && format == 8 && after == 0) text.emplace(reinterpret_cast<char*>(data), count);
    // The buffer is freed whether or not it was kept; emplace has already copied it into the
    // string.
    if (data) XFree(data);
    return text;
}

}  // namespace tarnwick::app
