#include <gtest/gtest.h>

#include "fake_window.h"

#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "host/interactive_loop.h"

namespace {

using velk::testing::FakeWindow;

// Records the frames; with a window, each frame checks that it is presented into
// a window that exists and a swap chain not yet let go.
struct FakeRenderer {
    float end = std::numeric_limits<float>::infinity();
    float fade = std::numeric_limits<float>::infinity();
    std::vector<float> frames;
    const FakeWindow* window = nullptr;
    int releases = 0;
    size_t framesAtRelease = 0;
    float DemoEnd() const { return end; }
    float FinalFadeStart() const { return fade; }
    void Render(int, int, float t) {
        if (window) {
            EXPECT_NE(window->Handle, 0u) << "a frame presented into a destroyed window";
        }
        EXPECT_EQ(releases, 0) << "a frame presented after the swap chain was let go";
        frames.push_back(t);
    }
    void ReleaseWindow() {
        if (window) {
            EXPECT_NE(window->Handle, 0u) << "the swap chain outlived its window";
        }
        ++releases;
        framesAtRelease = frames.size();
    }
};

struct FakeMusic : velk::IClock {
    double FadeStart = 0, FadeEnd = 0;
    int updates = 0;
    double Seconds() override { return 0; }
    void Play(int64_t) {}
    void Update() { ++updates; }
};

// A clock that returns the next of a list of readings (the last one repeats).
struct ScriptedClock : velk::IClock {
    std::vector<double> readings;
    size_t next = 0;
    double Seconds() override {
        double t = readings[std::min(next, readings.size() - 1)];
        ++next;
        return t;
    }
};

int sleeps = 0;
void CountSleep(uint32_t ms) {
    EXPECT_EQ(ms, 10u);
    ++sleeps;
}

}  // namespace

TEST(InteractiveLoop, EscapeDestroysOnceAndDrawsNothingMore) {
    FakeWindow w;
    w.onPump = [](FakeWindow& win, int n) {
        if (n == 3) win.Keys = {65, 27, 27, 13};  // two Escapes among other keys
    };
    FakeRenderer r;
    ScriptedClock c;
    c.readings = {0.0};
    FakeMusic* none = nullptr;
    velk::InteractiveLoopPasses(w, r, none, c, CountSleep);
    EXPECT_EQ(w.destroys, 1);
    EXPECT_TRUE(w.Keys.empty());
    EXPECT_EQ(r.frames.size(), 2u);  // passes 1 and 2; the Escape pass presents nothing
    EXPECT_EQ(w.pumps, 4);
}

TEST(InteractiveLoop, EndTestIsStrictAndReadsTheClockTwicePerFrame) {
    FakeWindow w;
    FakeRenderer r;
    r.end = 10.0f;
    const double end = static_cast<double>(10.0f + 0.3f);
    ScriptedClock c;
    // Pass 1: end test at exactly the end, frame at 1.0; pass 2: just above, no frame.
    c.readings = {end, 1.0, std::nextafter(end, 100.0), 99.0};
    FakeMusic* none = nullptr;
    velk::InteractiveLoopPasses(w, r, none, c, CountSleep);
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0], 1.0f);
    EXPECT_EQ(w.destroys, 1);
    EXPECT_EQ(c.next, 4u);  // the destroying pass and the last one read once each, drawing nothing
}

