// The demo window on user32: client size, full-screen coverage, the keys queue,
// system keys, the close request and the destroyed/closed states.
#include <windows.h>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "window/window.h"

using velk::Window;

namespace {

HWND Hwnd(const Window& w) { return reinterpret_cast<HWND>(w.Handle); }

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return name;
}

// Watches one action on a window for the platform's modal menu loop: a thread
// timer that fires while the action has not returned means that a loop of the
// platform's own is pumping in its place (the host's loop would be stalled); the
// timer then ends that loop as a user would (Escape, and EndMenu for a dropped
// menu), so that a fault shows as a failed case rather than a hung suite. The
// window's procedure is wrapped to see whether it entered menu mode
// (WM_ENTERMENULOOP).
class MenuLoopWatch {
public:
    explicit MenuLoopWatch(HWND hwnd) : hwnd_(hwnd) {
        current_ = this;
        original_ = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MenuLoopWatch::Proc)));
    }
    ~MenuLoopWatch() {
        if (IsWindow(hwnd_)) SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original_));
        current_ = nullptr;
    }
    MenuLoopWatch(const MenuLoopWatch&) = delete;
    MenuLoopWatch& operator=(const MenuLoopWatch&) = delete;

    template <typename Action>
    void Run(Action&& action) {
        inside_ = true;
        const UINT_PTR timer = SetTimer(nullptr, 0, 1000, &MenuLoopWatch::OnTimer);
        action();
        KillTimer(nullptr, timer);
        inside_ = false;
    }

    bool Stalled = false;         // the action did not return within the timer's second
    bool EnteredMenuMode = false; // the window saw WM_ENTERMENULOOP

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_ENTERMENULOOP && current_) current_->EnteredMenuMode = true;
        return CallWindowProcW(current_ ? current_->original_ : DefWindowProcW, hwnd, message, wParam, lParam);
    }
    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
        if (!current_ || !current_->inside_) return;
        current_->Stalled = true;
        EndMenu();
        if (IsWindow(current_->hwnd_)) PostMessageW(current_->hwnd_, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    }

    static inline MenuLoopWatch* current_ = nullptr;
    HWND hwnd_;
    WNDPROC original_ = nullptr;
    bool inside_ = false;
};

// Each case's window is destroyed when the case ends, which posts a quit: taken
// here so that the next case starts with an empty queue.
void TakeWaitingMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

class Win32Window : public ::testing::Test {
protected:
    void TearDown() override { TakeWaitingMessages(); }
};

}  // namespace

TEST_F(Win32Window, WindowedClientSizeClassAndStyle) {
    Window w("tovelmark velk", 1280, 720, false);
    ASSERT_NE(w.Handle, 0u);
    EXPECT_EQ(Window::Current, &w);
    EXPECT_EQ(w.Width, 1280);
    EXPECT_EQ(w.Height, 720);
    RECT client;
    GetClientRect(Hwnd(w), &client);
    EXPECT_EQ(client.right, 1280);
    EXPECT_EQ(client.bottom, 720);
    EXPECT_EQ(ClassOf(Hwnd(w)), L"VelkWindow");
    wchar_t title[64] = {};
    GetWindowTextW(Hwnd(w), title, 64);
    EXPECT_STREQ(title, L"tovelmark velk");
    LONG style = GetWindowLongW(Hwnd(w), GWL_STYLE);
    EXPECT_EQ(style & (WS_OVERLAPPEDWINDOW | WS_POPUP), WS_OVERLAPPEDWINDOW);
    EXPECT_TRUE(style & WS_VISIBLE);
    EXPECT_EQ(GetWindowLongW(Hwnd(w), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);

    // A resize reaches the fields through WM_SIZE; minimising reports 0 by 0.
    SetWindowPos(Hwnd(w), nullptr, 0, 0, 800, 600, SWP_NOMOVE | SWP_NOZORDER);
    w.PumpMessages();
    GetClientRect(Hwnd(w), &client);
    EXPECT_EQ(w.Width, client.right);
    EXPECT_EQ(w.Height, client.bottom);
    ShowWindow(Hwnd(w), SW_MINIMIZE);
    w.PumpMessages();
    EXPECT_EQ(w.Width, 0);
    EXPECT_EQ(w.Height, 0);
    ShowWindow(Hwnd(w), SW_RESTORE);
    w.PumpMessages();
    EXPECT_EQ(w.Width, client.right);
    EXPECT_EQ(w.Height, client.bottom);
    EXPECT_TRUE(w.IsOpen);
}

TEST_F(Win32Window, FullScreenCoversTheScreenWithoutFrameOrCursor) {
    // The cursor's show count before the window (an earlier full-screen window in
    // this process may have lowered it already): one step down and back up.
    ShowCursor(FALSE);
    const int before = ShowCursor(TRUE);
    Window w("tovelmark velk", 640, 480, true);
    int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    EXPECT_EQ(w.Width, sw);
    EXPECT_EQ(w.Height, sh);
    RECT r;
    GetWindowRect(Hwnd(w), &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, sw);
    EXPECT_EQ(r.bottom, sh);
    LONG style = GetWindowLongW(Hwnd(w), GWL_STYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME));
    // The window lowered the show count by one (below zero, the cursor hidden, in a
    // process that showed it): showing it again brings it back.
    EXPECT_EQ(ShowCursor(TRUE), before);
    ShowCursor(FALSE);
}

