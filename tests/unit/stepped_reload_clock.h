// The shader reload's clocks, stepped by a test instead of waited for: the
// stopwatch and the file time move together, and a wait of the first load steps both.
#pragma once

#include <cstdint>

#include "render/renderer.h"

namespace velk::test {

class SteppedReloadClock : public ReloadClock {
public:
    explicit SteppedReloadClock(int64_t fileTime) : FileTime(fileTime) {}
    double Seconds() override { return Elapsed; }
    int64_t FileTimeNow() override { return FileTime; }
    void Wait(uint32_t milliseconds) override { Step(milliseconds); }
    void Step(uint32_t milliseconds) {
        Elapsed += milliseconds / 1000.0;
        FileTime += int64_t(milliseconds) * 10000;
    }
    double Elapsed = 0;
    int64_t FileTime;  // units of files::LastWriteTimeUtc
};

}  // namespace velk::test
