/*
 * Writes recovered files into a chosen folder. write() checks and prepares the folder, resets the
 * per-run state and passes each row to write_one(). write_one() builds a safe relative path, picks
 * a free name, fills a hidden temporary file through write_source() and renames it only once it is
 * whole. The naming_ mutex guards writing_in_, writing_as_ and abandoned_, so abandon() on another
 * thread can remove the file in progress and stop it from being named. Engine reads run under the
 * session's read_lock_, and a write of more than one row sits between the engine's begin_batch and
 * end_batch.
 */
#include "recovery/recovery_writer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <vector>

#include "recovery/ntfs/ntfs_library.h"
#include "recovery/recovery_session.h"
#include "volumes/output_folder.h"
#include "volumes/volume_device.h"

recovery_writer_c::recovery_writer_c(recovery_session_c& session) : session_(session) {}

QString recovery_writer_c::refusal(const QString& folder, const volume_item_s& volume)
{
    // The folder is made absolute first, so a relative folder is judged by where it really lies.
    if (!folder_on_volume_device(QDir(folder).absolutePath(), volume))
        return {};
    return QStringLiteral("%1 lies on the volume being recovered (%2); choose a folder on another disk")
        .arg(QDir(folder).absolutePath(), volume.volume_path);
}

QList<recovery_row_s> recovery_writer_c::rows_of(const result_tree_s& tree)
{
    QList<recovery_row_s> rows;
    // walk passes each folder's "/a/b" path, so every row keeps the result folder it was shown in,
    // which write_one() later rebuilds when keep_folders is set.
    tree.walk([&](const result_folder_s& folder, std::size_t, const QString& path) {
        for (const recovery_item_s& row : folder.rows)
            rows.append({path, row});
    });
    return rows;
}

QString recovery_writer_c::too_large(std::uint64_t size, const target_space_s& space)
{
    // A max_file of 0 means the file system sets no limit here, so every size passes.
    if (space.max_file == 0 || size <= space.max_file)
        return {};
    return QStringLiteral("the target folder is on %1, which holds files of at most 4 GiB").arg(space.file_system);
}

recovery_writer_c::space_check_s recovery_writer_c::check_space(const QList<recovery_row_s>& rows,
                                                                const QString& folder) const
{
    const target_space_s space = target_space(folder);
    space_check_s check;
    check.folder = QDir(folder).absolutePath();
    check.known = space.known;
    check.free = space.free;
    // Only rows that write_one() would actually try to write are counted: overwritten rows only
    // when write_overwritten is set, and never rows that too_large() would refuse.
    for (const recovery_row_s& r : rows)
        if ((!r.row.overwritten || write_overwritten) && too_large(r.row.size, space).isEmpty())
            check.needed += r.row.size;
    return check;
}

void recovery_writer_c::abandon()
{
    // Taken under naming_, the same lock as the rename in write_one(), so either the file is named
    // before this runs or it sees abandoned_ and is never named.
    const std::lock_guard<std::mutex> naming(naming_);
    abandoned_ = true;
    if (writing_in_)
        writing_in_->remove(writing_as_);
}

QString recovery_writer_c::safe_name(QString name)
{
    // Replacing "/" and NUL keeps the name a single path component, and prefixing "_" turns "",
    // "." and ".." into "_", "_." and "_..".
    name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QChar(0), QLatin1Char('_'));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QLatin1Char('_') + name;
    // Short enough for the file system, with room for " (N)": cut before the extension.
    while (name.toUtf8().size() > 240)
        name.remove(name.lastIndexOf(QLatin1Char('.')) > 0 ? name.lastIndexOf(QLatin1Char('.')) - 1 : name.size() - 1,
                    1);
    return name;
}

QString recovery_writer_c::free_path(const output_folder_c& place, const QString& dir, const QString& name)
{
    // taken_ keys are paths relative to the output folder, so equal names in different subfolders
    // do not collide.
    const auto join = [&](const QString& n) { return dir.isEmpty() ? n : dir + QLatin1Char('/') + n; };
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    QString file = name;
    // A name counts as taken if it was handed out earlier in this write or already exists on disk.
    // "a.pdf" becomes "a (2).pdf", then "a (3).pdf". A leading-dot name such as ".bashrc" becomes
    // ".bashrc (2)".
    for (int n = 2; taken_.contains(join(file)) || place.holds(file); ++n)
        file = dot > 0 ? QStringLiteral("%1 (%2)%3").arg(name.left(dot)).arg(n).arg(name.mid(dot))
                       : QStringLiteral("%1 (%2)").arg(name).arg(n);
    // Reserving the name now means the next row of the same name gets the following number even
    // before this file is renamed.
    taken_.insert(join(file));
    return file;
}

QString recovery_outcome_s::status() const
{
    // partial is tested first because a partial result also counts as written().
    return partial() ? QStringLiteral("partial") : written() ? QStringLiteral("written") : QStringLiteral("failed");
}

