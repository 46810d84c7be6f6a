#include "recovery/exfat/exfat_recovery.h"

#include <QFile>

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "recovery/diagnostics.h"
#include "recovery/record_links.h"
#include "volumes/volume_device.h"

namespace {

// Bytes read or written at a time while a file is recovered.
constexpr std::uint64_t copy_bytes = 1 << 20;

exfat_entry_s entry_of(const exfat_set_s& set, std::uint64_t key, std::uint64_t parent, bool deleted)
{
    exfat_entry_s e;
    e.key = key;
    e.parent = parent;
    e.name = QString::fromStdU16String(set.name);
    e.folder = set.folder();
    e.deleted = deleted;
    e.attributes = set.attributes;
    e.created = set.created;
    e.modified = set.modified;
    e.accessed = set.accessed;
    e.first_cluster = set.first_cluster;
    e.no_fat_chain = set.no_fat_chain;
    e.size = set.data_length;
    e.valid_length = set.valid_length;
    return e;
}

std::uint64_t clusters_of(std::uint64_t bytes, std::uint32_t cluster_bytes)
{
    return bytes / cluster_bytes + (bytes % cluster_bytes != 0);
}

}  // namespace

exfat_recovery_c::~exfat_recovery_c()
{
    set_stop(stop_discard);
    wait();
}

void exfat_recovery_c::reset()
{
    reset_state();
    entry_table.clear();
    const std::lock_guard<std::mutex> g(fs_lock_);
    fs_.reset();
}

void exfat_recovery_c::run()
{
    reset();
    QString why;
    std::unique_ptr<exfat_volume_c> fs = exfat_volume_c::open(open_volume(volume_, &why), &why);
    if (!fs) {
        failure_ = QStringLiteral("the exFAT file system on %1 cannot be read: %2").arg(volume_.volume_path, why);
        diagnostic("%s\n", failure_.toLocal8Bit().constData());
        return;
    }
    {
        const std::lock_guard<std::mutex> g(fs_lock_);
        fs_ = std::move(fs);
    }
    exfat_entry_s root;
    root.folder = true;
    entry_table[0] = root;
    walk();
    mark_reused_clusters();
    link_children();
    mark_content();
}

// Folders are walked from a list rather than by recursion, so that folders nested very
// deeply cannot exhaust the thread's stack, and each first cluster is walked once, so that
// folders naming each other (or a deleted folder whose cluster a live one took) end.
void exfat_recovery_c::walk()
{
    const std::lock_guard<std::mutex> g(fs_lock_);
    exfat_volume_c& fs = *fs_;
    const std::uint32_t cluster_bytes = fs.boot().cluster_bytes;
    struct pending_s {
        std::uint64_t key;
        std::vector<exfat_run_s> runs;
        bool deleted;
    };
    std::vector<pending_s> pending;
    pending.push_back(
        {0, fs.layout(fs.boot().root_cluster, exfat_volume_c::max_folder_bytes, false, false).runs, false});
    std::unordered_set<std::uint64_t> walked{fs.boot().root_cluster};
    std::uint64_t done = 0;
    while (!pending.empty()) {
        if (!may_go_on())
            return;
        const pending_s folder = std::move(pending.back());
        pending.pop_back();
        // A deleted folder's clusters that are in use again hold something else now.
        const exfat_volume_c::folder_bytes_s bytes =
            fs.read_folder(folder.runs, exfat_volume_c::max_folder_bytes, folder.deleted);
        const std::span<const std::uint8_t> all(bytes.bytes);
        const auto usable = [&](std::size_t slot) { return bytes.usable[slot * exfat_entry_bytes / cluster_bytes]; };
        const std::size_t entries = all.size() / exfat_entry_bytes;
        for (std::size_t i = 0; i < entries;) {
            if (!usable(i)) {
                ++i;
                continue;
            }
            const std::uint8_t type = all[i * exfat_entry_bytes];
            if (type == exfat_type_end)
                break;
            if ((type | exfat_in_use) != exfat_type_file) {
                ++i;
                continue;
            }
            ++read_count_;
            const std::optional<exfat_set_s> set = parse_exfat_entry_set(all.subspan(i * exfat_entry_bytes));
            bool whole = set.has_value();
            for (std::size_t k = 1; whole && k < set->entries; ++k)
                whole = usable(i + k);
            if (!whole) {
                ++i;
                continue;
            }
            const std::size_t at = i * exfat_entry_bytes;
            const std::uint64_t key = fs.cluster_offset(bytes.clusters[at / cluster_bytes]) + at % cluster_bytes;
            i += set->entries;
            const bool deleted = folder.deleted || set->deleted;
            if (!set->folder() && !deleted)
                continue;
            entry_table[key] = entry_of(*set, key, folder.key, deleted);
            if (deleted)
                ++found_count_;
            if (set->folder() && fs.valid_cluster(set->first_cluster) && walked.insert(set->first_cluster).second)
                pending.push_back(
                    {key, fs.layout(set->first_cluster, set->data_length, set->no_fat_chain, deleted).runs, deleted});
        }
        ++done;
        progress_ = std::min(0.99, static_cast<double>(done) / static_cast<double>(done + pending.size()));
    }
}

