// The X display as the Linux window layers share it: the reason given when no
// display can be opened (X11 or Wayland), and the end of the process when the X
// connection breaks.
#include "window/display_linux.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "host/errors.h"
#include "host/process.h"

namespace velk::platform {

std::string NoDisplayReason() {
    auto named = [](const char* variable) {
        const char* value = std::getenv(variable);
        return value && *value ? std::string(value) : std::string();
    };
    std::string x11 = named("DISPLAY"), wayland = named("WAYLAND_DISPLAY");
    if (x11.empty() && wayland.empty()) return "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    return "cannot open the display '" + (x11.empty() ? wayland : x11) + "'";
}

namespace {

// The display whose connection broke, for the main thread to report; set once.
std::atomic<bool> gDisplayLost{false};
char gLostDisplayName[256] = "";
std::thread::id gMainThread;

[[noreturn]] void EndForLostDisplay() {
    process::EndWithError(IOException(std::string("The connection to the display '") + gLostDisplayName +
                                      "' was lost (the X server ended or closed the connection)"));
}

// Xlib calls this from inside whatever call found the connection broken; its
// default (and the toolkit's) ends the process on the spot, with nothing said.
int OnXIOError(Display* display) {
    bool expected = false;
    if (gDisplayLost.compare_exchange_strong(expected, true)) {
        const char* name = display ? DisplayString(display) : nullptr;
        std::strncpy(gLostDisplayName, name ? name : "", sizeof gLostDisplayName - 1);
    }
    if (std::this_thread::get_id() == gMainThread) EndForLostDisplay();
    // Not the main thread: it ends the process at its next pump; this thread never
    // returns into Xlib.
    for (;;) pause();
}

}  // namespace

void EndProcessOnLostDisplay() {
    gMainThread = std::this_thread::get_id();
    XSetIOErrorHandler(OnXIOError);
}

void EndIfDisplayLost() {
    if (gDisplayLost.load()) EndForLostDisplay();
}

}  // namespace velk::platform
