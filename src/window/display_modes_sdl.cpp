// Display modes of the primary display through SDL2 (Linux), and SDL's view of an
// X display with more than one screen.
#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "window/display_linux.h"
#include "window/setup_dialog.h"

namespace velk::platform {

namespace {

// The X display DISPLAY names, when it has more than one screen; else none.
std::unique_ptr<Display, int (*)(Display*)> OpenDisplayOfScreens() {
    std::unique_ptr<Display, int (*)(Display*)> none(nullptr, XCloseDisplay);
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return none;
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(name), XCloseDisplay);
    if (!display || ScreenCount(display.get()) < 2) return none;
    return display;
}

}  // namespace

void KeepSdlToTheDefaultScreen() {
    // SDL's X11 driver lists each screen's outputs as displays, the first screen's
    // first, and places a window by its position, which every screen shares from
    // (0, 0): a window would always open on the first screen. Without XRandR it
    // knows the default screen alone. A choice of the user's (SDL_VIDEO_X11_XRANDR)
    // is kept.
    if (SDL_GetHint(SDL_HINT_VIDEO_X11_XRANDR)) return;
    if (OpenDisplayOfScreens()) SDL_SetHint(SDL_HINT_VIDEO_X11_XRANDR, "0");
}

bool QueryDefaultScreenModes(std::vector<ModeSize>& sizes) {
    auto display = OpenDisplayOfScreens();
    if (!display) return false;
    Display* d = display.get();
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(d, &eventBase, &errorBase) || !XRRQueryVersion(d, &major, &minor) ||
        (major == 1 && minor < 3))
        return false;
    ::Window root = RootWindow(d, DefaultScreen(d));
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, root);
    if (!resources) return false;
    // The primary output when the screen has one, else the first connected output
    // that shows a picture, as SDL picks its display 0.
    RROutput primary = XRRGetOutputPrimary(d, root);
    XRROutputInfo* chosen = nullptr;
    for (int pass = 0; pass < 2 && !chosen; ++pass) {
        for (int i = 0; i < resources->noutput && !chosen; ++i) {
            if (pass == 0 && resources->outputs[i] != primary) continue;
            XRROutputInfo* output = XRRGetOutputInfo(d, resources, resources->outputs[i]);
            if (output && output->connection == RR_Connected && output->crtc != 0)
                chosen = output;
            else if (output)
                XRRFreeOutputInfo(output);
        }
    }
    if (!chosen) {
        XRRFreeScreenResources(resources);
        return false;
    }
    bool turned = false;
    if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, resources, chosen->crtc)) {
        turned = (crtc->rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0;
        XRRFreeCrtcInfo(crtc);
    }
    sizes.clear();
    for (int i = 0; i < chosen->nmode; ++i)
        for (int m = 0; m < resources->nmode; ++m) {
            const XRRModeInfo& mode = resources->modes[m];
            if (mode.id != chosen->modes[i]) continue;
            int32_t w = static_cast<int32_t>(mode.width), h = static_cast<int32_t>(mode.height);
            sizes.emplace_back(turned ? h : w, turned ? w : h);
        }
    XRRFreeOutputInfo(chosen);
    XRRFreeScreenResources(resources);
    return true;
}

std::vector<ModeSize> QueryDisplayModes() {
    std::vector<ModeSize> sizes;
    if (QueryDefaultScreenModes(sizes)) return sizes;
    bool started = false;
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        KeepSdlToTheDefaultScreen();
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) throw std::runtime_error(SDL_GetError());
        started = true;
    }
    int count = SDL_GetNumDisplayModes(0);
    if (count < 0) {
        std::string error = SDL_GetError();
        if (started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        throw std::runtime_error(error);
    }
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode mode;
        if (SDL_GetDisplayMode(0, i, &mode) == 0) sizes.emplace_back(mode.w, mode.h);
    }
    if (started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return sizes;
}

}  // namespace velk::platform
