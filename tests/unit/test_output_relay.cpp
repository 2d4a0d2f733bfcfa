// The relay between the program's lines and a reader that may stop reading: the
// bounded queue of whole lines, and the two threads around it driven through a
// source and a destination that the test holds back or lets go.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "host/output_relay.h"

using velk::process::LineQueue;
using velk::process::OutputRelay;

TEST(LineQueue, QueuesWholeLinesInOrderAndDropsThoseThatDoNotFit) {
    struct Case {
        const char* label;
        std::vector<std::string> pieces;
        bool end;
        std::string queued;
        uint64_t dropped;
    } cases[] = {
        {"lines one by one", {"ab\n", "cd\n"}, false, "ab\ncd\n", 0},
        {"a line in pieces", {"a", "b", "c\n"}, false, "abc\n", 0},
        {"an unfinished line waits", {"a\nb\nc"}, false, "a\nb\n", 0},
        {"the end queues an unfinished line", {"a\nb\nc"}, true, "a\nb\nc", 0},
        {"exactly the capacity", {"123456789\n"}, false, "123456789\n", 0},
        {"the line that does not fit goes; a later one that fits comes", {"12345\n", "1234\n", "x\n"}, false,
         "12345\nx\n", 1},
        {"a line longer than the capacity, in pieces", {"0123456789A", "BC\n", "ok\n"}, false, "ok\n", 1},
        {"its first piece alone too long, then more lines", {"0123456789ABC", "\nok\n"}, false, "ok\n", 1},
        {"a dropped unfinished line stays dropped at the end", {"0123456789ABC"}, true, "", 1},
        {"empty pieces and an empty end", {"", "a\n", ""}, true, "a\n", 0},
    };
    for (const Case& c : cases) {
        LineQueue q(10);
        for (const std::string& piece : c.pieces) q.Add(piece);
        if (c.end) q.End();
        EXPECT_EQ(q.DroppedLines(), c.dropped) << c.label;
        EXPECT_EQ(q.Take(), c.queued) << c.label;
        EXPECT_TRUE(q.Empty()) << c.label;
    }

    // Taking makes room again.
    LineQueue q(10);
    q.Add("12345678\n");
    q.Add("abc\n");
    EXPECT_EQ(q.Take(), "12345678\n");
    q.Add("abc\n");
    EXPECT_EQ(q.Take(), "abc\n");
    EXPECT_EQ(q.DroppedLines(), 1u);
}

namespace {

// What the program writes into the relay: pieces the test hands over, read in turn.
class Source {
public:
    void Write(std::string piece) {
        std::lock_guard<std::mutex> lock(mutex_);
        pieces_.push_back(std::move(piece));
        changed_.notify_all();
    }
    void Close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    // True once the relay has read every piece written so far.
    bool WaitUntilRead() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return pieces_.empty(); });
    }
    std::size_t Read(char* buffer, std::size_t size) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !pieces_.empty() || closed_; });
        if (pieces_.empty()) return 0;
        std::string piece = std::move(pieces_.front());
        pieces_.pop_front();
        changed_.notify_all();
        EXPECT_LE(piece.size(), size);
        piece.copy(buffer, size);
        return piece.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> pieces_;
    bool closed_ = false;
};

// The reader at the other end: takes what is written, or holds every write until
// let go, or refuses.
class Destination {
public:
    explicit Destination(bool stalled = false, bool refuses = false) : stalled_(stalled), refuses_(refuses) {}
    void LetGo() {
        std::lock_guard<std::mutex> lock(mutex_);
        stalled_ = false;
        changed_.notify_all();
    }
    std::string Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    bool WaitFor(std::size_t size) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return received_.size() >= size; });
    }
    int Writes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }
    bool Write(const char* data, std::size_t size) {
        std::unique_lock<std::mutex> lock(mutex_);
        ++writes_;
        changed_.wait(lock, [this] { return !stalled_; });
        if (refuses_) return false;
        received_.append(data, size);
        changed_.notify_all();
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stalled_, refuses_;
    int writes_ = 0;
    std::string received_;
};

std::unique_ptr<OutputRelay> StartRelay(Source& source, Destination& destination, std::size_t capacity) {
    return OutputRelay::Start([&](char* b, std::size_t n) { return source.Read(b, n); },
                              [&](const char* d, std::size_t n) { return destination.Write(d, n); }, capacity);
}

std::string Line(int i) { return "line " + std::to_string(1000 + i) + "\n"; }  // 10 bytes

auto Soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(60); }

}  // namespace

TEST(OutputRelay, AStalledReaderHoldsUpNoWriteAndGetsTheLinesInOrder) {
    Source source;
    Destination destination(/*stalled=*/true);
    auto relay = StartRelay(source, destination, 100);
    ASSERT_TRUE(relay);
    // Far more than the queue holds: every piece is read all the same.
    for (int i = 0; i < 100; ++i) source.Write(Line(i));
    ASSERT_TRUE(source.WaitUntilRead());
    // The end cannot be delivered while the reader stands still.
    source.Close();
    EXPECT_FALSE(relay->WaitUntilDelivered(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));

    destination.LetGo();
    ASSERT_TRUE(relay->WaitUntilDelivered(Soon()));
    // The lines that came are whole and in the written order, starting with the
    // first; those that found the queue full are missing.
    std::string received = destination.Received();
    ASSERT_EQ(received.size() % 10, 0u) << received;
    // A full queue, and before it the write in hand when the reader stopped, if any.
    ASSERT_GE(received.size(), 100u) << received;
    ASSERT_LE(received.size(), 200u) << received;
    EXPECT_EQ(received.substr(0, 10), Line(0));
    int last = -1;
    for (std::size_t at = 0; at < received.size(); at += 10) {
        int n = std::stoi(received.substr(at + 5, 4)) - 1000;
        EXPECT_GT(n, last) << received;
        last = n;
    }
}

TEST(OutputRelay, DeliversEverythingToAReaderThatReadsAndEndsWithAnUnfinishedLine) {
    Source source;
    Destination destination;
    auto relay = StartRelay(source, destination, 100);
    ASSERT_TRUE(relay);
    std::string all;
    for (int i = 0; i < 50; ++i) {
        source.Write(Line(i));
        all += Line(i);
        ASSERT_TRUE(destination.WaitFor(all.size()));  // a reader that keeps up: nothing is dropped
    }
    source.Write("no newline");
    source.Close();
    ASSERT_TRUE(relay->WaitUntilDelivered(Soon()));
    EXPECT_EQ(destination.Received(), all + "no newline");
}

TEST(OutputRelay, AfterARefusedWriteTheRestIsReadAndDropped) {
    Source source;
    Destination destination(/*stalled=*/false, /*refuses=*/true);
    auto relay = StartRelay(source, destination, 100);
    ASSERT_TRUE(relay);
    for (int i = 0; i < 100; ++i) source.Write(Line(i));
    ASSERT_TRUE(source.WaitUntilRead());
    source.Close();
    ASSERT_TRUE(relay->WaitUntilDelivered(Soon()));
    EXPECT_EQ(destination.Received(), "");
    EXPECT_EQ(destination.Writes(), 1);  // the refused one
}
