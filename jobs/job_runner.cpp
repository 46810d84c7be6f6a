#include "jobs/job_runner.h"

#include <QMetaObject>

namespace {

constexpr std::chrono::milliseconds progress_interval{100};

}  // namespace

void job_control_c::progress(double fraction)
{
    const auto now = std::chrono::steady_clock::now();
    if (now - last_sent_ < progress_interval)
        return;
    last_sent_ = now;
    if (send_)
        send_(fraction);
}

void job_control_c::on_cancel(std::function<void()> stop)
{
    // Under the lock that cancel() calls the hook under: once a job has set another hook (or
    // none), the one before is not running and never runs again.
    std::lock_guard lock(mutex_);
    stop_ = std::move(stop);
    if (cancelled_.load() && stop_)
        stop_();
}

bool job_control_c::mark_cancelled()
{
    return !cancelled_.exchange(true);
}

void job_control_c::call_stop()
{
    std::lock_guard lock(mutex_);
    if (stop_)
        stop_();
}

void job_worker_c::run(const std::shared_ptr<job_control_c>& control, const job_work& work,
                       const std::function<void(QVariant, bool)>& done)
{
    QVariant result;
    if (!control->cancelled())
        result = work(*control);
    done(std::move(result), control->cancelled());
}

job_runner_c::job_runner_c(const QString& name, QObject* parent) : QObject(parent), worker_(new job_worker_c)
{
    thread_.setObjectName(name);
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start();
}

job_runner_c::~job_runner_c()
{
    cancel();
    thread_.quit();
    thread_.wait();
}

std::uint64_t job_runner_c::start(job_work work)
{
    auto control = std::make_shared<job_control_c>();
    control->id_ = next_id_++;
    const std::uint64_t id = control->id_;
    {
        std::lock_guard lock(mutex_);
        live_.push_back(control);
    }
    ++pending_;
    // Progress and the end are posted to the runner, which outlives every job (its
    // destructor waits for the worker thread); events still queued die with it.
    control->send_ = [this, id](double fraction) {
        QMetaObject::invokeMethod(
            this, [this, id, fraction] { emit progress(id, fraction); }, Qt::QueuedConnection);
    };
    const auto done = [this, control](QVariant result, bool cancelled) {
        QMetaObject::invokeMethod(
            this,
            [this, control, result = std::move(result), cancelled] {
                {
                    std::lock_guard lock(mutex_);
                    std::erase(live_, control);
                }
                --pending_;
                emit finished(control->id_, result, cancelled);
            },
            Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(
        worker_, [w = worker_, control, work = std::move(work), done] { w->run(control, work, done); },
        Qt::QueuedConnection);
    return id;
}

std::uint64_t job_runner_c::start(job_work work, QObject* receiver, std::function<void(const QVariant&, bool)> end)
{
    const std::uint64_t id = start(std::move(work));
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection =
        connect(this, &job_runner_c::finished, receiver,
                [id, connection, end = std::move(end)](quint64 ended, const QVariant& result, bool cancelled) {
                    if (ended != id)
                        return;
                    QObject::disconnect(*connection);
                    end(result, cancelled);
                });
    return id;
}

void job_runner_c::cancel()
{
    std::vector<std::shared_ptr<job_control_c>> live;
    {
        std::lock_guard lock(mutex_);
        live = live_;
    }
    // Every job is marked first and the stop hooks are called after: a running job that its
    // hook ends must not let the worker begin one that was waiting behind it.
    std::vector<std::shared_ptr<job_control_c>> newly;
    for (const std::shared_ptr<job_control_c>& control : live)
        if (control->mark_cancelled())
            newly.push_back(control);
    for (const std::shared_ptr<job_control_c>& control : newly)
        control->call_stop();
}
