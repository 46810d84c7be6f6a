#include "disk/partition_repair.h"

#include <QMutexLocker>

#include <algorithm>
#include <cstring>

#include "disk/gpt_table.h"
#include "disk/partition_table.h"
#include "disk/raw_disk.h"
#include "disk/table_backup.h"

partition_repair_c::partition_repair_c(QObject* parent) : QThread(parent) {}

partition_repair_c::~partition_repair_c()
{
    request_stop();
    wait();
}

void partition_repair_c::set_drive(const drive_item_s& drive)
{
    end_running_search();
    drive_ = drive;
}

void partition_repair_c::end_running_search()
{
    if (isRunning()) {
        request_stop();
        wait();
    }
}

std::optional<drive_item_s> partition_repair_c::drive() const
{
    return drive_;
}

QList<partition_item_s> partition_repair_c::found_partitions() const
{
    QMutexLocker g(&lock_);
    return found_;
}

qsizetype partition_repair_c::found_count() const
{
    QMutexLocker g(&lock_);
    return found_.size();
}

partition_item_s partition_repair_c::found_at(qsizetype i) const
{
    QMutexLocker g(&lock_);
    return i >= 0 && i < found_.size() ? found_[i] : partition_item_s{};
}

QList<bad_range_s> partition_repair_c::bad_ranges() const
{
    QMutexLocker g(&lock_);
    return bad_;
}

void partition_repair_c::start_search()
{
    end_running_search();
    {
        QMutexLocker g(&lock_);
        found_.clear();
        bad_.clear();
    }
    progress_ = 0.0;
    stopped_ = false;
    emit found_cleared();
    stop_requested_ = false;
    ++started_;
    start(QThread::InheritPriority);
}

void partition_repair_c::start_search(const drive_item_s& drive)
{
    set_drive(drive);
    start_search();
}

void partition_repair_c::run()
{
    const std::uint64_t number = started_.load();
    {
        QMutexLocker g(&lock_);
        found_.clear();
    }
    progress_ = 0.0;
    result_ = drive_ ? scan_drive(*drive_) : -1;
    ended_ = number;
}

table_plan_s partition_repair_c::refuse(repair_refusal_e why, const QString& reason)
{
    last_plan_ = table_plan_s{};
    last_plan_.refusal = why;
    last_plan_.reason = reason;
    last_refusal_ = why;
    last_error_ = reason + QStringLiteral("; nothing written");
    return last_plan_;
}

table_plan_s partition_repair_c::plan_on(raw_disk& disk, std::span<std::uint8_t, 512> sector0)
{
    alignas(4096) std::uint8_t sector1[512] = {};
    if (!disk.seek(0) || disk.read(sector0.data(), 512) != 512)
        return refuse(repair_refusal_e::no_drive, QStringLiteral("cannot read sector 0 of %1").arg(drive_->path));
    // A drive of one sector has no sector 1; zeros hold no GPT header.
    if (!disk.seek(512) || disk.read(sector1, 512) != 512)
        std::memset(sector1, 0, sizeof sector1);

    const std::uint64_t device_bytes = disk.device_size();
    const auto sector_bytes = static_cast<std::uint32_t>(drive_sector_bytes(*drive_));
    const std::uint64_t drive_sectors = (device_bytes ? device_bytes : drive_->size) / sector_bytes;
    // A search cut short where a whole one is needed plans nothing: the old table as it is.
    const bool cut_short = whole_search_required_ && stopped_.load();
    // The extended partition's boot records are read in the drive's own sectors, as its
    // table counts them.
    const std::uint64_t per_sector = drive_sector_bytes(*drive_) / 512;
    const plan_disk_s access{[&disk, per_sector](std::uint64_t sector, std::span<std::uint8_t, 512> out) {
                                 return sector <= static_cast<std::uint64_t>(INT64_MAX) / 4096 &&
                                        read_sector(disk, sector * per_sector, out);
                             },
                             *drive_->geometry};
    const QList<partition_item_s> candidates =
        cut_short ? QList<partition_item_s>{} : table_candidates(found_partitions());
    const gpt_disk_s gpt = read_gpt(disk, sector_bytes, drive_sectors);
    if (gpt.is_gpt) {
        last_plan_ = plan_gpt_table(gpt, candidates, drive_sectors, sector_bytes);
    } else {
        last_plan_ = plan_partition_table(sector0, std::span<const std::uint8_t, 512>(sector1), candidates,
                                          drive_sectors, &access);
        // A disk without any table whose partitions reach past sector 2^32 gets a GPT instead:
        // a master boot record cannot describe them, or (ending there) not for every system.
        const bool past_mbr = std::any_of(candidates.begin(), candidates.end(),
                                          [](const partition_item_s& p) { return p.end_sector > mbr_sector_limit; });
        const bool writable =
            last_plan_.refusal == repair_refusal_e::none || last_plan_.refusal == repair_refusal_e::beyond_mbr;
        if (last_plan_.old_entries.isEmpty() && writable && past_mbr)
            last_plan_ = plan_gpt_table(gpt, candidates, drive_sectors, sector_bytes);
    }
    if (cut_short) {
        last_plan_.refusal = repair_refusal_e::search_stopped;
        last_plan_.reason = QStringLiteral("the search was stopped");
    }
    last_refusal_ = last_plan_.refusal;
    if (last_plan_.refusal != repair_refusal_e::none)
        last_error_ = last_plan_.reason + QStringLiteral("; nothing written");
    return last_plan_;
}

