// The process around Program::Main: the main thread's preparation, the
// command-line arguments as UTF-8, and the path of an error nothing caught.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace velk {
class Exception;
}

namespace velk::process {

// Prepares the process and its main thread before the start-up code runs (on
// Linux: closed standard streams opened on /dev/null, SIGPIPE and SIGXFSZ
// ignored, so that failed writes are errors and not the end of the process, a
// soft stack limit below 1 MiB raised towards it as far as the hard limit allows
// (InvalidOperationException where that leaves less than 256 KiB); on Windows:
// the main thread joins COM's multithreaded apartment; on both: standard output
// and error that lead to a reader that can stall go through a relay, so that
// writing a line never waits for that reader, see host/output_relay.h) and
// returns the command-line arguments as UTF-8, split by the platform's rules,
// without the executable's own path. Linux: called before anything opens a
// descriptor or writes a line.
std::vector<std::string> Start(int argc, char** argv);

// From now on an error that nothing catches writes "Kind: message" to standard
// error and ends the process with status 1, releasing nothing, once the lines
// written so far have reached their readers (at most a second's wait for a
// reader that has stopped reading).
void InstallUncaughtErrorHandler();

// The line that the process writes for an error nothing caught, without its end
// of line: "Kind: message" ("Exception: message" for an error of the C++ library).
std::string ErrorLine(const std::exception_ptr& error);

// Writes one line to standard error at once.
void WriteErrorLine(const std::string& line);

// Ends the process for an error found where it cannot be raised: inside the
// platform's own code, which must not be returned into (Xlib after the display
// connection is lost). Runs the completion set below, if any, then writes
// "Kind: message" to standard error and exits with status 1, as for an uncaught
// error. Main thread only.
[[noreturn]] void EndWithError(const Exception& error);

// The one piece of work that EndWithError still does before the process ends:
// while a recording runs, completing its file with the frames already encoded.
// It must not use the platform's display or GPU. Set and cleared on the main thread.
class CompletionOnFatalError {
public:
    explicit CompletionOnFatalError(std::function<void()> complete);
    ~CompletionOnFatalError();
    CompletionOnFatalError(const CompletionOnFatalError&) = delete;
    CompletionOnFatalError& operator=(const CompletionOnFatalError&) = delete;
};

}  // namespace velk::process
