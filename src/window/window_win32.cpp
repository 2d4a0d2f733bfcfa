// Demo window on user32 (Windows).
//
// Maps the window one to one onto Win32: class "VelkWindow" (registered once,
// never unregistered), a WS_POPUP covering the primary screen with the cursor
// hidden, or a WS_OVERLAPPEDWINDOW whose outer size AdjustWindowRect computes for
// the requested client size. The window procedure turns WM_SIZE into the client
// size, WM_KEYDOWN into queued virtual-key codes and WM_DESTROY into the
// Destroying call, a zero handle and the quit message that ends IsOpen at the
// next pump (WM_DESTROY comes inside DestroyWindow, whoever calls it); everything else,
// including Alt+F4 and the close box (WM_SYSKEYDOWN, WM_CLOSE), goes to
// DefWindowProcW, with one exception: the keyboard never opens the window menu.
// Alt or F10 released on its own (or Alt with a character) reaches the default
// handling as WM_SYSCOMMAND with SC_KEYMENU ("retrieves the window menu as a
// result of a keystroke"), which enters the platform's modal menu loop: the host's
// loop would stop pumping and drawing while the music runs on, and the next
// Escape would only leave the menu instead of ending the demo. That command is
// taken here (result 0, "an application should return zero if it processes this
// message"); the window menu opened with the mouse keeps the default: a click on
// its icon arrives as SC_MOUSEMENU ("as a result of a mouse click"), a right click
// on the caption as WM_CONTEXTMENU, and Alt+F4 and Close as SC_CLOSE. The four low
// bits of the command are the system's own, so it is compared masked with 0xFFF0.
// The window never draws: the renderer presents into it.
#include <windows.h>

#include <utility>

#include "host/errors.h"
#include "host/wide_text_windows.h"
#include "window/window.h"

namespace velk {
namespace {

HWND ToHwnd(gpu::NativeWindow handle) { return reinterpret_cast<HWND>(handle); }

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Window::Current;
    switch (message) {
        case WM_DESTROY:
            if (w) {
                // The window still exists here: what presents into it lets go first.
                if (auto destroying = std::exchange(w->Destroying, nullptr)) destroying();
                w->Handle = 0;
            }
            PostQuitMessage(0);
            return 0;
        case WM_SIZE:
            if (!w) break;
            w->Width = LOWORD(lParam);
            w->Height = HIWORD(lParam);
            return 0;
        case WM_KEYDOWN:
            if (!w) break;
            w->Keys.push_back(static_cast<int32_t>(static_cast<uint32_t>(wParam)));
            return 0;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_KEYMENU) return 0;  // see above: no modal menu loop from the keyboard
            break;
        default:
            break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

Window* Window::Current = nullptr;

// Key codes arrive as virtual-key codes already.
int32_t Window::VirtualKeyFor(int32_t platformKey) { return platformKey; }

Window::Window(const std::string& title, int width, int height, bool fullscreen) {
    Keys.clear();
    IsOpen = true;
    Current = this;

    // The manifest has normally set this awareness already; the result is ignored.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);

    HINSTANCE instance = GetModuleHandleW(nullptr);
    HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(WNDCLASSEXW);
    wc.style = 0;
    wc.lpfnWndProc = WindowProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = instance;
    wc.hIcon = nullptr;
    wc.hCursor = arrow;
    wc.hbrBackground = nullptr;
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = L"VelkWindow";
    wc.hIconSm = nullptr;
    RegisterClassExW(&wc);  // a failed registration shows as a failed creation

    DWORD style;
    int x, y, outerWidth, outerHeight;
    if (fullscreen) {
        style = WS_POPUP;
        x = 0;
        y = 0;
        outerWidth = GetSystemMetrics(SM_CXSCREEN);
        outerHeight = GetSystemMetrics(SM_CYSCREEN);
    } else {
        style = WS_OVERLAPPEDWINDOW;
        x = CW_USEDEFAULT;
        y = CW_USEDEFAULT;
        RECT r{0, 0, width, height};
        AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
        outerWidth = r.right - r.left;
        outerHeight = r.bottom - r.top;
    }

    std::wstring wideTitle = text::Wide(title);
    SetLastError(0);
    HWND hwnd = CreateWindowExW(0, L"VelkWindow", wideTitle.c_str(), style | WS_VISIBLE, x, y, outerWidth,
                                outerHeight, nullptr, nullptr, instance, nullptr);
    DWORD error = GetLastError();
    Handle = reinterpret_cast<gpu::NativeWindow>(hwnd);
    if (!hwnd) throw InvalidOperationException("CreateWindowEx failed: " + std::to_string(error));

    // The real client size, whatever the platform made of the request.
    RECT client{};
    GetClientRect(hwnd, &client);
    Width = client.right;
    Height = client.bottom;

    if (fullscreen) ShowCursor(FALSE);  // hidden for the rest of the run
}

Window::~Window() {
    Dispose();
    if (Current == this) Current = nullptr;
}

void Window::Destroy() {
    if (Handle != 0) DestroyWindow(ToHwnd(Handle));  // WM_DESTROY clears Handle within the call
}

void Window::Dispose() {
    if (Handle != 0) DestroyWindow(ToHwnd(Handle));
}

void Window::PumpMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) IsOpen = false;  // the pump goes on with the rest
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace velk
