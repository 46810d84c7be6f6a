/*
 * Keeps guarded pointers to adopted threads with their stop callbacks and to job runners. ask_all
 * only sends requests; stop_all sends them and then blocks on each thread still alive.
 */
#include "app/thread_keeper.h"

#include "jobs/job_runner.h"

void thread_keeper_c::adopt(QThread* thread, std::function<void()> stop)
{
    threads.append({thread, std::move(stop)});
}

void thread_keeper_c::adopt(job_runner_c* runner)
{
    runners.append(runner);
}

void thread_keeper_c::ask_all()
{
    // Every thread is asked first, so that they wind down together.
    for (const owned_s& owned : threads) {
        // Threads already destroyed or finished, or adopted without a stop callback, are skipped.
        if (owned.thread && owned.thread->isRunning() && owned.stop) {
            owned.stop();
        }
    }
    for (const QPointer<job_runner_c>& runner : runners) {
        if (runner) {
            runner->cancel();
        }
    }
}

void thread_keeper_c::stop_all()
{
    ask_all();
    for (const owned_s& owned : threads) {
        if (owned.thread) {
            owned.thread->wait();
        }
    }
}
