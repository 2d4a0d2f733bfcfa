// Lines to standard output and standard error that never hold up the program.
//
// A reader of a pipe or a terminal may stop reading (`| less` left on its first
// page, a terminal in scroll-lock, a pipe nobody drains); a write into it then
// blocks until the reader goes on. So where a standard stream leads to such a
// reader, the process's descriptor for it is a pipe of the program's own, drained
// at once by a relay: one thread reads what the program and its libraries write
// and queues it as whole lines, a second writes the queue to the real destination
// and is the only one to wait for its reader. The queue is bounded: a line that
// would overfill it is dropped whole, so the lines that arrive are in the order
// they were written, and what is missing are whole lines. Standard output and
// standard error that lead to one destination share one relay, so that their lines
// keep their order there too.
//
// At the end of the process the lines still queued get a short while to be
// written; then the process ends without them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace velk::process {

// Whole lines waiting for their destination, at most `capacity` bytes of them.
class LineQueue {
public:
    explicit LineQueue(std::size_t capacity) : Capacity_(capacity) {}

    // Bytes as they were written, in pieces of any size: each line is queued once
    // its end ('\n') has come, when it fits; otherwise it is dropped whole. A line
    // longer than the capacity never fits and is dropped as it comes.
    void Add(std::string_view bytes);
    // The writing has ended: an unfinished last line is queued as it is.
    void End();
    // Every queued line, in order, taken out of the queue.
    std::string Take();
    bool Empty() const { return Queued_.empty(); }
    std::uint64_t DroppedLines() const { return Dropped_; }

private:
    void Admit(std::string_view line);

    std::size_t Capacity_;
    std::string Queued_;
    std::string Partial_;     // the line being written
    bool Skipping_ = false;   // the rest of a line already dropped for its length
    std::uint64_t Dropped_ = 0;
};

// One destination's relay: its two threads and the queue between them.
class OutputRelay {
public:
    // Reads what was written into the relay, waiting for it; 0 once every writer is
    // gone (or on an error).
    using Reader = std::function<std::size_t(char* buffer, std::size_t size)>;
    // Writes all the bytes to the destination, waiting as long as its reader makes
    // it; false when the destination refuses them (its reader has gone), after which
    // everything meant for it is dropped.
    using Writer = std::function<bool(const char* data, std::size_t size)>;

    // Starts the two threads. None when the system does not let both start; the
    // caller then leaves the stream as it is.
    static std::unique_ptr<OutputRelay> Start(Reader read, Writer write, std::size_t capacity);
    // Waits for both threads: only once the reader has returned 0 and the writer
    // has stopped waiting. The process's own relays are never destroyed, since
    // their writing thread may wait for ever.
    ~OutputRelay();
    OutputRelay(const OutputRelay&) = delete;
    OutputRelay& operator=(const OutputRelay&) = delete;

    // Waits until everything written into the relay before the reader returned 0 has
    // been written to the destination or dropped; false when the deadline came first.
    bool WaitUntilDelivered(std::chrono::steady_clock::time_point deadline);
    // Waits for both threads to end; once delivered, both are about to return. The
    // end of the process joins them before it ends: on Wine, a thread still on its
    // way out when the process exits can make the process end with that thread's
    // status 0 instead of the program's.
    void Join();

private:
    OutputRelay(Reader read, Writer write, std::size_t capacity);
    void Drain();
    void Deliver();

    Reader Read_;
    Writer Write_;
    std::mutex Mutex_;
    std::condition_variable Changed_;
    LineQueue Queue_;
    bool Ended_ = false;      // the reader has returned 0
    bool Refused_ = false;    // the destination refused a write
    bool Delivered_ = false;  // ended, and nothing left to write
    std::thread Draining_, Delivering_;
};

// How much a relay holds back for a reader that has stopped, and how long the end
// of the process waits for readers to take what is left.
constexpr std::size_t kRelayQueueBytes = 1 << 20;
constexpr std::chrono::milliseconds kRelayPatienceAtExit{1000};

// The end of the process for the relays of standard output (relays[0]) and
// standard error (relays[1]), either or both of which may be none: flushes the C
// streams, gives each relayed stream back to its destination (`giveBack(fd)`),
// waits until kRelayPatienceAtExit for the relays to finish and sends a stream
// whose relay did not to the null device (`silence(fd)`). Runs once; later calls
// return at once.
void EndRelays(OutputRelay* const (&relays)[2], const std::function<void(int fd)>& giveBack,
               const std::function<void(int fd)>& silence) noexcept;

// The platform's part (process_posix.cpp, process_windows.cpp).

// Puts relays in front of standard output and standard error where they lead to a
// reader that can stall (a pipe, a socket, a terminal); a regular file or the null
// device is written as before. Called once by Start.
void RelayStandardStreams();

// Writes out what the program has written so far: flushes the C streams, puts
// the destinations the process was given back on standard output and error (which
// ends the relays' pipes) and waits a short while for the relays to write what
// they hold. A relay that cannot finish in that time (its reader has stopped) is
// left behind, and its streams lead to the null device from then on, so that
// nothing written later can hold up the end. Runs at the process's exit and on
// the uncaught-error path; once.
void EndStandardStreams() noexcept;

}  // namespace velk::process