table_plan_s partition_repair_c::plan_repair()
{
    last_error_.clear();
    last_refusal_ = repair_refusal_e::none;
    if (!drive_ || !drive_->geometry)
        return refuse(repair_refusal_e::no_drive, QStringLiteral("no drive was searched"));
    if (isRunning())
        return refuse(repair_refusal_e::search_running, QStringLiteral("a search is running"));
    raw_disk disk;
    if (!disk.open(drive_->path, device_access::read, &last_error_))
        return refuse(repair_refusal_e::no_drive, last_error_);
    alignas(4096) std::uint8_t sector0[512] = {};
    return plan_on(disk, sector0);
}

int partition_repair_c::write_partition_table()
{
    last_backup_.clear();
    last_backup_data_ = {};
    last_warning_.clear();
    // Plan first on a read-only open, so that a refused repair never opens the drive for
    // writing.
    if (plan_repair().refusal != repair_refusal_e::none)
        return -1;

    raw_disk disk;
    if (!disk.open(drive_->path, device_access::read_write, &last_error_))
        return -1;

    alignas(4096) std::uint8_t old_sector[512] = {};
    const table_plan_s plan = plan_on(disk, old_sector);
    if (plan.refusal != repair_refusal_e::none)
        return -1;

    // Every range to be written is read as it is now and saved before anything is written.
    table_backup_s layout;
    layout.sector_bytes = static_cast<std::uint32_t>(drive_sector_bytes(*drive_));
    layout.drive_sectors = (disk.device_size() ? disk.device_size() : drive_->size) / layout.sector_bytes;
    if (plan.kind == table_kind_e::gpt) {
        for (const sector_span_s& span : plan.written)
            layout.ranges.append(
                {span.first_sector, QByteArray(static_cast<qsizetype>(span.sector_count * layout.sector_bytes), '\0')});
    } else {
        // The boot records first, the last of the chain first, and sector 0 last: until sector 0
        // is written the old table stands, and each link is written after what it leads to.
        for (qsizetype i = plan.ebrs.size() - 1; i >= 0; --i)
            if (plan.ebrs[i].changes())
                layout.ranges.append({plan.ebrs[i].sector, QByteArray(layout.sector_bytes, '\0')});
        layout.ranges.append({0, QByteArray(layout.sector_bytes, '\0')});
    }
    const std::optional<table_backup_s> before = read_current_ranges(disk, layout, &last_error_);
    if (!before)
        return -1;
    last_backup_data_ = *before;
    if (!backup_in_memory_) {
        last_backup_ = save_table_backup(backup_folder_, drive_->path, *before, &last_error_);
        if (last_backup_.isEmpty())
            return -1;
    }

    table_backup_s writes = *before;
    if (plan.kind == table_kind_e::gpt) {
        writes.ranges = build_gpt_sectors(plan, before->ranges[0].bytes, layout.drive_sectors, layout.sector_bytes);
    } else {
        const std::array<std::uint8_t, 512> mbr = build_master_boot_record(
            std::span<const std::uint8_t, 512>(old_sector), plan.new_entries, *drive_->geometry);
        for (sector_range_s& r : writes.ranges) {
            if (r.first_sector == 0) {
                std::memcpy(r.bytes.data(), mbr.data(), mbr.size());
                continue;
            }
            for (const ebr_plan_s& e : plan.ebrs)
                if (e.sector == r.first_sector)
                    std::memcpy(r.bytes.data(), e.bytes.data(), e.bytes.size());
        }
    }
    if (!write_ranges_and_verify(disk, writes, &last_error_)) {
        last_error_ +=
            backup_in_memory_
                ? QStringLiteral(" on %1").arg(drive_->path)
                : QStringLiteral(" on %1; the sectors as they were are saved in %2").arg(drive_->path, last_backup_);
        return -1;
    }

    // The system goes on using the table it read at start-up until it is told to read it
    // again; a disk whose partitions are in use refuses, and the user is told so.
    QString why;
    if (!disk.reread_partition_table(&why))
        last_warning_ = QStringLiteral(
                            "the system still sees the old partition table of %1 (%2); it will read the "
                            "new one when the disk is attached again or the computer restarts")
                            .arg(drive_->path, why);
    return 0;
}
