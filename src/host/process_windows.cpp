// The process on Windows.
//
// The main thread joins COM's multithreaded apartment before anything else runs.
// The arguments come from the wide command line (CommandLineToArgvW) and are
// converted to UTF-8, since the C runtime's narrow argv is in the ANSI code page.
// The executable is a GUI program: its standard streams are connected when the
// parent hands it redirected handles, which the C runtime takes up by itself.
//
// A write to a pipe whose buffer is full waits until its reader reads (WriteFile
// on an anonymous or named pipe), as a write to a console does while its window
// holds a selection: standard output or error that leads to a pipe or a console
// goes through a relay (host/output_relay.h). The C runtime's descriptor 1 or 2
// is then the write end of a pipe the relay drains at once, in the stream's own
// text mode; the handle the process was given is kept aside, written only by the
// relay's thread, and put back on the descriptor when the process ends.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdlib>

#include "host/errors.h"
#include "host/output_relay.h"
#include "host/process.h"
#include "host/wide_text_windows.h"

namespace velk::process {

namespace {

// Standard output (1) and standard error (2) as the relays hold them.
struct RelayedStream {
    int Fd;
    HANDLE Destination = nullptr;  // the handle the process was given, kept aside
    int Mode = _O_TEXT;            // the descriptor's translation mode
    OutputRelay* Relay = nullptr;
};
RelayedStream gStreams[2] = {{1}, {2}};

HANDLE GivenHandle(int fd) {
    const intptr_t handle = _get_osfhandle(fd);
    if (handle == -1 || handle == -2 || handle == 0) return nullptr;
    return reinterpret_cast<HANDLE>(handle);
}

// A pipe or a console: something whose reader can stop taking what is written. A
// file and the null device are written as they are.
bool CanStall(HANDLE handle) {
    const DWORD type = GetFileType(handle);
    DWORD mode = 0;
    return type == FILE_TYPE_PIPE || (type == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode));
}

bool SameObject(HANDLE a, HANDLE b) {
    if (a == b) return true;
    // Windows 10's kernelbase.dll; MinGW's import library for kernel32 lacks it.
    using Compare = BOOL(WINAPI*)(HANDLE, HANDLE);
    static const Compare compare = [] {
        HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");
        return kernelbase ? reinterpret_cast<Compare>(
                                reinterpret_cast<void*>(GetProcAddress(kernelbase, "CompareObjectHandles")))
                          : nullptr;
    }();
    return compare && compare(a, b);
}

HANDLE Duplicate(HANDLE handle) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

// Puts a C runtime descriptor on `handle` (which it then owns) in place of fd.
bool PutOn(int fd, HANDLE handle, int mode) {
    const int opened = _open_osfhandle(reinterpret_cast<intptr_t>(handle), mode);
    if (opened < 0) {
        CloseHandle(handle);
        return false;
    }
    const bool put = _dup2(opened, fd) == 0;
    _close(opened);
    return put;
}

std::size_t ReadSome(HANDLE pipe, char* buffer, std::size_t size) {
    const DWORD wanted = static_cast<DWORD>(size < MAXDWORD ? size : MAXDWORD);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, wanted, &got, nullptr)) return 0;  // every write end closed
        if (got > 0) return got;
    }
}

bool WriteAll(HANDLE destination, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
        DWORD written = 0;
        if (!WriteFile(destination, data, chunk, &written, nullptr)) return false;  // the reader has gone
        if (written == 0) Sleep(10);  // a pipe handed over in non-blocking mode, full: wait for room
        data += written;
        size -= written;
    }
    return true;
}

// A relay that writes to `destination`, and a descriptor on the write end of its
// pipe (in *writeEnd), in the given mode.
OutputRelay* StartRelay(HANDLE destination, int mode, int* writeEnd) {
    HANDLE readEnd = nullptr, write = nullptr;
    if (!CreatePipe(&readEnd, &write, nullptr, 0)) return nullptr;
    std::unique_ptr<OutputRelay> relay = OutputRelay::Start(
        [readEnd](char* buffer, std::size_t size) { return ReadSome(readEnd, buffer, size); },
        [destination](const char* data, std::size_t size) { return WriteAll(destination, data, size); },
        kRelayQueueBytes);
    const int opened = relay ? _open_osfhandle(reinterpret_cast<intptr_t>(write), mode) : -1;
    if (opened < 0) {
        CloseHandle(write);  // ends the relay's reading, if it runs
        relay.reset();
        CloseHandle(readEnd);
        return nullptr;
    }
    *writeEnd = opened;
    return relay.release();  // lives as long as the process
}

void EndStandardStreamsAtExit() { EndStandardStreams(); }

}  // namespace

void RelayStandardStreams() {
    HANDLE given[2];
    bool relayed[2];
    for (int i = 0; i < 2; ++i) {
        given[i] = GivenHandle(i + 1);
        relayed[i] = given[i] && CanStall(given[i]);
    }
    if (!relayed[0] && !relayed[1]) return;
    const bool shared = relayed[0] && relayed[1] && SameObject(given[0], given[1]);

    int writeEnd = -1;
    for (int i = 0; i < 2; ++i) {
        if (!relayed[i]) continue;
        RelayedStream& stream = gStreams[i];
        // The descriptor's mode, to keep: text mode turns "\n" into "\r\n".
        const int mode = _setmode(stream.Fd, _O_BINARY);
        if (mode == -1) continue;
        _setmode(stream.Fd, mode);
        HANDLE destination = Duplicate(given[i]);
        if (!destination) continue;
        OutputRelay* relay = nullptr;
        if (i == 1 && shared) {
            relay = gStreams[0].Relay;  // standard error joins standard output's relay
        } else {
            if (writeEnd >= 0) _close(writeEnd);
            writeEnd = -1;
            relay = StartRelay(destination, mode, &writeEnd);
        }
        if (!relay || _dup2(writeEnd, stream.Fd) != 0) {
            CloseHandle(destination);
            continue;
        }
        stream.Destination = destination;
        stream.Mode = mode;
        stream.Relay = relay;
    }
    if (writeEnd >= 0) _close(writeEnd);
    if (gStreams[0].Relay || gStreams[1].Relay) std::atexit(EndStandardStreamsAtExit);
}

void EndStandardStreams() noexcept {
    // The given handles back on 1 and 2 close the relays' pipes, whose threads then
    // write what is left and end.
    EndRelays({gStreams[0].Relay, gStreams[1].Relay},
              [](int fd) {
                  const RelayedStream& stream = gStreams[fd - 1];
                  if (HANDLE copy = Duplicate(stream.Destination)) PutOn(fd, copy, stream.Mode);
              },
              [](int fd) {
                  HANDLE null = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, 0, nullptr);
                  if (null != INVALID_HANDLE_VALUE) PutOn(fd, null, gStreams[fd - 1].Mode);
              });
}

std::vector<std::string> Start(int, char**) {
    ThrowIfFailed(CoInitializeEx(nullptr, COINIT_MULTITHREADED), "CoInitializeEx");
    RelayStandardStreams();

    std::vector<std::string> args;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv) return args;
    for (int i = 1; i < count; ++i) args.push_back(text::Narrow(argv[i]));
    LocalFree(argv);
    return args;
}

}  // namespace velk::process
