// A GUI-subsystem program for the process tests: prints its arguments (UTF-8, one
// per line, in hex so the bytes survive any console), a line on standard error and
// the main thread's COM apartment type; with "throw" as its first argument it then
// raises an error that nothing catches. With "flood EVENT" it writes 10000 lines,
// standard output's and standard error's in turn, sets the named event once they
// are written, and ends when its standard input does.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <string>

#include "host/errors.h"
#include "host/process.h"
#include "host/wide_text_windows.h"

int main(int argc, char** argv) {
    velk::process::InstallUncaughtErrorHandler();
    std::vector<std::string> args = velk::process::Start(argc, argv);
    if (args.size() == 2 && args[0] == "flood") {
        for (int i = 0; i < 10000; ++i) {
            std::FILE* stream = i % 2 ? stderr : stdout;
            std::fprintf(stream, "line %05d to standard %s\n", i, i % 2 ? "error" : "output");
            std::fflush(stream);
        }
        SetEvent(OpenEventW(EVENT_MODIFY_STATE, FALSE, velk::text::Wide(args[1]).c_str()));
        char buffer[64];
        DWORD read = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) && read > 0) {
        }
        return 0;
    }
    for (const std::string& a : args) {
        std::printf("arg");
        for (unsigned char c : a) std::printf(" %02x", c);
        std::printf("\n");
    }
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    if (SUCCEEDED(CoGetApartmentType(&type, &qualifier))) std::printf("apartment %d\n", static_cast<int>(type));
    std::fprintf(stderr, "to standard error\n");
    if (!args.empty() && args[0] == "throw") throw velk::InvalidOperationException("CreateWindowEx failed: 1407");
    std::fflush(stdout);
    return 0;
}
