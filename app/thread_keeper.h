#pragma once
// The worker threads that the main window owns (the preview of a found file) and
// the job runners of its pages, each with the request that makes it stop. Closing the window
// asks them all to stop and waits for none, so a slow disk never holds the window; the
// window's destructor then waits until each thread has ended, before anything they use is
// destroyed, so no thread is ever destroyed while running. User-interface thread only.
#include <QList>
#include <QPointer>
#include <QThread>
#include <functional>

class job_runner_c;

class thread_keeper_c {
public:
    // `stop` asks the thread to end soon (a stop flag, requestInterruption, ...).
    void adopt(QThread* thread, std::function<void()> stop);
    // A runner's jobs are cancelled with the rest; the runner's owner destroys it, which
    // waits for its thread.
    void adopt(job_runner_c* runner);
    // Asks every running thread and every runner's job to stop; returns at once.
    void ask_all();
    // Asks every running thread to stop, then waits until each has ended.
    void stop_all();

private:
    struct owned_s {
        QPointer<QThread> thread;
        std::function<void()> stop;
    };
    QList<owned_s> threads;
    QList<QPointer<job_runner_c>> runners;
};
