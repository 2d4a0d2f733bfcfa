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
// raised to it where the hard limit allows; where it does not, the program stops
// at once with an error naming the limit.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/errors.h"
#include "host/process.h"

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
// Windows gets by default.
constexpr rlim_t kStackBytes = rlim_t(1) << 20;

void EnsureStack() {
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kStackBytes)
        return;
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= kStackBytes) {
        limit.rlim_cur = kStackBytes;
        if (setrlimit(RLIMIT_STACK, &limit) == 0) return;
    }
    throw InvalidOperationException("The stack size limit of " + std::to_string(limit.rlim_cur / 1024) +
                                    " KiB (ulimit -s) is below the " + std::to_string(kStackBytes / 1024) +
                                    " KiB that the program needs");
}

}  // namespace

std::vector<std::string> Start(int argc, char** argv) {
    OpenClosedStandardStreams();
    EnsureStack();
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace velk::process
