// The job runner on its own: jobs run on its worker thread in order and end with their
// result; cancel() stops the running job (by its flag or its stop hook) and drops those
// waiting; progress arrives at most every 100 ms; a runner destroyed while a job runs stops
// the job and waits for it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "jobs/job_runner.h"

namespace {

using namespace std::chrono_literals;

class job_runner : public testing::Test {
protected:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "job_runner_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            app_ = std::make_unique<QCoreApplication>(argc, argv);
    }

    // Handles events until done() holds, at most ms; whether it held.
    template <class F>
    static bool wait_for(F done, int ms = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }

    struct end_s {
        quint64 id;
        QVariant result;
        bool cancelled;
    };

    std::unique_ptr<QCoreApplication> app_;
};

TEST_F(job_runner, jobs_run_in_order_off_the_callers_thread_and_end_with_their_result)
{
    job_runner_c runner;
    std::vector<end_s> ends;
    QObject::connect(&runner, &job_runner_c::finished, [&](quint64 id, const QVariant& result, bool cancelled) {
        ends.push_back({id, result, cancelled});
    });
    std::vector<int> order;
    std::atomic<bool> off_thread{true};
    const QThread* caller = QThread::currentThread();
    const auto job = [&](int n) {
        return [&, n](job_control_c&) {
            off_thread = off_thread && QThread::currentThread() != caller;
            order.push_back(n);
            return QVariant(QStringLiteral("job %1").arg(n));
        };
    };
    const std::uint64_t first = runner.start(job(1));
    const std::uint64_t second = runner.start(job(2));
    QVariant through_end;
    const std::uint64_t third =
        runner.start(job(3), &runner, [&](const QVariant& result, bool) { through_end = result; });
    EXPECT_TRUE(runner.busy());
    ASSERT_TRUE(wait_for([&] { return ends.size() == 3; }));
    EXPECT_FALSE(runner.busy());
    EXPECT_TRUE(off_thread);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    const std::uint64_t ids[] = {first, second, third};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ends[i].id, ids[i]);
        EXPECT_EQ(ends[i].result.toString(), QStringLiteral("job %1").arg(i + 1));
        EXPECT_FALSE(ends[i].cancelled);
    }
    EXPECT_EQ(through_end.toString(), QStringLiteral("job 3"));
}

// A job that checks its flag, and one that waits on an engine only its stop hook wakes, both
// end on cancel(); the job queued behind them never runs.
TEST_F(job_runner, cancel_stops_the_running_job_and_drops_those_waiting)
{
    for (const bool by_hook : {false, true}) {
        SCOPED_TRACE(by_hook ? "stop hook" : "flag");
        job_runner_c runner;
        std::vector<end_s> ends;
        QObject::connect(&runner, &job_runner_c::finished, [&](quint64 id, const QVariant& result, bool cancelled) {
            ends.push_back({id, result, cancelled});
        });
        std::atomic<bool> running{false}, queued_ran{false};
        runner.start([&](job_control_c& control) {
            running = true;
            if (by_hook) {
                // An engine that only its own stop request wakes, as a writer or a search is.
                std::mutex mutex;
                std::condition_variable wake;
                bool stop = false;
                control.on_cancel([&] {
                    std::lock_guard lock(mutex);
                    stop = true;
                    wake.notify_all();
                });
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stop; });
                control.on_cancel({});
            } else {
                while (!control.cancelled())
                    std::this_thread::sleep_for(1ms);
            }
            return QVariant(7);
        });
        runner.start([&](job_control_c&) {
            queued_ran = true;
            return QVariant(8);
        });
        ASSERT_TRUE(wait_for([&] { return running.load(); }));
        runner.cancel();
        ASSERT_TRUE(wait_for([&] { return ends.size() == 2; }));
        EXPECT_TRUE(ends[0].cancelled);
        EXPECT_EQ(ends[0].result.toInt(), 7);  // what the job returned when it stopped
        EXPECT_TRUE(ends[1].cancelled);
        EXPECT_FALSE(ends[1].result.isValid());
        EXPECT_FALSE(queued_ran);

        // The runner takes new jobs after a cancel.
        runner.start([](job_control_c& control) { return QVariant(control.cancelled()); });
        ASSERT_TRUE(wait_for([&] { return ends.size() == 3; }));
        EXPECT_FALSE(ends[2].cancelled);
        EXPECT_FALSE(ends[2].result.toBool());
    }
}

// A job reporting every 0.1 ms for 600 ms is heard at most once per 100 ms, with values it
// reported, in order.
TEST_F(job_runner, progress_is_sent_at_most_every_100_ms)
{
    job_runner_c runner;
    std::vector<double> heard;
    std::vector<qint64> at;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&runner, &job_runner_c::progress, [&](quint64, double fraction) {
        heard.push_back(fraction);
        at.push_back(clock.elapsed());
    });
    bool ended = false;
    std::atomic<qint64> reports{0};
    runner.start(
        [&](job_control_c& control) {
            QElapsedTimer running;
            running.start();
            for (int i = 0; running.elapsed() < 600; ++i) {
                control.progress(i / 1e6);
                ++reports;
                std::this_thread::sleep_for(100us);
            }
            return QVariant();
        },
        &runner, [&](const QVariant&, bool) { ended = true; });
    ASSERT_TRUE(wait_for([&] { return ended; }));
    EXPECT_GT(reports.load(), 1000);
    ASSERT_GE(heard.size(), 2u);
    EXPECT_LE(heard.size(), 7u);
    for (std::size_t i = 1; i < heard.size(); ++i)
        EXPECT_GT(heard[i], heard[i - 1]);
}

// Destroying the runner while a job runs cancels it and waits for it; its end is not
// delivered to anyone afterwards.
TEST_F(job_runner, destruction_while_a_job_runs_stops_it_and_waits)
{
    std::atomic<bool> running{false}, returned{false};
    bool ended = false;
    QObject receiver;
    {
        job_runner_c runner;
        runner.start(
            [&](job_control_c& control) {
                running = true;
                while (!control.cancelled())
                    std::this_thread::sleep_for(1ms);
                std::this_thread::sleep_for(50ms);  // winds down after the request
                returned = true;
                return QVariant();
            },
            &receiver, [&](const QVariant&, bool) { ended = true; });
        ASSERT_TRUE(wait_for([&] { return running.load(); }));
    }
    EXPECT_TRUE(returned);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ended);
}

}  // namespace
