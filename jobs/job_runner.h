#pragma once
// Runs disk work (scans, recoveries, previews, searches, repairs, listing drives and volumes,
// loading and saving results) away from the thread that asks for it, so that a slow or
// failing disk never holds up a window.
//
// job_runner_c is the owner: it lives in the thread that made it (the window's) and owns a
// worker QObject moved to a QThread of its own. Jobs run there one after another, in the
// order started. Each job is a function given a job_control_c, through which it reports its
// progress and learns that it was cancelled; its return value is the job's result. The
// runner emits, in its own thread:
//   progress(id, fraction)   at most once every 100 ms per job (the latest value);
//   finished(id, result, cancelled)   once per job started, with the function's result
//                            (an empty QVariant for a job dropped before it ran).
// cancel() asks the running job to stop and drops the jobs waiting behind it. A job stops
// by checking cancelled() between steps, or by handing the runner a way to stop the engine
// it waits on (on_cancel: a writer's stop(), a search's stop request). The owner's
// destructor cancels, quits the worker thread and waits for it, so no job outlives it;
// results of jobs that end after that are dropped.
#include <QObject>
#include <QThread>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class job_runner_c;

// What a running job sees of its runner. Any thread may cancel; the job's own thread reports.
class job_control_c {
public:
    // Whether the job was asked to stop.
    bool cancelled() const { return cancelled_.load(); }
    // Reports how far the job has come (0..1); sent on when 100 ms have passed since the
    // last value sent, else kept until the next report.
    void progress(double fraction);
    // Called (on the thread that cancels) when the job is cancelled: for a job that waits on
    // an engine with a stop request of its own. Called at once when already cancelled. A job
    // whose hook uses its own locals sets on_cancel({}) before it returns: that waits for a
    // hook being called, and none is called afterwards.
    void on_cancel(std::function<void()> stop);

private:
    friend class job_runner_c;
    friend class job_worker_c;
    // Sets the flag; true when it was not set yet.
    bool mark_cancelled();
    // Calls the stop hook, if any, under the lock that on_cancel takes.
    void call_stop();

    std::uint64_t id_ = 0;
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;  // guards stop_ and is held while it is called
    std::function<void()> stop_;
    std::chrono::steady_clock::time_point last_sent_{};
    std::function<void(double)> send_;  // posts a progress value to the owner
};

using job_work = std::function<QVariant(job_control_c&)>;

// The QObject on the worker thread: runs one job per queued call. Internal to the runner.
class job_worker_c : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void run(const std::shared_ptr<job_control_c>& control, const job_work& work,
             const std::function<void(QVariant, bool)>& done);
};

class job_runner_c : public QObject {
    Q_OBJECT
public:
    // name: the worker thread's name, as debuggers and `top -H` show it.
    explicit job_runner_c(const QString& name = QStringLiteral("jobs"), QObject* parent = nullptr);
    // Cancels the running job and those waiting, then quits and waits for the worker thread.
    ~job_runner_c() override;
    job_runner_c(const job_runner_c&) = delete;
    job_runner_c& operator=(const job_runner_c&) = delete;

    // Queues work; its id (counting from 1) comes back in progress() and finished().
    std::uint64_t start(job_work work);
    // Queues work and calls end(result, cancelled) in the runner's thread when it has ended,
    // unless receiver is gone by then.
    std::uint64_t start(job_work work, QObject* receiver, std::function<void(const QVariant&, bool)> end);

    // Asks the running job to stop and drops every job not yet begun (each still ends with
    // finished(), cancelled).
    void cancel();
    // Whether a job is running or waiting: true from start() until its finished() is emitted.
    bool busy() const { return pending_ > 0; }

signals:
    void progress(quint64 id, double fraction);
    void finished(quint64 id, const QVariant& result, bool cancelled);

private:
    QThread thread_;
    job_worker_c* worker_;
    std::uint64_t next_id_ = 1;
    int pending_ = 0;  // jobs started whose finished() has not been emitted
    // Jobs started and not yet ended; cancel() reaches them all.
    std::mutex mutex_;
    std::vector<std::shared_ptr<job_control_c>> live_;
};
