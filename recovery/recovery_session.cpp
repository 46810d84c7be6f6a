/*
 * Runs scans as jobs of scans_: start picks and resets an engine, run_scan drives the engine's
 * thread from the job, relaying progress and a pending stop, and builds the result tree there;
 * on_scan_ended takes the tree on the session's thread and emits finished. load puts a deep result
 * from a scan-result file in place of a scan, and save writes the deep engine's table after
 * checking the target. Pause, stop and the counters go to whichever engine is current.
 */
#include "recovery/recovery_session.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <algorithm>

#include "recovery/signatures/sc_library.h"
#include "volumes/volume_device.h"

recovery_session_c::recovery_session_c(QObject* parent, const QString& config_path) : QObject(parent)
{
    // The deep scan's configuration is loaded once per session, its path passed in the local 8-bit
    // encoding.
    sc_load_config(config_path.toLocal8Bit().constData());
    // Each runner progress report is emitted again with the current engine's counters as read at
    // that moment.
    connect(&scans_, &job_runner_c::progress, this,
            [this](quint64, double fraction) { emit progress_changed(fraction, read_count(), found_count()); });
}

recovery_session_c::~recovery_session_c()
{
    // The runner, a member declared after the engines, waits for the scan as it goes.
    if (scanning_)
        stop(stop_discard);
}

engine_kind recovery_session_c::engine_for(const volume_item_s& volume, bool deep)
{
    if (deep)
        return engine_kind::deep;
    if (volume.file_system == QLatin1String("NTFS"))
        return engine_kind::ntfs;
    if (volume.file_system == QLatin1String("exFAT"))
        return engine_kind::exfat;
    if (volume.file_system.startsWith(QLatin1String("FAT")))
        return engine_kind::fat;
    // A volume without a file system we know is read by its content alone.
    return engine_kind::deep;
}

QString recovery_session_c::engine_name(engine_kind kind)
{
    switch (kind) {
    case engine_kind::fat:
        return QStringLiteral("fat");
    case engine_kind::ntfs:
        return QStringLiteral("ntfs");
    case engine_kind::exfat:
        return QStringLiteral("exfat");
    case engine_kind::deep:
        return QStringLiteral("deep");
    case engine_kind::none:
        break;
    }
    return {};
}

bool recovery_session_c::start(const volume_item_s& volume, bool deep)
{
    if (running() || writing())
        return false;
    // The engine of the previous scan or load is reset before current_ changes, so its tables go
    // even when another engine is picked; the new one is reset again below.
    current_->reset();
    kind_ = engine_for(volume, deep);
    volume_ = volume;
    switch (kind_) {
    case engine_kind::fat:
        current_ = &fat_;
        break;
    case engine_kind::ntfs:
        current_ = &ntfs_;
        break;
    case engine_kind::exfat:
        current_ = &exfat_;
        break;
    default:
        current_ = &deep_;
        break;
    }
    current_->reset();
    current_->set_volume(volume);
    // The last scan's stop request and tree are cleared before the job starts, since run_scan
    // reads stop_asked_ from its first poll.
    stop_asked_ = stop_none;
    scanning_ = true;
    scanned_.reset();
    // The job holds the engine and kind as they are now, so a later change of current_ or kind_
    // does not redirect a running scan.
    scans_.start(
        [this, engine = current_, kind = kind_](job_control_c& control) {
            return QVariant::fromValue(run_scan(*engine, kind, control));
        },
        this,
        [this](const QVariant& end, bool) {
            // A job cancelled before it began gives nothing: a scan whose results are dropped.
            on_scan_ended(end.canConvert<scan_end_s>() ? end.value<scan_end_s>() : scan_end_s{stop_discard, {}});
        });
    emit started();
    return true;
}

scan_end_s recovery_session_c::run_scan(recovery_base_c& engine, engine_kind kind, job_control_c& control)
{
    // A cancel (the window closing) drops the results.
    control.on_cancel([this, &engine] {
        // Both places are marked, so run_scan sees stop_discard at the end even when the engine
        // has already ended.
        stop_asked_ = stop_discard;
        engine.set_stop(stop_discard);
    });
    engine.start(QThread::InheritPriority);
    // The 20 ms wait also sets how often progress is passed on and a stop is given again.
    while (!engine.wait(20)) {
        // An engine clears its stop flag as its thread begins; a stop asked for before that
        // moment is given again until it holds.
        const std::int32_t asked = stop_asked_.load();
        if (asked != stop_none && engine.get_stop() != asked)
            engine.set_stop(asked);
        control.progress(engine.get_progress());
    }
    // Once the engine's thread has ended, a later cancel no longer touches this engine.
    control.on_cancel({});
    scan_end_s end;
    // A stop asked for counts even when the engine reached its end before it saw it.
    end.code = stop_asked_.load() != stop_none ? stop_asked_.load() : engine.get_stop();
    // Dropped results are cleared from the engine and no tree is built.
    if (end.code == stop_discard) {
        engine.reset();
        return end;
    }
    // A scan that ended without a user stop shows as complete; a user stop keeps its progress
    // where it stopped.
    if (end.code != stop_user)
        engine.set_progress(1.0);
    end.tree = make_results(kind);
    return end;
}

void recovery_session_c::on_scan_ended(const scan_end_s& end)
{
    // Cleared before the signals, so finished handlers see running() false and may read results or
    // start again.
    scanning_ = false;
    end_code_ = end.code;
    scanned_ = end.tree;
    emit progress_changed(progress(), read_count(), found_count());
    emit finished(end.code == stop_user);
}