TEST_F(Win32Window, KeysQueueInOrderAndSystemKeysAreNotQueued) {
    Window w("tovelmark velk", 320, 240, false);
    HWND h = Hwnd(w);
    // Auto-repeated key-downs too, one code per message; key-ups and characters add nothing.
    PostMessageW(h, WM_KEYDOWN, VK_ESCAPE, 1);
    PostMessageW(h, WM_KEYDOWN, 'A', 1);
    PostMessageW(h, WM_KEYDOWN, 'A', 0x40000001);
    PostMessageW(h, WM_KEYUP, 'A', 0xC0000001);
    PostMessageW(h, WM_CHAR, 'a', 1);
    PostMessageW(h, WM_KEYDOWN, VK_F5, 1);
    w.PumpMessages();
    EXPECT_EQ(w.Keys, (std::deque<int32_t>{27, 'A', 'A', VK_F5}));
    EXPECT_NE(w.Handle, 0u);  // Escape is for the host to act on

    // Alt+F4 is a system key: it closes the window through the default handling.
    w.Keys.clear();
    PostMessageW(h, WM_SYSKEYDOWN, VK_F4, 0x20000001);  // bit 29: Alt held
    w.PumpMessages();
    EXPECT_EQ(w.Handle, 0u);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_TRUE(w.Keys.empty());
    EXPECT_FALSE(w.IsOpen);  // the same pump took the quit message
}

TEST_F(Win32Window, DestroyedThenClosedAtTheNextPump) {
    Window w("tovelmark velk", 320, 240, false);
    HWND h = Hwnd(w);
    w.Destroy();
    EXPECT_EQ(w.Handle, 0u);  // within the call
    EXPECT_FALSE(IsWindow(h));
    EXPECT_TRUE(w.IsOpen);
    w.Dispose();  // nothing left to destroy
    w.Destroy();
    // Several messages with the quit among them: one pump handles them all.
    PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
    w.PumpMessages();
    EXPECT_FALSE(w.IsOpen);
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
}

TEST_F(Win32Window, CloseRequestDestroysAndCloses) {
    Window w("tovelmark velk", 320, 240, false);
    PostMessageW(Hwnd(w), WM_SYSCOMMAND, SC_CLOSE, 0);  // the close box and the system menu's Close
    w.PumpMessages();
    EXPECT_EQ(w.Handle, 0u);
    EXPECT_FALSE(w.IsOpen);
    EXPECT_TRUE(w.Keys.empty());
}

