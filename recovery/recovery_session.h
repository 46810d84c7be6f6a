#pragma once
// One file scan as the recovery page and the command line run it: the session picks the
// engine for a volume (NTFS, exFAT, a file system whose name begins with "FAT", or the deep engine
// for any other volume and whenever a deep scan is asked for), loads the deep scan's
// configuration, owns the engines, and offers start, pause, stop, progress, the counts and
// the end both as calls and as signals. After the scan it gives the results as one result_tree_s and
// the engine that recover_item goes to (through recovery_writer_c).
//
// A scan is a job of the session's runner: the job starts the engine's thread, passes its
// progress on (the runner's progress signal, at most every 100 ms), holds a stop until the
// engine has seen it, and once the engine has ended builds the result tree there, so that the
// thread that shows a hundred thousand files only takes the finished tree. The session lives
// in the thread that made it (the window's or the command line's main thread) and emits its
// signals there. A caller without an event loop calls wait(), which delivers finished() too.
// The results may be read only while no scan runs.
#include <QObject>
#include <QString>
#include <atomic>
#include <mutex>
#include <climits>
#include <cstdint>
#include <optional>

#include "jobs/job_runner.h"
#include "recovery/exfat/exfat_recovery.h"
#include "recovery/fat/fat_recovery.h"
#include "recovery/ntfs/ntfs_recovery.h"
#include "recovery/raw/raw_recovery.h"
#include "recovery/recovery_base.h"
#include "recovery/result_tree.h"
#include "volumes/save_target.h"
#include "volumes/volume_item.h"

// The engine of a scan; the numbers are the recovery page's engine kinds.
enum class engine_kind : int { none = -1, fat = 0, ntfs = 1, deep = 2, exfat = 3 };

// What a scan job gives back: how the scan ended (a stop code) and, unless its results were
// dropped, the tree they make.
struct scan_end_s {
    std::int32_t code = stop_none;
    std::optional<result_tree_s> tree;
};
Q_DECLARE_METATYPE(scan_end_s)

class recovery_session_c : public QObject {
    Q_OBJECT

public:
    // Loads the deep scan's configuration from config_path (built-in limits when missing).
    explicit recovery_session_c(QObject* parent = nullptr,
                                const QString& config_path = QStringLiteral("./Orvane.conf"));
    // A scan still running is stopped (its results discarded) and waited for.
    ~recovery_session_c() override;

    // The engine a volume is scanned with.
    static engine_kind engine_for(const volume_item_s& volume, bool deep);
    // "fat", "ntfs", "exfat", "deep", or "" for none.
    static QString engine_name(engine_kind kind);

    // Starts a scan of the volume on the engine's thread; false, and nothing started, while
    // a scan runs or a writer writes files of the present results (a new scan would reset
    // the engine they are read through).
    bool start(const volume_item_s& volume, bool deep = false);
    // Takes the results of an earlier deep scan from a scan-result file instead of scanning.
    // Their files are read from the volume the file names: the first of `volumes` that is the
    // same volume (same_volume_path), else that path itself. Empty on success, else why the file cannot be
    // used (the results are then as before). Refused, as start() is, while a writer writes.
    QString load(const QString& path, const QList<volume_item_s>& volumes);
    // load() in two halves, for a caller that reads the file on another thread: the file's
    // bytes and the one of `volumes` that its results were made of (any thread); then the
    // results taken from those bytes, as load() takes them.
    struct result_file_s {
        QString path;
        QByteArray data;                      // empty when the file cannot be a scan result
        std::optional<volume_item_s> volume;  // the listed volume it names, if any
    };
    static result_file_s read_result_file(const QString& path, const QList<volume_item_s>& volumes);
    QString load(const result_file_s& file);
    // Whether the deep scan's results may be saved at path: refused onto the scanned volume,
    // its image or device, any drive or partition device, or a symbolic link; taken when a
    // file is there (check_save_target).
    save_target_s save_target(const QString& path) const { return check_save_target(path, volume_); }
    // Saves the deep scan's results where save_target allows, replacing a file that is there
    // only when replace is set: empty on success, else why not (nothing is then written).
    QString save(const QString& path, bool replace = false);
    // save() in two halves, for a caller that writes on another thread: the bytes to save
    // (empty, with why, when there are none), then the check and the write (any thread).
    QByteArray save_bytes(QString* why) const;
    static QString save_to(const QString& path, const QByteArray& data, const volume_item_s& volume, bool replace);

