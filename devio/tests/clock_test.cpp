/*
 * Checks the clock functions with the real clock and with a virtual one that Sleep pushes forward.
 * ScopedClock puts the virtual clock in place for a test and restores the former one when its
 * scope ends.
 */
#include "devio/clock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(Clock, RealByDefaultAndRestoredAfterScope)
{
    auto before = devio::GetClock();
    EXPECT_NE(dynamic_cast<devio::RealClock*>(before.get()), nullptr);
    {
        auto vc = std::make_shared<devio::VirtualClock>();
        devio::ScopedClock scope(vc);
        EXPECT_EQ(devio::GetClock(), vc);
    }
    EXPECT_EQ(devio::GetClock(), before);
    LARGE_INTEGER f{};
    EXPECT_TRUE(devio::QueryPerformanceFrequency(&f));
    EXPECT_GT(f.QuadPart, 0);
}

TEST(Clock, VirtualSleepAdvancesTicksAndCounterWithoutRealTime)
{
    auto vc = std::make_shared<devio::VirtualClock>(5000);
    devio::ScopedClock scope(vc);
    DWORD realStart = ::GetTickCount();
    DWORD t0 = devio::GetTickCount();
    LARGE_INTEGER c0{}, c1{}, f{};
    devio::QueryPerformanceCounter(&c0);
    devio::QueryPerformanceFrequency(&f);
    for (int i = 0; i < 180; ++i)
        devio::Sleep(1000);  // three virtual minutes
    DWORD t1 = devio::GetTickCount();
    devio::QueryPerformanceCounter(&c1);
    EXPECT_EQ(t0, 5000u);
    EXPECT_EQ(t1 - t0, 180000u);
    // f / 1000 is the number of counts per millisecond, so the counter must show the same 180 x
    // 1000 = 180000 ms as the ticks.
    EXPECT_EQ((c1.QuadPart - c0.QuadPart) / (f.QuadPart / 1000), 180000);
    EXPECT_LT(::GetTickCount() - realStart, 90000u);  // real sleeping would take 180 s
    EXPECT_EQ(vc->SleepCalls(), 180u);
}

TEST(Clock, VirtualTickCountWrapsLikeWin32)
{
    auto vc = std::make_shared<devio::VirtualClock>(0xFFFFFF00u);
    devio::ScopedClock scope(vc);
    DWORD t0 = devio::GetTickCount();
    // 0xFFFFFF00 + 0x200 passes 2^32 and leaves 0x100, which is below the start.
    devio::Sleep(0x200);
    DWORD t1 = devio::GetTickCount();
    EXPECT_LT(t1, t0);
    EXPECT_EQ(t1 - t0, 0x200u);  // unsigned difference still right
}

TEST(Clock, SleepsOfSeveralThreadsAllAdvanceTime)
{
    auto vc = std::make_shared<devio::VirtualClock>();
    devio::ScopedClock scope(vc);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i)
                devio::Sleep(1);
        });
    // A reader sees time only moving forward while the sleepers run.
    DWORD last = devio::GetTickCount();
    bool monotonic = true;
    for (int i = 0; i < 1000; ++i) {
        DWORD now = devio::GetTickCount();
        // The unsigned difference turns a step back into a huge number: from 10 to 9 gives
        // 0xFFFFFFFF.
        if (now - last > 0x7FFFFFFF)
            monotonic = false;
        last = now;
    }
    for (auto& th : threads)
        th.join();
    EXPECT_TRUE(monotonic);
    // 4 threads x 1000 sleeps x 1 ms = 4000 ms, complete only after the joins. The absolute time
    // below also needs a clock that started at 0.
    EXPECT_EQ(vc->TotalSleptMilliseconds(), 4000u);
    EXPECT_EQ(vc->NowMicroseconds(), 4000000u);
}

}  // namespace
