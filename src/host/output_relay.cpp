#include "host/output_relay.h"

#include <atomic>
#include <cstdio>
#include <system_error>
#include <vector>

namespace velk::process {

// --- LineQueue ---

void LineQueue::Add(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        if (end == std::string_view::npos) {
            if (Skipping_) return;
            Partial_.append(bytes);
            if (Partial_.size() > Capacity_) {
                // Too long to fit even alone: dropped now, its rest as it comes.
                Partial_.clear();
                Skipping_ = true;
                ++Dropped_;
            }
            return;
        }
        const std::string_view tail = bytes.substr(0, end + 1);
        bytes.remove_prefix(end + 1);
        if (Skipping_) {
            Skipping_ = false;
            continue;
        }
        if (Partial_.empty()) {
            Admit(tail);
        } else {
            Partial_.append(tail);
            Admit(Partial_);
            Partial_.clear();
        }
    }
}

void LineQueue::End() {
    if (!Skipping_ && !Partial_.empty()) Admit(Partial_);
    Partial_.clear();
    Skipping_ = false;
}

std::string LineQueue::Take() {
    std::string lines;
    lines.swap(Queued_);
    return lines;
}

void LineQueue::Admit(std::string_view line) {
    if (line.size() > Capacity_ - Queued_.size()) {
        ++Dropped_;
        return;
    }
    Queued_.append(line);
}

// --- OutputRelay ---

OutputRelay::OutputRelay(Reader read, Writer write, std::size_t capacity)
    : Read_(std::move(read)), Write_(std::move(write)), Queue_(capacity) {}

std::unique_ptr<OutputRelay> OutputRelay::Start(Reader read, Writer write, std::size_t capacity) {
    std::unique_ptr<OutputRelay> relay(new OutputRelay(std::move(read), std::move(write), capacity));
    // The writing thread first: should the reading one not start, it is told that
    // nothing will come, and the destructor waits for it.
    try {
        relay->Delivering_ = std::thread(&OutputRelay::Deliver, relay.get());
    } catch (const std::system_error&) {
        return nullptr;
    }
    try {
        relay->Draining_ = std::thread(&OutputRelay::Drain, relay.get());
    } catch (const std::system_error&) {
        {
            std::lock_guard<std::mutex> lock(relay->Mutex_);
            relay->Ended_ = true;
        }
        relay->Changed_.notify_all();
        return nullptr;
    }
    return relay;
}

OutputRelay::~OutputRelay() {
    Join();
}

void OutputRelay::Join() {
    if (Draining_.joinable()) Draining_.join();
    if (Delivering_.joinable()) Delivering_.join();
}

void OutputRelay::Drain() {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const std::size_t n = Read_(buffer.data(), buffer.size());
        {
            std::lock_guard<std::mutex> lock(Mutex_);
            if (n == 0) {
                Queue_.End();
                Ended_ = true;
            } else if (!Refused_) {
                Queue_.Add(std::string_view(buffer.data(), n));
            }
        }
        Changed_.notify_all();
        if (n == 0) return;
    }
}

void OutputRelay::Deliver() {
    std::unique_lock<std::mutex> lock(Mutex_);
    for (;;) {
        Changed_.wait(lock, [this] { return !Queue_.Empty() || Ended_; });
        if (Queue_.Empty()) break;  // ended, and all written
        std::string lines = Queue_.Take();
        lock.unlock();
        const bool written = Write_(lines.data(), lines.size());
        lock.lock();
        if (!written) {
            Refused_ = true;
            Queue_.Take();
        }
    }
    Delivered_ = true;
    Changed_.notify_all();
}

bool OutputRelay::WaitUntilDelivered(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(Mutex_);
    return Changed_.wait_until(lock, deadline, [this] { return Delivered_; });
}

void EndRelays(OutputRelay* const (&relays)[2], const std::function<void(int fd)>& giveBack,
               const std::function<void(int fd)>& silence) noexcept {
    static std::atomic<bool> ended{false};
    if (ended.exchange(true)) return;
    std::fflush(stdout);
    std::fflush(stderr);
    const auto deadline = std::chrono::steady_clock::now() + kRelayPatienceAtExit;
    // Every relayed stream first: standard output and error may share one relay,
    // whose pipe ends only once neither leads into it.
    for (int i = 0; i < 2; ++i)
        if (relays[i]) giveBack(i + 1);
    for (int i = 0; i < 2; ++i) {
        // The reader has stopped: what is written from now on is lost, not waited for.
        if (!relays[i]) continue;
        if (relays[i]->WaitUntilDelivered(deadline))
            relays[i]->Join();
        else
            silence(i + 1);
    }
}

}  // namespace velk::process
