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
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace

std::vector<std::string> Start(int argc, char** argv) {
    OpenClosedStandardStreams();
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace velk::process