QString recovery_outcome_s::ranges_text(const std::vector<byte_range_s>& ranges)
{
    QStringList parts;
    for (const byte_range_s& r : ranges)
        parts << QStringLiteral("%1-%2").arg(r.first).arg(r.last - 1);
    return QStringLiteral("bytes ") + parts.join(QStringLiteral(", "));
}

std::int32_t recovery_writer_c::copy_file(const QString& source, const QString& target,
                                          std::atomic<std::uint64_t>* bytes)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return recover_failed;
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return recover_failed;
    // Each pass reads up to 128 KiB and writes back exactly what was read; a short write fails the
    // copy.
    std::vector<char> buffer(128 * 1024);
    for (;;) {
        const qint64 n = in.read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (n < 0)
            return recover_read_error;
        if (n == 0)
            break;
        if (out.write(buffer.data(), n) != n)
            return recover_write_error;
        // Progress is added after each chunk, so bytes_done() moves within a large file as well as
        // between files.
        if (bytes)
            bytes->fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
    }
    // Success is reported only once the buffered data has been flushed to the file.
    return out.flush() ? recover_written : recover_write_error;
}

std::int32_t recovery_writer_c::write_source(const recovery_item_s& row, const QString& target,
                                             recover_report_s& report)
{
    recovery_base_c& engine = session_.engine();
    // Only a live file on an NTFS session is copied through the file system; deleted files and
    // every other engine go through the engine's own recover_item_reported.
    const bool live_ntfs = session_.kind() == engine_kind::ntfs && !(row.flags & ntfs_flag_deleted);
    if (!live_ntfs)
        return engine.recover_item_reported(row.id, target, report);
    // A file that still exists is copied through the file system, which knows it best;
    // that needs the volume mounted.
    const volume_item_s& volume = session_.volume();
    QString source;
    // An empty root path, or one equal to the device name, is taken to mean the volume has no
    // mount point to copy from.
    if (volume.root_path.isEmpty() || volume.root_path == volume.device_name) {
        report.reason = QStringLiteral("the file still exists on %1, which is not mounted: copy it from there")
                            .arg(volume.volume_path);
        return recover_failed;
    }
    if (engine.get_item_path(row.id, source) != 0)
        return recover_failed;
    return copy_file(source, target, report.bytes);
}

