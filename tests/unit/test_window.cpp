// The window against a real SDL window (needs an X display; ctest runs under Xvfb).
#include <gtest/gtest.h>

#include <SDL.h>

#include "window/window.h"

namespace {

void PushKey(SDL_Keycode key, uint16_t mod, uint32_t windowId, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = windowId;
    e.key.repeat = repeat;
    e.key.keysym.sym = key;
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
}

// The close request of the window's frame (the close box).
void PushClose(uint32_t windowId) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    e.window.windowID = windowId;
    SDL_PushEvent(&e);
}

uint32_t IdOf(const velk::Window& w) { return SDL_GetWindowID(reinterpret_cast<SDL_Window*>(w.Handle)); }

}  // namespace

TEST(Window, WindowedClientSizeKeysAndStates) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
    velk::Window w("tovelmark velk", 640, 360, false);
    ASSERT_NE(w.Handle, 0u);
    EXPECT_EQ(w.Width, 640);
    EXPECT_EQ(w.Height, 360);
    EXPECT_TRUE(w.IsOpen);

    uint32_t id = IdOf(w);
    PushKey(SDLK_ESCAPE, 0, id);
    PushKey(SDLK_a, 0, id, true);  // auto-repeat counts
    PushKey(SDLK_a, KMOD_LALT, id);  // a system key: never queued
    w.PumpMessages();
    ASSERT_EQ(w.Keys.size(), 2u);
    EXPECT_EQ(w.Keys[0], 27);
    EXPECT_EQ(w.Keys[1], 'A');

    w.Destroy();
    EXPECT_EQ(w.Handle, 0u);  // at once
    EXPECT_TRUE(w.IsOpen);
    w.Dispose();  // already destroyed: nothing
    w.PumpMessages();
    EXPECT_FALSE(w.IsOpen);
    EXPECT_EQ(w.Width, 640);  // sizes kept after destruction
}

TEST(Window, CloseRequestAndAltF4DestroyWithoutQueueingKeys) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
    for (int way = 0; way < 2; ++way) {
        velk::Window w("tovelmark velk", 320, 200, false);
        uint32_t id = IdOf(w);
        if (way == 0) {
            PushClose(id);
        } else {
            PushKey(SDLK_F4, KMOD_LALT, id);
        }
        w.PumpMessages();  // one pump: destroyed and its quit taken
        EXPECT_EQ(w.Handle, 0u);
        EXPECT_FALSE(w.IsOpen);
        EXPECT_TRUE(w.Keys.empty());
    }
}

// Whatever destroys the window, Destroying is called once, while the window is
// still shown and Handle still names it (the renderer lets go of its GL surface
// there); a later Destroy or Dispose calls nothing.
TEST(Window, DestroyingIsCalledOnceWhileTheWindowStillExists) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
    const struct {
        const char* name;
        void (*destroy)(velk::Window&);
    } ways[] = {
        {"Destroy (Escape, the end of the show)", [](velk::Window& w) { w.Destroy(); }},
        {"the close box", [](velk::Window& w) {
             PushClose(IdOf(w));
             w.PumpMessages();
         }},
        {"Alt+F4", [](velk::Window& w) {
             PushKey(SDLK_F4, KMOD_LALT, IdOf(w));
             w.PumpMessages();
         }},
        {"a quit (a signal)", [](velk::Window& w) {
             SDL_Event e{};
             e.type = SDL_QUIT;
             SDL_PushEvent(&e);
             w.PumpMessages();
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        velk::Window w("tovelmark velk", 320, 200, false);
        const velk::gpu::NativeWindow handle = w.Handle;
        int calls = 0;
        w.Destroying = [&] {
            ++calls;
            EXPECT_EQ(w.Handle, handle);
            EXPECT_TRUE(SDL_GetWindowFlags(reinterpret_cast<SDL_Window*>(handle)) & SDL_WINDOW_SHOWN);
        };
        way.destroy(w);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(w.Handle, 0u);
        w.Destroy();
        w.Dispose();
        EXPECT_EQ(calls, 1);
    }
}

TEST(Window, FullScreenCoversTheDisplay) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
    velk::Window w("tovelmark velk", 100, 100, true);
    SDL_Rect bounds;
    ASSERT_EQ(SDL_GetDisplayBounds(0, &bounds), 0);
    EXPECT_EQ(w.Width, bounds.w);
    EXPECT_EQ(w.Height, bounds.h);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
}