// A deleted file's first cluster that the bitmap marks in use again was given to a file or
// folder written since: reading from it would bring back that file's bytes under the
// deleted name, so the file is marked overwritten. Of any other deleted file, the clusters
// it would be read from that are in use again are counted, since they become zeros.
void exfat_recovery_c::mark_reused_clusters()
{
    const std::lock_guard<std::mutex> g(fs_lock_);
    exfat_volume_c& fs = *fs_;
    const std::uint32_t cluster_bytes = fs.boot().cluster_bytes;
    for (auto& [key, e] : entry_table) {
        if (e.folder || !e.deleted || key == 0)
            continue;
        if (!may_go_on())
            return;
        e.clusters = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(clusters_of(e.size, cluster_bytes), fs.boot().cluster_count));
        if (e.valid_length == 0)
            continue;
        if (fs.in_use(e.first_cluster)) {
            e.overwritten = 1;
            continue;
        }
        std::uint64_t left = clusters_of(e.valid_length, cluster_bytes);
        std::uint64_t in_use = 0;
        for (const exfat_run_s& run : fs.layout(e.first_cluster, e.size, e.no_fat_chain, true).runs) {
            // Clusters past the heap are in no one's use; reading them decides.
            const std::uint64_t last = std::min(run.first + run.count, std::uint64_t{fs.boot().cluster_count} + 2);
            for (std::uint64_t c = run.first; c < last && left > 0; ++c, --left)
                in_use += fs.in_use(c) ? 1 : 0;
            if (left == 0)
                break;
        }
        e.in_use_clusters = static_cast<std::uint32_t>(in_use);
    }
}

void exfat_recovery_c::link_children()
{
    link_records(
        entry_table, [](const exfat_entry_s& e) { return e.parent; },
        [](const exfat_entry_s& e) { return e.key == 0; });
}

void exfat_recovery_c::mark_content()
{
    mark_records(
        entry_table, [](const exfat_entry_s& e) { return e.parent; },
        [](const exfat_entry_s& e) { return !e.folder && e.key != 0; });
}

std::int32_t exfat_recovery_c::recover_item(std::uint64_t id, QString path)
{
    recover_report_s report;
    return recover_item_reported(id, path, report);
}