// Whichever way the window goes, its swap chain goes with it (the renderer is told
// while the window still exists) and nothing is presented into it afterwards: the
// pass that destroyed it draws nothing, nor does the one that leaves. A minimised
// window at the end changes nothing.
TEST(InteractiveLoop, NothingIsPresentedOnceTheWindowGoesAndTheSwapChainGoesWithIt) {
    struct Way {
        const char* name;
        int pump;                               // the pump during whose pass the window goes
        std::function<void(FakeWindow&)> act;  // at that pump
        float end;
        int passes;  // a close from the frame takes its quit in the same pump
    };
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Way> ways = {
        {"Escape", 4, [](FakeWindow& win) { win.Keys = {27}; }, inf, 5},
        {"close box or Alt+F4", 4, [](FakeWindow& win) { win.Destroy(); }, inf, 4},
        {"end of the show", 0, nullptr, 10.0f, 5},  // the clock passes the end in pass 4
        {"Escape and the end in one pass", 4, [](FakeWindow& win) { win.Keys = {27}; }, 10.0f, 5},
    };
    for (bool minimised : {false, true}) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(way.name) + (minimised ? ", minimised" : ""));
            FakeWindow w;
            w.onPump = [&](FakeWindow& win, int n) {
                if (minimised && n == 3) win.Width = win.Height = 0;
                if (n == way.pump) way.act(win);
            };
            FakeRenderer r;
            r.end = way.end;
            r.window = &w;
            velk::ReleaseRendererWithWindow(w, r);
            // The time is the pass's number; the fourth pass is past any end.
            struct PassClock : velk::IClock {
                const FakeWindow* window;
                double Seconds() override { return window->pumps < 4 ? window->pumps : 99.0; }
            } c;
            c.window = &w;
            FakeMusic m;
            sleeps = 0;
            velk::InteractiveLoopPasses(w, r, &m, c, CountSleep);
            EXPECT_EQ(r.releases, 1);
            // Passes 1 to 3 draw (pass 3 sleeps instead while minimised); none after.
            EXPECT_EQ(r.frames.size(), minimised ? 2u : 3u);
            EXPECT_EQ(r.framesAtRelease, r.frames.size());
            EXPECT_EQ(sleeps, minimised ? 1 : 0);
            EXPECT_EQ(w.destroys, 1);
            EXPECT_EQ(w.pumps, way.passes);
            EXPECT_EQ(m.updates, way.passes);  // the music is looked after until the loop leaves
        }
    }
}

TEST(InteractiveLoop, InfiniteOrNanEndNeverEnds) {
    for (float end : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        FakeWindow w;
        w.onPump = [](FakeWindow& win, int n) {
            if (n == 50) win.Destroy();  // the user closes the window
        };
        FakeRenderer r;
        r.end = end;
        ScriptedClock c;
        c.readings = {1e9};
        FakeMusic* none = nullptr;
        velk::InteractiveLoopPasses(w, r, none, c, CountSleep);
        EXPECT_EQ(r.frames.size(), 49u);  // closing from the frame: that pass draws nothing
        EXPECT_EQ(w.destroys, 1);
    }
}

TEST(InteractiveLoop, EmptyClientAreaSleepsAndMusicFollowsTheFadeWindow) {
    FakeWindow w;
    w.Width = 0;
    w.Height = 0;
    w.onPump = [](FakeWindow& win, int n) {
        if (n == 4) win.Destroy();
    };
    FakeRenderer r;
    r.end = 140.5f;
    r.fade = 138.0f;
    FakeMusic m;
    ScriptedClock c;
    c.readings = {0.0};
    sleeps = 0;
    velk::InteractiveLoopPasses(w, r, &m, c, CountSleep);
    EXPECT_TRUE(r.frames.empty());
    EXPECT_EQ(sleeps, 3);
    EXPECT_EQ(m.updates, 4);
    EXPECT_EQ(m.FadeStart, 138.0);
    EXPECT_EQ(m.FadeEnd, 140.5);
}

TEST(Clock, TruncatesToWholeTicksAndSaturates) {
    EXPECT_EQ(velk::Clock::ElapsedSeconds(0, 1000000000), 0.0);
    EXPECT_EQ(velk::Clock::ElapsedSeconds(1234567891, 1000000000), 1.2345678);
    EXPECT_EQ(velk::Clock::ElapsedSeconds(1, 3), 0.3333333);
    EXPECT_EQ(velk::Clock::ElapsedSeconds(std::numeric_limits<int64_t>::max(), 1),
              static_cast<double>(std::numeric_limits<int64_t>::max()) / 1e7);
    velk::Clock clock;
    double a = clock.Seconds(), b = clock.Seconds();
    EXPECT_GE(a, 0.0);
    EXPECT_GE(b, a);
}