// Whatever destroys the window, Destroying is called once inside the destruction,
// while the window still exists and Handle still names it (the renderer lets go
// of its swap chain there); a later Destroy or Dispose calls nothing.
TEST_F(Win32Window, DestroyingIsCalledOnceWhileTheWindowStillExists) {
    constexpr LPARAM kAltDown = 0x20380001, kF4WithAlt = 0x203E0001;
    const struct {
        const char* name;
        void (*destroy)(Window&);
    } ways[] = {
        {"Destroy (Escape, the end of the show)", [](Window& w) { w.Destroy(); }},
        {"the close box", [](Window& w) {
             PostMessageW(Hwnd(w), WM_SYSCOMMAND, SC_CLOSE, 0);
             w.PumpMessages();
         }},
        {"WM_CLOSE", [](Window& w) {
             PostMessageW(Hwnd(w), WM_CLOSE, 0, 0);
             w.PumpMessages();
         }},
        {"Alt+F4", [](Window& w) {
             PostMessageW(Hwnd(w), WM_SYSKEYDOWN, VK_MENU, kAltDown);
             PostMessageW(Hwnd(w), WM_SYSKEYDOWN, VK_F4, kF4WithAlt);
             w.PumpMessages();
         }},
        {"DestroyWindow from elsewhere", [](Window& w) { DestroyWindow(Hwnd(w)); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        TakeWaitingMessages();
        Window w("tovelmark velk", 320, 240, false);
        HWND h = Hwnd(w);
        int calls = 0;
        w.Destroying = [&] {
            ++calls;
            EXPECT_TRUE(IsWindow(h));
            EXPECT_EQ(Hwnd(w), h);
        };
        way.destroy(w);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(w.Handle, 0u);
        EXPECT_FALSE(IsWindow(h));
        w.Destroy();
        w.Dispose();
        EXPECT_EQ(calls, 1);
    }
}

// The system keys against what must follow in the windowed demo (the window has a
// window menu): the keyboard never enters the platform's menu loop, so the pump
// keeps returning, Escape after Alt reaches the keys, and Alt+F4 still closes.
// Each case posts its key messages first and pumps once, as the host does. (Under
// Wine the X11 driver itself drops the menu command of a bare Alt or F10 on a
// window that the window manager frames, so there those two rows hold either way;
// Alt with Space or a letter reaches the menu loop there as on Windows.)
TEST_F(Win32Window, SystemKeysNeverOpenTheWindowMenu) {
    // lParam of key messages: repeat count 1, scan code, bit 29 with Alt held, bits
    // 30 and 31 for a release.
    constexpr LPARAM kAltDown = 0x20380001, kAltUp = 0xC0380001;
    constexpr LPARAM kF10Down = 0x00440001, kF10Up = 0xC0440001;
    constexpr LPARAM kF4WithAlt = 0x203E0001, kSpaceWithAlt = 0x20390001, kFWithAlt = 0x20210001;
    constexpr LPARAM kEscapeDown = 0x00010001;
    struct Message {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    const Message altDown{WM_SYSKEYDOWN, VK_MENU, kAltDown}, altUp{WM_SYSKEYUP, VK_MENU, kAltUp};
    const Message escape{WM_KEYDOWN, VK_ESCAPE, kEscapeDown};
    const Message altSpace{WM_SYSCHAR, ' ', kSpaceWithAlt};  // what TranslateMessage makes of Alt+Space
    const struct {
        const char* name;
        std::vector<Message> messages;
        std::deque<int32_t> keys;  // what the host finds queued
        bool closes;
    } cases[] = {
        {"Alt tapped", {altDown, altUp}, {}, false},
        {"F10", {{WM_SYSKEYDOWN, VK_F10, kF10Down}, {WM_SYSKEYUP, VK_F10, kF10Up}}, {}, false},
        {"Alt+Space", {altDown, altSpace, altUp}, {}, false},
        {"Alt+F (a letter)", {altDown, {WM_SYSCHAR, 'f', kFWithAlt}, altUp}, {}, false},
        {"Alt then Escape", {altDown, altUp, escape}, {27}, false},
        {"F10 then Escape", {{WM_SYSKEYDOWN, VK_F10, kF10Down}, {WM_SYSKEYUP, VK_F10, kF10Up}, escape}, {27}, false},
        {"Alt+Space then Escape", {altDown, altSpace, altUp, escape}, {27}, false},
        {"Alt+F4", {altDown, {WM_SYSKEYDOWN, VK_F4, kF4WithAlt}}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TakeWaitingMessages();  // the quit posted by the last case's window
        Window w("tovelmark velk", 320, 240, false);
        HWND h = Hwnd(w);
        MenuLoopWatch watch(h);
        watch.Run([&] {
            for (const Message& m : c.messages) PostMessageW(h, m.message, m.wParam, m.lParam);
            w.PumpMessages();
        });
        EXPECT_FALSE(watch.Stalled) << "the pump did not return: a modal menu loop ran in its place";
        EXPECT_FALSE(watch.EnteredMenuMode);
        EXPECT_EQ(w.Keys, c.keys);
        EXPECT_EQ(w.Handle == 0, c.closes);
        EXPECT_EQ(w.IsOpen, !c.closes);
        // The next pass of the host's loop finds nothing left over.
        w.Keys.clear();
        w.PumpMessages();
        EXPECT_TRUE(w.Keys.empty());
    }
}

// The keyboard's menu command itself, as the default handling sends it (any of the
// system's four low bits, with or without a character), is answered with 0 at once;
// the window menu opened with the mouse is still the platform's: it enters menu mode.
TEST_F(Win32Window, KeyMenuCommandIsTakenAndTheMouseMenuIsThePlatforms) {
    Window w("tovelmark velk", 320, 240, false);
    HWND h = Hwnd(w);
    for (WPARAM low : {WPARAM{0}, WPARAM{1}, WPARAM{0xF}})
        for (LPARAM character : {LPARAM{0}, LPARAM{' '}, LPARAM{'f'}}) {
            SCOPED_TRACE("SC_KEYMENU | " + std::to_string(low) + ", character " + std::to_string(character));
            MenuLoopWatch watch(h);
            LRESULT result = -1;
            watch.Run([&] { result = SendMessageW(h, WM_SYSCOMMAND, SC_KEYMENU | low, character); });
            EXPECT_EQ(result, 0);
            EXPECT_FALSE(watch.Stalled);
            EXPECT_FALSE(watch.EnteredMenuMode);
        }

    RECT r;
    GetWindowRect(h, &r);
    {
        MenuLoopWatch watch(h);
        // A click on the window menu's icon at the caption's left end.
        watch.Run([&] { SendMessageW(h, WM_SYSCOMMAND, SC_MOUSEMENU | HTSYSMENU, MAKELPARAM(r.left + 8, r.top + 8)); });
        EXPECT_TRUE(watch.EnteredMenuMode);
    }
    TakeWaitingMessages();  // what the watch posted to end the menu
    EXPECT_NE(w.Handle, 0u);
}