std::int32_t exfat_recovery_c::recover_item_reported(std::uint64_t id, const QString& path, recover_report_s& report)
{
    const auto it = entry_table.find(id);
    if (it == entry_table.end() || it->second.folder || id == 0)
        return recover_failed;
    const exfat_entry_s& e = it->second;
    const std::lock_guard<std::mutex> g(fs_lock_);
    if (!fs_)
        return recover_failed;
    exfat_volume_c& fs = *fs_;
    const std::uint32_t cluster_bytes = fs.boot().cluster_bytes;
    const std::uint32_t sector_bytes = fs.boot().sector_bytes;
    // Whatever the result, nothing from before is left under the target's name.
    QFile::remove(path);
    if (e.valid_length > 0 && !fs.valid_cluster(e.first_cluster)) {
        report.reason = QStringLiteral("its first cluster (%1) is not one of the volume's").arg(e.first_cluster);
        return recover_no_data;
    }
    // A size beyond what the heap holds comes from a damaged entry, not from a file.
    if (clusters_of(e.size, cluster_bytes) > fs.boot().cluster_count) {
        report.reason = QStringLiteral("its size (%1 bytes) is more than the volume's clusters hold").arg(e.size);
        return recover_read_error;
    }
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return recover_failed;
    const bool zero_in_use = !e.overwritten;
    const exfat_volume_c::layout_s layout = fs.layout(e.first_cluster, e.size, e.no_fat_chain, true);
    std::vector<char> buf(static_cast<std::size_t>(std::max<std::uint64_t>(copy_bytes, cluster_bytes)));
    std::uint64_t done = 0;  // bytes of the file written
    std::int32_t result = recover_written;
    const auto put = [&](const char* data, std::uint64_t n) {
        if (out.write(data, static_cast<qint64>(n)) != static_cast<qint64>(n))
            return false;
        report.count(n);
        return true;
    };
    const auto past_end = [&] {
        result = recover_truncated;
        report.reason =
            QStringLiteral("the file runs past the end of the volume (at byte %1 of its %2)").arg(done).arg(e.size);
    };
    for (const exfat_run_s& run : layout.runs) {
        for (std::uint64_t k = 0; k < run.count && done < e.valid_length && result == recover_written;) {
            const std::uint64_t c = run.first + k;
            if (!fs.valid_cluster(c)) {
                past_end();
                break;
            }
            // A stretch of clusters of the run that are all in use, or all not, up to the
            // buffer's size and the valid length.
            const bool zeros = zero_in_use && fs.in_use(c);
            std::uint64_t n = 1;
            while (k + n < run.count && (n + 1) * cluster_bytes <= buf.size() && fs.valid_cluster(c + n) &&
                   (zero_in_use && fs.in_use(c + n)) == zeros && done + n * cluster_bytes < e.valid_length)
                ++n;
            const std::uint64_t bytes = std::min<std::uint64_t>(n * cluster_bytes, e.valid_length - done);
            if (zeros) {
                std::fill(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(bytes), 0);
                report.add_in_use(done, done + bytes);
            } else {
                const std::uint64_t off = fs.cluster_offset(c);
                const std::int64_t got = fs.read(off, buf.data(), bytes);
                if (got >= 0 && static_cast<std::uint64_t>(got) < bytes) {
                    done += static_cast<std::uint64_t>(got);
                    past_end();
                    break;
                }
                if (got < 0) {
                    // The sectors are tried one by one: those that fail become zeros.
                    for (std::uint64_t s = 0; s < bytes; s += sector_bytes) {
                        const std::uint64_t piece = std::min<std::uint64_t>(sector_bytes, bytes - s);
                        const std::int64_t r = fs.read(off + s, buf.data() + s, piece);
                        if (r < 0) {
                            std::fill(buf.begin() + static_cast<std::ptrdiff_t>(s),
                                      buf.begin() + static_cast<std::ptrdiff_t>(s + piece), 0);
                            report.add_unreadable(done + s, done + s + piece);
                        } else if (static_cast<std::uint64_t>(r) < piece) {
                            done += s + static_cast<std::uint64_t>(r);
                            past_end();
                            break;
                        }
                    }
                    if (result != recover_written)
                        break;
                }
            }
            if (!put(buf.data(), bytes)) {
                result = recover_write_error;
                break;
            }
            done += bytes;
            k += n;
        }
        if (done >= e.valid_length || result != recover_written)
            break;
    }
    if (result == recover_written && done < e.valid_length)
        past_end();
    // The bytes after the valid length read as zeros; the file is made that long without
    // writing them, so that a large file's unwritten tail takes no room.
    if (result == recover_written && e.size > done) {
        if (!out.resize(static_cast<qint64>(e.size)))
            result = recover_write_error;
        else
            report.count(e.size - done);
    }
    return finish_recovered_file(out, result, report);
}

std::int32_t exfat_recovery_c::get_item_path(std::uint64_t id, QString& out)
{
    return record_path(
        entry_table, id, [](const exfat_entry_s& e) { return e.parent; },
        [](std::uint64_t parent) { return parent == 0; }, [](const exfat_entry_s& e) { return e.name; },
        volume_.root_path, out);
}
