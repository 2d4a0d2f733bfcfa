// Does to the demo window of another process (found by its class, "VelkWindow")
// what the shell or a user's mouse does to it, through the window's own messages:
//   close     posts WM_CLOSE (as the close box and the taskbar's Close end in)
//   minimize  sends WM_SYSCOMMAND SC_MINIMIZE, then prints "iconic 1" or "iconic 0"
//   restore   sends WM_SYSCOMMAND SC_RESTORE, then prints the same
// Exit status 1 when there is no such window or the verb is unknown, 2 when the
// window did not answer within five seconds.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/process.h"

int main(int argc, char** argv) {
    velk::process::InstallUncaughtErrorHandler();
    std::vector<std::string> args = velk::process::Start(argc, argv);
    const std::string verb = args.empty() ? "" : args[0];
    HWND window = FindWindowW(L"VelkWindow", nullptr);
    if (!window) {
        std::printf("no window\n");
        return 1;
    }
    if (verb == "close") return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
    WPARAM command;
    if (verb == "minimize")
        command = SC_MINIMIZE;
    else if (verb == "restore")
        command = SC_RESTORE;
    else
        return 1;
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, WM_SYSCOMMAND, command, 0, SMTO_ABORTIFHUNG, 5000, &result)) return 2;
    std::printf("iconic %d\n", IsIconic(window) ? 1 : 0);
    return 0;
}