    void set_paused(bool paused);
    bool paused();
    // Asks the scan to end: stop_user keeps what was found, stop_discard drops it.
    void stop(std::int32_t code = stop_user);
    // Whether a scan runs: from start() until finished() has been emitted.
    bool running() const;
    // Whether a writer is writing files of the present results (on any thread).
    bool writing() const { return writers_.load() != 0; }
    // Waits for the scan to end, at most ms; true when it has ended (finished() has then
    // been emitted).
    bool wait(unsigned long ms = ULONG_MAX);

    double progress();
    std::int64_t read_count();
    std::int64_t found_count();
    // Whether the last scan was stopped by the user (its results are what it found so far).
    bool stopped();
    // Why the last scan could not be made (a volume that cannot be opened, a damaged or
    // truncated file system); empty when it ran. Its empty results then mean nothing.
    QString failure() const;

    engine_kind kind() const { return kind_; }
    const volume_item_s& volume() const { return volume_; }
    // The current engine; the idle engine before the first scan.
    recovery_base_c& engine() { return *current_; }
    // Each engine, for callers that read an engine's own records.
    fat_recovery_c& fat_engine() { return fat_; }
    ntfs_recovery_c& ntfs_engine() { return ntfs_; }
    exfat_recovery_c& exfat_engine() { return exfat_; }
    raw_recovery_c& deep_engine() { return deep_; }
    // The results of the last scan or load; nothing when nothing was found.
    std::optional<result_tree_s> results() const;
    // The runner the scans run on, for an owner that cancels its jobs as it closes (the
    // running scan's results are then dropped).
    job_runner_c& scan_jobs() { return scans_; }

signals:
    void started();
    void progress_changed(double progress, qint64 read_count, qint64 found_count);
    // The scan has ended; stopped: by the user, with what was found so far.
    void finished(bool stopped);

private:
    friend class recovery_writer_c;  // counts itself in writers_ while it writes
    // The scan job: runs `engine` and builds the results of kind (any thread).
    scan_end_s run_scan(recovery_base_c& engine, engine_kind kind, job_control_c& control);
    void on_scan_ended(const scan_end_s& end);
    // The result tree of the current engine's tables (no scan running).
    std::optional<result_tree_s> make_results(engine_kind kind) const;

    fat_recovery_c fat_;
    ntfs_recovery_c ntfs_;
    exfat_recovery_c exfat_;
    raw_recovery_c deep_;
    recovery_stop_c idle_;
    recovery_base_c* current_ = &idle_;
    engine_kind kind_ = engine_kind::none;
    volume_item_s volume_;
    // The stop asked for during the present scan: written by this thread, read by the job.
    std::atomic<std::int32_t> stop_asked_{stop_none};
    std::int32_t end_code_ = stop_none;  // how the last scan ended
    bool scanning_ = false;              // finished() not yet emitted for the scan that runs
    // The tree the last scan made; unset after a load, whose tree is made when asked for.
    std::optional<std::optional<result_tree_s>> scanned_;
    std::atomic<int> writers_{0};
    // Held by a writer while it reads one file out of the engine: a recovery and a preview
    // may run at once, but an engine reads for one of them at a time.
    std::mutex read_lock_;
    // Declared last: it ends first, after its scan has ended, before the engines go.
    job_runner_c scans_{QStringLiteral("recovery scan")};
};
