// What interactive playback (interactive_loop.h) and recording (record_loop.h) do
// alike: the end of the show, the keys taken in each pass, the fade window handed
// to the music, and what is presented into the window as it goes. Templates over
// the window, renderer and music, as the loops are, so that they run with the real
// objects and with test doubles.
#pragma once

#include <cstdint>

namespace velk {

// The end of the show: the shader's end time plus 0.3 s, added in single precision.
// An infinite or not-a-number end time gives an end that no time passes.
inline float ShowEnd(float demoEnd) { return demoEnd + 0.3f; }

// Takes every queued key: Escape (27) destroys the window while it has one (so
// several in a pass destroy it once); every other key is dropped.
template <class WindowT>
void TakeKeys(WindowT& window) {
    while (!window.Keys.empty()) {
        int32_t key = window.Keys.front();
        window.Keys.pop_front();
        if (key == 27 && window.Handle != 0) window.Destroy();
    }
}

// Hands the music the shader's fade window: the final fade's start, then the demo's
// end, each read from the renderer in that order and widened to double.
template <class RendererT, class MusicT>
void HandFadeWindow(RendererT& renderer, MusicT& music) {
    music.FadeStart = static_cast<double>(renderer.FinalFadeStart());
    music.FadeEnd = static_cast<double>(renderer.DemoEnd());
}

// Whether a frame may be presented into the window: only while it exists. The pass
// that destroys it (Escape, the end of the show) presents nothing more, nor does
// any later one; a recording goes on recording without its preview.
template <class WindowT>
bool WindowExists(const WindowT& window) {
    return window.Handle != 0;
}

// The renderer lets go of its swap chain as the window goes, whatever destroys it:
// Escape or the end of the show (the loops), the close box or Alt+F4 (the
// platform), another program. Set once the renderer is made; nothing of the
// renderer that presents into the window outlives it.
template <class WindowT, class RendererT>
void ReleaseRendererWithWindow(WindowT& window, RendererT& renderer) {
    window.Destroying = [&renderer] { renderer.ReleaseWindow(); };
}

}  // namespace velk
