// The process on Linux: the arguments are the bytes the system passed (UTF-8).
//
// The shell around the program may hand it closed standard streams (`>&-`) or a
// pipe whose reader goes away (`| head`). A closed descriptor 0, 1 or 2 would be
// the next one any library opens (the X connection, the output file), and the
// program's own lines would then go into it; so each closed one is opened on
// /dev/null before anything else opens a descriptor, and lines meant for it are
// lost quietly. A write to a pipe without a reader, or to a file beyond the size
// limit (`ulimit -f`), would end the process by a signal without a word; with
// SIGPIPE and SIGXFSZ ignored such a write fails instead: a lost line on a
// standard stream (the streams' errors are never looked at), a write error of the
// file being recorded ("File too large"), reported like any other.
//
// The main thread's stack grows up to the soft stack limit (`ulimit -s`), and a
// stack that runs out ends the process by SIGSEGV, again without a word. A limit
// of some tens of KiB is too small for the start-up (the GL driver compiles the
// demo shader with LLVM on this thread), so a soft limit below kStackBytes is
// raised towards it as far as the hard limit allows; only where that leaves less
// than kLeastStackBytes does the program stop at once with an error naming the
// limit.
//
// A reader that stops reading would make the next write wait for it: standard
// output or error that leads to a pipe, a socket or a terminal goes through a relay
// (host/output_relay.h). Descriptor 1 or 2 is then the write end of a pipe that
// the relay drains at once; the destination the process was given is kept on a
// descriptor of its own (closed on exec), written only by the relay's thread, and
// put back on 1 and 2 when the process ends. The destination's open file
// description is never changed (no O_NONBLOCK: other processes share it).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/errors.h"
#include "host/output_relay.h"
#include "host/process.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELK_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef VELK_ADDRESS_SANITIZER
#include <sanitizer/common_interface_defs.h>
#endif

namespace velk::process {

namespace {

void OpenClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor, so this one: the lower ones are open by now.
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

// The main thread's stack that the program asks for: 1 MiB, as an executable on
// Windows gets by default; and the least it runs on (start-up was seen to end by
// SIGSEGV at 64 KiB and to run at 128 KiB and above).
constexpr rlim_t kStackBytes = rlim_t(1) << 20;
constexpr rlim_t kLeastStackBytes = rlim_t(256) << 10;

void EnsureStack() {
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kStackBytes)
        return;
    const rlim_t reachable = limit.rlim_max == RLIM_INFINITY ? kStackBytes : std::min(limit.rlim_max, kStackBytes);
    if (reachable > limit.rlim_cur) {
        rlimit raised = limit;
        raised.rlim_cur = reachable;
        if (setrlimit(RLIMIT_STACK, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur >= kLeastStackBytes) return;
    throw InvalidOperationException("The stack size limit of " + std::to_string(limit.rlim_cur / 1024) +
                                    " KiB (ulimit -s) is below the " + std::to_string(kLeastStackBytes / 1024) +
                                    " KiB that the program needs");
}

// Standard output (1) and standard error (2) as the relays hold them.
struct RelayedStream {
    int Fd;
    int Destination = -1;  // the descriptor the process was given, kept aside
    OutputRelay* Relay = nullptr;
};
RelayedStream gStreams[2] = {{1}, {2}};

// A pipe, a socket or a terminal: something whose reader can stop taking what is
// written. A regular file, /dev/null and other devices are written as they are.
bool CanStall(int fd, const struct stat& s) {
    return S_ISFIFO(s.st_mode) || S_ISSOCK(s.st_mode) || (S_ISCHR(s.st_mode) && isatty(fd));
}

bool SameDestination(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}

std::size_t ReadSome(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = read(fd, buffer, size);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0 && errno == EINTR) continue;
        return 0;
    }
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A destination handed over non-blocking: wait for room, as a blocking one does.
            pollfd ready{fd, POLLOUT, 0};
            poll(&ready, 1, -1);
        } else {
            return false;  // the reader has gone (EPIPE), the terminal hung up (EIO), ...
        }
    }
    return true;
}

// A relay that writes to `destination`, and the write end of its pipe (in *writeEnd).
OutputRelay* StartRelay(int destination, int* writeEnd) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return nullptr;
    const int readEnd = ends[0];
    std::unique_ptr<OutputRelay> relay = OutputRelay::Start(
        [readEnd](char* buffer, std::size_t size) { return ReadSome(readEnd, buffer, size); },
        [destination](const char* data, std::size_t size) { return WriteAll(destination, data, size); },
        kRelayQueueBytes);
    if (!relay) {
        close(ends[0]);
        close(ends[1]);
        return nullptr;
    }
    *writeEnd = ends[1];
    return relay.release();  // lives as long as the process
}

void EndStandardStreamsAtExit() { EndStandardStreams(); }

}  // namespace

void RelayStandardStreams() {
    struct stat given[2];
    bool relayed[2];
    for (int i = 0; i < 2; ++i) relayed[i] = fstat(i + 1, &given[i]) == 0 && CanStall(i + 1, given[i]);
    if (!relayed[0] && !relayed[1]) return;
    const bool shared = relayed[0] && relayed[1] && SameDestination(given[0], given[1]);
    const bool terminalOut = relayed[0] && isatty(1);

    // The relays' threads take no signals: those stay with the threads that handle them.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    int writeEnd = -1;
    for (int i = 0; i < 2; ++i) {
        if (!relayed[i]) continue;
        RelayedStream& stream = gStreams[i];
        const int destination = fcntl(stream.Fd, F_DUPFD_CLOEXEC, 3);
        if (destination < 0) continue;
        OutputRelay* relay = nullptr;
        if (i == 1 && shared) {
            relay = gStreams[0].Relay;  // standard error joins standard output's relay
        } else {
            if (writeEnd >= 0) close(writeEnd);
            writeEnd = -1;
            relay = StartRelay(destination, &writeEnd);
        }
        if (!relay || dup2(writeEnd, stream.Fd) < 0) {
            close(destination);
            continue;
        }
        stream.Destination = destination;
        stream.Relay = relay;
    }
    if (writeEnd >= 0) close(writeEnd);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!gStreams[0].Relay && !gStreams[1].Relay) return;

    // Lines reach a terminal as they are written, as the C library does for one.
    if (terminalOut && gStreams[0].Relay) std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    std::atexit(EndStandardStreamsAtExit);
#ifdef VELK_ADDRESS_SANITIZER
    // A sanitizer's report ends the process without running atexit.
    __sanitizer_set_death_callback(EndStandardStreamsAtExit);
#endif
}

void EndStandardStreams() noexcept {
    // The destinations back on 1 and 2 close the relays' pipes, whose threads then
    // write what is left and end.
    EndRelays({gStreams[0].Relay, gStreams[1].Relay},
              [](int fd) { dup2(gStreams[fd - 1].Destination, fd); },
              [](int fd) {
                  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
                  if (null < 0) return;
                  dup2(null, fd);
                  close(null);
              });
}

std::vector<std::string> Start(int argc, char** argv) {
    OpenClosedStandardStreams();
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    EnsureStack();
    RelayStandardStreams();
    return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace velk::process