QString recovery_session_c::load(const QString& path, const QList<volume_item_s>& volumes)
{
    if (running() || writing())
        return QStringLiteral("a scan is running, or files are being written");
    return load(read_result_file(path, volumes));
}

recovery_session_c::result_file_s recovery_session_c::read_result_file(const QString& path,
                                                                       const QList<volume_item_s>& volumes)
{
    result_file_s file{path, raw_recovery_c::read_scan_result_file(path), std::nullopt};
    // The volume is looked up only when the bytes name a device; an unusable file leaves data
    // empty and volume unset.
    if (const QString device = raw_recovery_c::scan_result_volume(file.data); !device.isEmpty())
        file.volume = find_volume(device, volumes);
    return file;
}

QString recovery_session_c::load(const result_file_s& file)
{
    if (running() || writing())
        return QStringLiteral("a scan is running, or files are being written");
    // A failed load returns before any session state changes, and deep_'s tables stay as they
    // were.
    const QString device = deep_.load_scan_result(file.data);
    if (device.isEmpty())
        return QStringLiteral("%1 is not a scan-result file that can be used").arg(file.path);
    volume_item_s source;
    source.volume_path = device;
    // Without a matching listed volume only the stored path is known, and files are read from it.
    if (file.volume)
        source = *file.volume;
    // deep_ is not reset here: that would clear the tables just loaded.
    if (current_ != &deep_)
        current_->reset();
    scanned_.reset();
    current_ = &deep_;
    kind_ = engine_kind::deep;
    volume_ = source;
    deep_.set_volume(source);
    return {};
}

QString recovery_session_c::save(const QString& path, bool replace)
{
    if (running() || kind_ != engine_kind::deep)
        return QStringLiteral("there are no deep scan results to save");
    const save_target_s target = save_target(path);
    if (target.state == save_target_e::refused || (target.state == save_target_e::taken && !replace))
        return target.reason;
    QString why;
    const QByteArray data = save_bytes(&why);
    if (data.isEmpty())
        return QStringLiteral("cannot save the results to %1: %2").arg(path, why);
    return save_to(path, data, volume_, replace);
}

QByteArray recovery_session_c::save_bytes(QString* why) const
{
    if (running() || kind_ != engine_kind::deep) {
        *why = QStringLiteral("there are no deep scan results to save");
        return {};
    }
    const QByteArray data = deep_.scan_result_bytes();
    if (data.isEmpty())
        *why = QStringLiteral("nothing was found");
    return data;
}

QString recovery_session_c::save_to(const QString& path, const QByteArray& data, const volume_item_s& volume,
                                    bool replace)
{
    const save_target_s target = check_save_target(path, volume);
    if (target.state == save_target_e::refused || (target.state == save_target_e::taken && !replace))
        return target.reason;
    if (const QString why = write_saved_file(path, data, replace); !why.isEmpty())
        return QStringLiteral("cannot save the results to %1: %2").arg(path, why);
    return {};
}

void recovery_session_c::set_paused(bool paused)
{
    current_->set_pause(paused ? 1 : 0);
}

bool recovery_session_c::paused()
{
    return current_->get_pause() != 0;
}

void recovery_session_c::stop(std::int32_t code)
{
    // Kept here too, so run_scan can give the stop again if the engine clears its flag as its
    // thread begins.
    stop_asked_ = code;
    current_->set_stop(code);
}

bool recovery_session_c::running() const
{
    return scanning_;
}

bool recovery_session_c::wait(unsigned long ms)
{
    QDeadlineTimer deadline(ms == ULONG_MAX ? QDeadlineTimer::Forever : QDeadlineTimer(qint64(ms)));
    while (scanning_) {
        // The job's end is posted to this thread; a caller without an event loop takes it here.
        QCoreApplication::sendPostedEvents(&scans_, QEvent::MetaCall);
        if (!scanning_)
            break;
        if (deadline.hasExpired())
            return false;
        // Sleeps at most 5 ms between deliveries, less near the deadline: with 3 ms left it sleeps
        // 3.
        QThread::msleep(static_cast<unsigned long>(std::clamp<qint64>(deadline.remainingTime(), 0, 5)));
    }
    return true;
}

double recovery_session_c::progress()
{
    return current_->get_progress();
}

std::int64_t recovery_session_c::read_count()
{
    return current_->get_read_count();
}

std::int64_t recovery_session_c::found_count()
{
    return current_->get_found_count();
}

bool recovery_session_c::stopped()
{
    // During a scan this is the request so far; afterwards the code the scan ended with.
    if (scanning_)
        return stop_asked_.load() == stop_user;
    return end_code_ == stop_user;
}

QString recovery_session_c::failure() const
{
    // Nothing is reported while the engine thread may still write failure_.
    return running() ? QString() : current_->scan_failure();
}

std::optional<result_tree_s> recovery_session_c::results() const
{
    if (running())
        return std::nullopt;
    // A set scanned_ holding no tree means the scan found nothing or was dropped; after a load it
    // is unset and the tree is built from deep_'s tables now.
    if (scanned_)
        return *scanned_;
    return make_results(kind_);
}

std::optional<result_tree_s> recovery_session_c::make_results(engine_kind kind) const
{
    switch (kind) {
    case engine_kind::fat:
        return fat_result_tree(fat_);
    case engine_kind::ntfs:
        return ntfs_result_tree(ntfs_);
    case engine_kind::exfat:
        return exfat_result_tree(exfat_);
    case engine_kind::deep:
        return raw_result_tree(deep_);
    case engine_kind::none:
        break;
    }
    return std::nullopt;
}
