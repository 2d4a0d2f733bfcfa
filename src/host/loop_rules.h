// What interactive playback (interactive_loop.h) and recording (record_loop.h) do
// alike: the end of the show, the keys taken in each pass, and the fade window
// handed to the music. Templates over the window, renderer and music, as the loops
// are, so that they run with the real objects and with test doubles.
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

}  // namespace velk
