/*
 * Tests sleeping coroutines under two schedulers. The virtual one wakes sleepers only when
 * advanced, in deadline order; the system one waits real time.
 */
#include "platform/base/Scheduler.h"
#include "support/VirtualScheduler.h"

#include <QCoroTask>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;

namespace {
// Records `id` only after the sleep resumes, so the log order is the wake order.
QCoro::Task<> sleepThenRecord(Scheduler& scheduler, std::chrono::nanoseconds d, std::vector<int>& log, int id) {
    co_await scheduler.sleep(d);
    log.push_back(id);
}
}  // namespace

TEST(VirtualScheduler, SleepsWakeInDeadlineOrderOnlyWhenTimeAdvances) {
    VirtualScheduler clock;
    std::vector<int> log;
    const auto start = clock.now();
    auto a = sleepThenRecord(clock, 2s, log, 1);
    auto b = sleepThenRecord(clock, 500ms, log, 2);
    auto c = sleepThenRecord(clock, 2s, log, 3);
    EXPECT_TRUE(log.empty());
    // 499 ms is one short of b's 500 ms deadline, so nothing wakes yet.
    clock.advance(499ms);
    EXPECT_TRUE(log.empty());
    clock.advance(1ms);
    EXPECT_EQ(log, (std::vector<int>{2}));
    // Advancing past both 2 s deadlines wakes a before c, in the order they started sleeping. The
    // clock then reads 499 + 1 + 10000 = 10500 ms after start.
    clock.advance(10s);
    EXPECT_EQ(log, (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(clock.now() - start, 10500ms);
    EXPECT_EQ(clock.pending(), 0U);
}

TEST(SystemScheduler, SleepLastsAtLeastTheDelay) {
    SystemScheduler clock;
    std::vector<int> log;
    QElapsedTimer timer;
    timer.start();
    // waitFor runs the event loop until the task completes.
    QCoro::waitFor(sleepThenRecord(clock, 30ms, log, 7));
    EXPECT_GE(timer.elapsed(), 30);
    EXPECT_EQ(log, std::vector<int>{7});
}