recovery_outcome_s recovery_writer_c::write_one(const recovery_row_s& r, const QString& root, bool keep_folders)
{
    QStringList parts;
    // Without keep_folders dir stays empty, so every file lands directly in the output folder.
    if (keep_folders)
        for (const QString& folder : r.folder.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            parts << safe_name(folder);
    const QString dir = parts.join(QLatin1Char('/'));
    const auto relative = [&](const QString& name) { return dir.isEmpty() ? name : dir + QLatin1Char('/') + name; };
    recovery_outcome_s o;
    const QString wanted = safe_name(r.row.name);
    o.path = relative(wanted);
    // This returns before free_path(), so an overwritten row reserves no name in taken_.
    if (r.row.overwritten && !write_overwritten) {
        // Nothing is written, so the name stays free for a row that is.
        o.result = recover_overwritten;
        o.reason = recover_result_text(o.result);
        return o;
    }
    // Nothing of a file that cannot fit is written.
    if (const QString why = too_large(r.row.size, space_); !why.isEmpty()) {
        o.result = recover_cannot_create;
        o.reason = why;
        return o;
    }
    // Folders are entered and files made without following a link, so nothing lands
    // outside the output folder whatever was planted inside it.
    output_folder_c place(root, dir);
    if (!place.valid()) {
        o.result = recover_cannot_create;
        o.reason = place.error();
        return o;
    }
    QString name = free_path(place, dir, wanted);
    o.path = relative(name);
    // The engines write the temporary file by its path: where the system would refuse that
    // path, the file is not begun.
    const QString prefix = QStringLiteral(".vantrel-part-");
    // This refuses the file when the folder path, the separator, the prefix and four more bytes
    // would reach PATH_MAX.
    if (QFile::encodeName(place.path()).size() + 1 + prefix.size() + 4 >= PATH_MAX) {
        o.result = recover_cannot_create;
        o.reason = target_error_text(ENAMETOOLONG);
        return o;
    }
    // Written under a hidden name first, and named only once it is whole.
    const QString temp = place.create_hidden(prefix);
    if (temp.isEmpty()) {
        o.result = recover_cannot_create;
        o.reason = place.error();
        return o;
    }
    {
        const std::lock_guard<std::mutex> naming(naming_);
        // Published under naming_ so that abandon() knows which hidden file to remove.
        writing_in_ = &place;
        writing_as_ = temp;
    }
    // The destructor clears writing_in_ on every return from here on, before the local place is
    // destroyed, so abandon() never reaches a folder object that is gone.
    struct forget_s {
        recovery_writer_c& writer;
        ~forget_s()
        {
            const std::lock_guard<std::mutex> naming(writer.naming_);
            writer.writing_in_ = nullptr;
        }
    } forget{*this};
    const QString temp_path = place.path() + QLatin1Char('/') + temp;
    recover_report_s report;
    report.bytes = &bytes_done_;
    int write_errno = 0;
    {
        // The session's read lock serialises this read against the batch steps and other engine
        // users, and errno is reset and saved right after the call, before any later call can
        // change it.
        const std::lock_guard<std::mutex> reading(session_.read_lock_);
        errno = 0;
        o.result = write_source(r.row, temp_path, report);
        write_errno = errno;
    }
    o.reason = report.reason;
    // The engines tell only that the file could not be written whole; the system tells
    // why, and a target without room for the file is full whatever the last call said.
    if (o.result == recover_write_error) {
        const target_space_s now = target_space(place.path());
        // The target is reported full when errno says so, or when a fresh free-space reading shows
        // less room than the file's size.
        if (target_full_error(write_errno) || (now.known && now.free < r.row.size))
            o.reason = target_error_text(ENOSPC);
    }
    if (o.written() && r.row.date1 != 0) {
        QFile f(temp_path);
        // Opened in Append mode so the written contents are kept while only the modification time
        // is set; a date1 of 0 means no time is known.
        if (f.open(QIODevice::Append))
            f.setFileTime(QDateTime::fromSecsSinceEpoch(r.row.date1, Qt::UTC), QFileDevice::FileModificationTime);
    }
    if (o.written()) {
        // The name never replaces anything; one taken meanwhile moves the file on to the
        // next free name. Named under the lock that abandon() takes: an abandoned file gets
        // no name.
        const std::lock_guard<std::mutex> naming(naming_);
        int error = 0;
        // rename_new returns EEXIST when the name was taken meanwhile, and free_path() then gives
        // the next number; any other error ends the loop.
        while (!abandoned_ && (error = place.rename_new(temp, name)) == EEXIST) {
            name = free_path(place, dir, wanted);
            o.path = relative(name);
        }
        if (abandoned_) {
            o.result = recover_cannot_create;
            o.reason = QStringLiteral("the program was ended while the file was written");
        } else if (error != 0) {
            o.result = recover_cannot_create;
            o.reason = QStringLiteral("the file cannot be given its name: %1").arg(target_error_text(error));
        }
    }
    if (!o.written()) {
        // Every failure removes the hidden file, so nothing of a failed row stays in the folder.
        place.remove(temp);
        if (o.reason.isEmpty())
            o.reason = recover_result_text(o.result);
        return o;
    }
    // A reason left over from the engine is cleared, since a written file carries none.
    o.reason.clear();
    o.unreadable = std::move(report.unreadable);
    o.in_use = std::move(report.in_use);
    // The size is read back from the named file on disk, not taken from the row.
    o.size = place.size_of(name);
    return o;
}

QList<recovery_outcome_s> recovery_writer_c::write(const QList<recovery_row_s>& rows, const QString& folder,
                                                   bool keep_folders,
                                                   const std::function<void(const recovery_outcome_s&)>& each)
{
    const QString root = QDir(folder).absolutePath();
    QList<recovery_outcome_s> outcomes;
    // fail_all returns the list holding this single outcome and reports it through each, so a
    // refused or unmakeable folder still gives the caller one outcome with a reason.
    const auto fail_all = [&](const QString& reason) {
        recovery_outcome_s o;
        o.result = recover_cannot_create;
        o.reason = reason;
        outcomes.append(o);
        if (each)
            each(o);
        return outcomes;
    };
    if (const QString why = on_volume_allowed ? QString() : refusal(root, session_.volume()); !why.isEmpty())
        return fail_all(why);
    if (!QDir().mkpath(root))
        return fail_all(QStringLiteral("the folder %1 cannot be made").arg(root));
    // Free space and the file-size limit are read once per write, and write_one() checks each row
    // against this reading.
    space_ = target_space(root);
    {
        const std::lock_guard<std::mutex> naming(naming_);
        // abandoned_ is cleared under naming_ so that an abandon() racing with this reset is seen
        // consistently.
        abandoned_ = false;
    }
    taken_.clear();
    files_done_ = 0;
    bytes_done_ = 0;
    stopped_ = false;
    // The session starts no new scan, which would reset the engine, until this ends.
    ++session_.writers_;
    struct done_s {
        std::atomic<int>& writers;
        ~done_s() { --writers; }
    } done{session_.writers_};
    recovery_base_c& engine = session_.engine();
    // One file needs no batch; a batch of its own would also close the volume under another
    // writer's batch.
    const bool batch = rows.size() > 1;
    const auto batch_step = [&](void (recovery_base_c::*step)()) {
        if (!batch)
            return;
        const std::lock_guard<std::mutex> reading(session_.read_lock_);
        (engine.*step)();
    };
    batch_step(&recovery_base_c::begin_batch);
    for (const recovery_row_s& r : rows) {
        // stop_ is checked before each row, so a stop asked just before the write began ends it
        // before the first row.
        if (stop_) {
            stopped_ = true;
            break;
        }
        outcomes.append(write_one(r, root, keep_folders));
        ++files_done_;
        if (each)
            each(outcomes.back());
    }
    batch_step(&recovery_base_c::end_batch);
    // stop_ is cleared here so the next write starts without a pending stop.
    stop_ = false;
    return outcomes;
}
