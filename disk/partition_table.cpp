/*
 * Builds and describes master-boot-record repair plans from raw sector bytes. plan_partition_table
 * reads the four entries of sector 0 and refuses when nothing was found or the disk shows GPT
 * signs. It then drops unusable or colliding old entries, adding the first extended partition's
 * logical entries before the collision check. held_back decides for each found partition whether
 * it is written, replaces an old entry or is held back, and keep_or_replace_old_entries merges the
 * result. The merged table is sorted by start, checked against the 32-bit and four-entry limits,
 * and given its active flag and written sectors. build_master_boot_record turns a plan into sector
 * 0 through chs_address and build_partition_entry, and describe_table_plan renders both tables
 * side by side.
 */
#include "disk/partition_table.h"

#include <QStringList>

#include <algorithm>
#include <cstring>

#include "disk/boot_program.h"
#include "disk/ebr_chain.h"
#include "disk/byte_view.h"
#include "disk/le.h"

// Splits the sector into track and head by the geometry. With 255 heads and 63 sectors per track,
// sector 2048 gives track 32, head 32, cylinder 0 and sector 2048 % 63 + 1 = 33, so the bytes are
// {32, 33, 0}.
std::array<std::uint8_t, 3> chs_address(std::uint64_t sector, const disk_geometry_s& geometry)
{
    // The sector number is taken as a signed 32-bit value and divided with truncation toward
    // zero, as the table's 32-bit fields are.
    const std::int64_t s = static_cast<std::int32_t>(static_cast<std::uint32_t>(sector));
    const std::int64_t heads = geometry.tracks_per_cylinder;
    const std::int64_t per_track = geometry.sectors_per_track;
    // A zero geometry field would divide by zero below, so such a geometry yields an all-zero
    // address.
    if (heads == 0 || per_track == 0)
        return {0, 0, 0};
    const std::int64_t track = s / per_track;
    const std::int64_t head = track % heads;
    const std::int64_t cylinder = track / heads;
    const std::int64_t sec = s % per_track + 1;
    // (cylinder >> 2) & 0xC0 moves cylinder bits 8 and 9 into the top two bits of the sector byte.
    // Cylinder 1023 gives 0xC0 there and 0xFF in the third byte.
    return {static_cast<std::uint8_t>(head), static_cast<std::uint8_t>(sec | ((cylinder >> 2) & 0xC0)),
            static_cast<std::uint8_t>(cylinder)};
}

// Fills the standard 16-byte layout: status at 0, start CHS at 1-3, type at 4, end CHS at 5-7,
// first sector at 8 and sector count at 12, both little-endian.
void build_partition_entry(std::span<std::uint8_t, MBR_EntrySize> entry, const partition_item_s& partition,
                           const disk_geometry_s& geometry, bool first)
{
    // When not first, byte 0 is left untouched, so the caller's status byte survives.
    if (first)
        entry[0] = 0x80;
    const auto start = chs_address(partition.start_sector, geometry);
    const auto end = chs_address(partition.end_sector, geometry);
    std::copy(start.begin(), start.end(), entry.begin() + 1);
    entry[4] = static_cast<std::uint8_t>(partition.type);
    std::copy(end.begin(), end.end(), entry.begin() + 5);
    const auto lo_start = static_cast<std::uint32_t>(partition.start_sector);
    const auto lo_end = static_cast<std::uint32_t>(partition.end_sector);
    put_le32(entry, 8, lo_start);
    // The count is inclusive and taken in 32-bit arithmetic: start 2048 and end 4095 give 2048
    // sectors.
    put_le32(entry, 12, lo_end - lo_start + 1);
}

QString partition_type_name(std::uint8_t type)
{
    switch (type) {
    case 0x01:
        return QStringLiteral("FAT12");
    case 0x04:
    case 0x06:
    case 0x0E:
        return QStringLiteral("FAT16");
    case 0x05:
    case 0x0F:
    case 0x85:
        return QStringLiteral("extended");
    case 0x07:
        return QStringLiteral("NTFS/exFAT");
    case 0x0B:
    case 0x0C:
        return QStringLiteral("FAT32");
    case 0x27:
        return QStringLiteral("recovery");
    case 0x82:
        return QStringLiteral("Linux swap");
    case 0x83:
        return QStringLiteral("Linux");
    case 0x8E:
        return QStringLiteral("Linux LVM");
    case 0xA5:
        return QStringLiteral("FreeBSD");
    case 0xAF:
        return QStringLiteral("HFS+");
    case 0xEE:
        return QStringLiteral("GPT protective");
    case 0xEF:
        return QStringLiteral("EFI system");
    case 0xFD:
        return QStringLiteral("Linux RAID");
    default:
        // Unknown bytes are shown as two upper-case hex digits, so 0x0A becomes "type 0x0A" rather
        // than "type 0xA".
        return QStringLiteral("type 0x%1").arg(QString::number(type, 16).toUpper().rightJustified(2, u'0'));
    }
}

bool is_extended_type(std::uint8_t type)
{
    // These are the same three bytes that partition_type_name names "extended".
    return type == 0x05 || type == 0x0F || type == 0x85;
}

namespace {

// GPT header fields.
constexpr std::size_t GPT_HeaderSize = 12;
constexpr std::size_t GPT_HeaderCrc = 16;
constexpr std::size_t GPT_MinHeaderSize = 92;

constexpr std::uint8_t status_active = 0x80;
constexpr std::uint8_t type_gpt_protective = 0xEE;

// Both ranges are inclusive, so [10, 20] and [20, 30] overlap by one sector.
bool overlaps(std::uint64_t a_start, std::uint64_t a_end, std::uint64_t b_start, std::uint64_t b_end)
{
    return a_start <= b_end && b_start <= a_end;
}

QString sectors_text(std::uint64_t start, std::uint64_t end)
{
    return QStringLiteral("%1-%2").arg(start).arg(end);
}

// A found partition whose end lies before its start is treated as one sector long, which keeps the
// overlap tests and the count below from running backwards.
std::uint64_t found_end(const partition_item_s& f)
{
    return std::max(f.end_sector, f.start_sector);
}

}  // namespace

bool is_gpt_disk(std::span<const std::uint8_t, 512> sector0, std::span<const std::uint8_t, 512> sector1)
{
    // The protective-entry test is done only when sector 0 carries the 0x55 0xAA signature, so an
    // unsigned sector 0 never counts as GPT through its entry bytes.
    if (sector0[MBR_Signature] == 0x55 && sector0[MBR_Signature + 1] == 0xAA) {
        for (std::size_t e = 0; e < MBR_Entries; ++e)
            if (sector0[MBR_PartitionTable + e * MBR_EntrySize + 4] == type_gpt_protective)
                return true;
    }
    if (std::memcmp(sector1.data(), "EFI PART", 8) != 0)
        return false;
    // The header's CRC-32 covers its own size with the CRC field taken as zero.
    const std::uint32_t size = le32(sector1, GPT_HeaderSize);
    // The size must cover the fixed fields and fit in one sector, so the CRC never reads past the
    // copied 512 bytes.
    if (size < GPT_MinHeaderSize || size > sector1.size())
        return false;
    // sector1 is read-only, so the CRC field is zeroed in a copy before the checksum is taken.
    std::array<std::uint8_t, 512> header{};
    std::copy(sector1.begin(), sector1.end(), header.begin());
    put_le32(header, GPT_HeaderCrc, 0);
    const auto crc = crc32_of(std::span<const std::uint8_t>(header).first(size));
    return crc == le32(sector1, GPT_HeaderCrc);
}

bool holds_boot_code(std::span<const std::uint8_t, 512> sector0)
{
    // Only bytes before the disk signature count as code; the signature and the table itself do
    // not.
    return std::any_of(sector0.begin(), sector0.begin() + MBR_DiskSignature, [](std::uint8_t b) { return b != 0; });
}

void drop_colliding_entries(QList<table_entry_s>& old_entries, int extended_slot)
{
    // An extended entry and a logical entry inside it are exempt from the collision test in either
    // order.
    const auto holds = [&](const table_entry_s& outer, const table_entry_s& inner) {
        return outer.slot == extended_slot && inner.logical();
    };
    // Every collision is recorded before any entry is marked, so both members of an overlapping
    // pair are dropped. Old entries 1 [2048, 10000] and 2 [8000, 20000] end as "overlaps old entry
    // 2" and "overlaps old entry 1".
    QList<int> colliding;  // slot of the entry each usable one collides with, or 0
    for (const table_entry_s& o : old_entries) {
        int with = 0;
        for (const table_entry_s& other : old_entries) {
            if (&other != &o && o.fate != entry_fate_e::dropped && other.fate != entry_fate_e::dropped &&
                !holds(o, other) && !holds(other, o) &&
                overlaps(o.start_sector, o.end_sector(), other.start_sector, other.end_sector()))
                with = other.slot;
        }
        colliding.append(with);
    }
    for (qsizetype k = 0; k < old_entries.size(); ++k) {
        if (colliding[k] != 0) {
            old_entries[k].fate = entry_fate_e::dropped;
            old_entries[k].note = QStringLiteral("overlaps old entry %1").arg(colliding[k]);
        }
    }
}

// Only live old entries that overlap the found range take part. Old entry 1 at [2048, 1000000]
// holds back a found partition at [4096, 8191] as inside_kept, but reports one starting at 2048
// through same_start without holding it back.
bool held_back(table_plan_s& plan, const partition_item_s& f, const table_entry_s** same_start)
{
    const table_entry_s* holder = nullptr;
    const table_entry_s* blocker = nullptr;
    *same_start = nullptr;
    for (const table_entry_s& o : plan.old_entries) {
        if (o.fate == entry_fate_e::dropped || !overlaps(o.start_sector, o.end_sector(), f.start_sector, found_end(f)))
            continue;
        // A same start takes precedence over the inside and overlap tests for that entry; when
        // several entries share the start, the last one in list order is reported.
        if (f.start_sector == o.start_sector)
            *same_start = &o;
        else if (f.start_sector > o.start_sector && found_end(f) <= o.end_sector()) {
            // Inside the extended partition whose chain was read, a found partition becomes
            // a logical one of it.
            if (o.slot != plan.extended_slot)
                holder = &o;
        } else if (!blocker)
            blocker = &o;
    }
    // When both kinds of entry stand in the way, the partition is reported only in inside_kept.
    if (holder)
        plan.inside_kept.append(f);
    else if (blocker)
        plan.overlapping_kept.append({f, blocker->slot});
    return holder || blocker;
}

void keep_or_replace_old_entries(table_plan_s& plan, const QList<table_entry_s>& written)
{
    for (table_entry_s& o : plan.old_entries) {
        if (o.fate == entry_fate_e::dropped)
            continue;
        for (const table_entry_s& n : written) {
            // Found entries without a same-start entry carry slot 0, which no entry read from
            // sector 0 has, so only same-start replacements match here.
            if (n.slot == o.slot) {
                o.fate = entry_fate_e::replaced;
                o.note = QStringLiteral("replaced by the found %1 partition").arg(n.file_system);
            }
        }
        // Kept entries are appended in old-table order; the caller sorts them together with the
        // found ones afterwards.
        if (o.fate == entry_fate_e::kept)
            plan.new_entries.append(o);
    }
}

table_plan_s plan_partition_table(std::span<const std::uint8_t, 512> sector0,
                                  std::span<const std::uint8_t, 512> sector1, const QList<partition_item_s>& found,
                                  std::uint64_t drive_sectors, const plan_disk_s* disk)
{
    table_plan_s plan;
    // The boot-code decision is made before any refusal, so a refused plan still reports it.
    plan.boot_code = holds_boot_code(sector0) ? boot_code_e::kept : boot_code_e::written;
    for (std::size_t e = 0; e < MBR_Entries; ++e) {
        const std::span<const std::uint8_t> raw =
            sector0.subspan(MBR_PartitionTable + e * MBR_EntrySize, MBR_EntrySize);
        // A type byte of 0 marks an empty slot, so old_entries holds only the used slots, numbered
        // 1-4 by position.
        if (raw[4] == 0)
            continue;
        table_entry_s o;
        o.slot = static_cast<int>(e) + 1;
        o.status = raw[0];
        o.type = raw[4];
        o.start_sector = le32(raw, 8);
        o.sector_count = le32(raw, 12);
        o.file_system = partition_type_name(o.type);
        std::copy(raw.begin(), raw.end(), o.bytes.begin());
        plan.old_entries.append(o);
    }

    // The old entries are already read at this point, so a refused plan still describes the old
    // table.
    if (found.isEmpty()) {
        plan.refusal = repair_refusal_e::nothing_found;
        plan.reason = QStringLiteral("no partition was found");
        return plan;
    }
    if (is_gpt_disk(sector0, sector1)) {
        plan.refusal = repair_refusal_e::gpt_disk;
        plan.reason = QStringLiteral("the disk shows GPT signs but no usable GPT header to rebuild it from");
        return plan;
    }

    // Old entries that describe nothing usable, or that collide with each other, are not
    // written again: the old table itself is inconsistent there, and its backup keeps them.
    for (table_entry_s& o : plan.old_entries) {
        if (o.sector_count == 0) {
            o.fate = entry_fate_e::dropped;
            o.note = QStringLiteral("has no sectors");
        } else if (o.start_sector == 0 || o.start_sector + o.sector_count > drive_sectors) {
            o.fate = entry_fate_e::dropped;
            o.note = QStringLiteral("lies outside the drive");
        }
    }
    // The first usable extended partition's logical partitions belong to the old table. It
    // holds them rather than being a partition: they do not collide with it.
    for (qsizetype k = 0; disk && k < plan.old_entries.size(); ++k) {
        table_entry_s& o = plan.old_entries[k];
        if (o.fate == entry_fate_e::dropped || !is_extended_type(o.type))
            continue;
        bool readable = false;
        const QList<table_entry_s> logicals = read_logical_entries(o, *disk, drive_sectors, &readable, &o.note);
        if (readable)
            plan.extended_slot = o.slot;
        // The logical entries are appended even from an unreadable chain, so the collision check
        // and held_back see whatever could be read.
        plan.old_entries.append(logicals);
        break;
    }
    drop_colliding_entries(plan.old_entries, plan.extended_slot);

    // A found partition is written unless a live entry stands in its way: one it lies wholly
    // inside (its content: a logical partition of an extended one, or an image inside a live
    // file system), or one it overlaps without starting where it starts (the found boot
    // sector is a leftover, or the entry describes the disk better than it). A live entry
    // may hold a partition in use, so it is only given up for a found partition that starts
    // exactly where it starts.
    QList<table_entry_s> written;
    for (const partition_item_s& f : found) {
        const table_entry_s* same_start = nullptr;
        if (held_back(plan, f, &same_start))
            continue;
        table_entry_s n;
        n.type = static_cast<std::uint8_t>(f.type);
        n.start_sector = f.start_sector;
        // A count that reaches the last possible sector saturates instead of wrapping to 0.
        n.sector_count = std::max(found_end(f) - f.start_sector, found_end(f) - f.start_sector + 1);
        n.file_system = f.file_system;
        n.fate = entry_fate_e::found;
        n.found_note = f.note;
        // Taking the old slot lets keep_or_replace_old_entries mark that old entry as replaced.
        // Only the active bit is kept from its status.
        if (same_start) {
            n.fate = entry_fate_e::replaced;
            n.slot = same_start->slot;
            n.status = same_start->status & status_active;
            n.note = QStringLiteral("replaces old entry %1").arg(same_start->slot);
        }
        written.append(n);
    }
    keep_or_replace_old_entries(plan, written);
    // Found entries follow the kept ones, and the stable sort keeps that order for entries with
    // equal starts.
    plan.new_entries.append(written);
    std::stable_sort(plan.new_entries.begin(), plan.new_entries.end(),
                     [](const table_entry_s& a, const table_entry_s& b) { return a.start_sector < b.start_sector; });
    // When logical partitions are needed but cannot be planned, the plan returns here without the
    // limit checks and without an active flag or written sectors.
    if (disk && needs_logical_partitions(plan) && !plan_logical_partitions(plan, *disk))
        return plan;

    for (const table_entry_s& n : plan.new_entries) {
        // Kept entries are exempt because their own bytes are copied unchanged, so only newly
        // built entries must fit the 32-bit fields.
        if (n.fate != entry_fate_e::kept && (n.start_sector > mbr_sector_limit || n.sector_count > mbr_sector_limit)) {
            plan.refusal = repair_refusal_e::beyond_mbr;
            plan.reason = QStringLiteral(
                              "the %1 partition at sectors %2 lies beyond what a master boot record can "
                              "describe (sector numbers and lengths below 2^32)")
                              .arg(n.file_system, sectors_text(n.start_sector, n.end_sector()));
            return plan;
        }
    }
    // Only entries of sector 0 are counted; logical ones live in extended boot records.
    if (std::count_if(plan.new_entries.begin(), plan.new_entries.end(),
                      [](const table_entry_s& n) { return !n.logical(); }) > static_cast<qsizetype>(MBR_Entries)) {
        const auto kept = std::count_if(plan.new_entries.begin(), plan.new_entries.end(),
                                        [](const table_entry_s& n) { return n.fate == entry_fate_e::kept; });
        plan.refusal = repair_refusal_e::too_many;
        plan.reason = QStringLiteral(
                          "the new table would need %1 entries (%2 kept from the old table, %3 found); a "
                          "master boot record holds four")
                          .arg(plan.new_entries.size())
                          .arg(kept)
                          .arg(plan.new_entries.size() - kept);
        return plan;
    }

    // The active flag stays on the primary partition that had it; without one, the first
    // primary partition boots (a boot program starts a partition of sector 0, never the
    // extended one).
    const bool any_active = std::any_of(plan.new_entries.begin(), plan.new_entries.end(), [](const table_entry_s& n) {
        return !n.logical() && (n.status & status_active);
    });
    // Because the table is sorted by start, this is the lowest-starting primary entry that is not
    // extended.
    const auto first = std::find_if(plan.new_entries.begin(), plan.new_entries.end(),
                                    [](const table_entry_s& n) { return !n.logical() && !is_extended_type(n.type); });
    if (!any_active && first != plan.new_entries.end()) {
        first->status = status_active;
        // The raw bytes are updated too, so a kept entry that is copied byte for byte agrees with
        // its status.
        first->bytes[0] = status_active;
    }
    // Sector 0 is always written; an extended boot record is added only when its bytes change. The
    // list is then sorted by sector.
    plan.written = {{0, 1}};
    for (const ebr_plan_s& e : plan.ebrs)
        if (e.changes())
            plan.written.append({e.sector, 1});
    std::sort(plan.written.begin(), plan.written.end(),
              [](const sector_span_s& a, const sector_span_s& b) { return a.first_sector < b.first_sector; });
    return plan;
}

std::array<std::uint8_t, 512> build_master_boot_record(std::span<const std::uint8_t, 512> old_sector,
                                                       const QList<table_entry_s>& entries,
                                                       const disk_geometry_s& geometry)
{
    std::array<std::uint8_t, 512> mbr{};
    // Copies everything before the table, so the disk signature at 440 and the two bytes after it
    // are kept alongside any boot code.
    std::copy(old_sector.begin(), old_sector.begin() + MBR_PartitionTable, mbr.begin());
    // Code already there (a boot loader's first stage) boots the system as before; our
    // program is written only where there is none.
    if (!holds_boot_code(old_sector)) {
        const auto program = boot_program();
        std::copy(program.begin(), program.end(), mbr.begin());
    }
    mbr[MBR_Signature] = 0x55;
    mbr[MBR_Signature + 1] = 0xAA;
    QList<table_entry_s> primaries;
    for (const table_entry_s& n : entries)
        if (!n.logical())
            primaries.append(n);
    // At most four primary entries are written even if more are given. The remaining slots stay
    // zero because the sector starts zero-filled.
    const qsizetype count = std::min<qsizetype>(primaries.size(), MBR_Entries);
    for (qsizetype e = 0; e < count; ++e) {
        const table_entry_s& n = primaries[e];
        std::span<std::uint8_t, MBR_EntrySize> entry(mbr.data() + MBR_PartitionTable + e * MBR_EntrySize,
                                                     MBR_EntrySize);
        if (n.fate == entry_fate_e::kept) {
            std::copy(n.bytes.begin(), n.bytes.end(), entry.begin());
        } else {
            partition_item_s p;
            p.type = n.type;
            p.start_sector = n.start_sector;
            p.end_sector = n.end_sector();
            // Passing false leaves byte 0 at zero, and the line below sets it for every entry from
            // the plan's status.
            build_partition_entry(entry, p, geometry, false);
        }
        entry[0] = n.status;
    }
    return mbr;
}

QString entry_fate_name(entry_fate_e fate, const plan_words_s& words)
{
    switch (fate) {
    case entry_fate_e::kept:
        return words.kept;
    case entry_fate_e::found:
        return words.found;
    case entry_fate_e::replaced:
        return words.replaced;
    case entry_fate_e::dropped:
        return words.dropped;
    case entry_fate_e::cut:
        return words.cut;
    }
    // Reached only for a value outside the five enumerators, which gives an empty name.
    return {};
}

QString table_kind_name(table_kind_e kind)
{
    return kind == table_kind_e::gpt ? QStringLiteral("gpt") : QStringLiteral("mbr");
}

QString sector_spans_text(const QList<sector_span_s>& spans)
{
    QStringList parts;
    for (const sector_span_s& s : spans)
        parts << (s.sector_count == 1
                      ? QString::number(s.first_sector)
                      : QStringLiteral("%1-%2").arg(s.first_sector).arg(s.first_sector + s.sector_count - 1));
    return parts.join(QStringLiteral(", "));
}

QString boot_code_name(boot_code_e boot_code)
{
    return boot_code == boot_code_e::kept ? QStringLiteral("kept") : QStringLiteral("written");
}

namespace {

QString sector_range(const table_entry_s& e)
{
    return QStringLiteral("%1-%2").arg(e.start_sector).arg(e.end_sector());
}

QString table_cell(const table_entry_s& e, const plan_words_s& words, int range_width, int system_width)
{
    // A GPT entry has no type byte; its type is named in the file-system column.
    return QStringLiteral("%1%2 %3 %4 %5")
        .arg(e.status & 0x80 ? QLatin1Char('*') : QLatin1Char(' '))
        .arg(sector_range(e), -range_width)
        .arg(e.type_guid.isEmpty() ? QStringLiteral("%1").arg(e.type, 2, 16, QLatin1Char('0')) : QStringLiteral("--"))
        .arg(e.file_system, -system_width)
        .arg(entry_fate_name(e.fate, words));
}

}  // namespace

int new_entry_number(const table_plan_s& plan, qsizetype row)
{
    // Entries of sector 0 are numbered 1-4 in order; logical partitions from 5, as systems
    // name them, whatever number of entries sector 0 holds.
    const auto primaries = std::count_if(plan.new_entries.begin(), plan.new_entries.end(),
                                         [](const table_entry_s& n) { return !n.logical(); });
    // This relies on primaries coming before logical entries in new_entries. With three primaries,
    // rows 0-2 are numbered 1-3 and row 3 is numbered 5 + (3 - 3) = 5.
    return row < primaries ? int(row) + 1 : first_logical_number + int(row - primaries);
}

QStringList describe_table_plan(const table_plan_s& plan, const plan_words_s& words)
{
    // Columns as wide as their longest cell, so that the two tables fit side by side.
    int range_width = 0;
    int system_width = 0;
    for (const QList<table_entry_s>* table : {&plan.old_entries, &plan.new_entries})
        for (const table_entry_s& e : *table) {
            range_width = std::max(range_width, int(sector_range(e).size()));
            system_width = std::max(system_width, int(e.file_system.size()));
        }
    const auto cell = [&](const table_entry_s& e) { return table_cell(e, words, range_width, system_width); };
    QStringList lefts;
    QStringList rights;
    // At least one row is printed, so an empty old table still shows its "(empty)" line.
    const qsizetype rows = std::max<qsizetype>({plan.old_entries.size(), plan.new_entries.size(), 1});
    for (qsizetype r = 0; r < rows; ++r) {
        lefts << (r < plan.old_entries.size()
                      ? QStringLiteral("%1 %2").arg(plan.old_entries[r].slot).arg(cell(plan.old_entries[r]))
                      : (r == 0 ? QStringLiteral("  ") + words.empty : QString()));
        // GPT entries keep their slots; MBR entries are numbered as systems name them.
        const auto number = [&](qsizetype row) {
            return plan.kind == table_kind_e::gpt ? plan.new_entries[row].slot : new_entry_number(plan, row);
        };
        // "(nothing written)" appears only for a refused plan with no new entries; a refused plan
        // may still list entries.
        rights << (r < plan.new_entries.size() ? QStringLiteral("%1 %2").arg(number(r)).arg(cell(plan.new_entries[r]))
                                               : (r == 0 && plan.refusal != repair_refusal_e::none
                                                      ? QStringLiteral("  ") + words.nothing_written
                                                      : QString()));
    }
    // The left column is at least as wide as its heading, so the "after" heading stays over the
    // right column.
    int width = int(words.now.size());
    for (const QString& left : lefts)
        width = std::max(width, int(left.size()));
    QStringList lines;
    lines << QStringLiteral("   %1   %2").arg(words.now, -width).arg(words.after);
    for (qsizetype r = 0; r < rows; ++r) {
        QString line = QStringLiteral("   ") + lefts[r].leftJustified(width) + QStringLiteral("   ") + rights[r];
        // Rows with an empty right cell would otherwise end in padding.
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        lines << line;
    }
    // Without a translator function, notes are printed as the search and the plan wrote them.
    const auto note = [&](const QString& n) { return words.note ? words.note(n) : n; };
    for (const table_entry_s& e : plan.old_entries)
        if (!e.note.isEmpty())
            lines << words.old_entry_note.arg(e.slot).arg(note(e.note));
    for (const partition_item_s& p : plan.inside_kept)
        lines << words.inside_kept.arg(p.file_system).arg(p.start_sector).arg(p.end_sector);
    for (const table_entry_s& e : plan.new_entries)
        if (!e.found_note.isEmpty())
            lines << words.found_how.arg(e.file_system, sector_range(e), note(e.found_note));
    for (const overlapping_partition_s& o : plan.overlapping_kept)
        lines << words.overlaps_live.arg(o.partition.file_system)
                     .arg(o.partition.start_sector)
                     .arg(o.partition.end_sector)
                     .arg(o.slot);
    for (const partition_item_s& p : plan.outside_usable)
        lines << words.outside_usable.arg(p.file_system).arg(p.start_sector).arg(p.end_sector);
    if (plan.refusal == repair_refusal_e::none) {
        qsizetype logical = 0;
        for (const table_entry_s& n : plan.new_entries) {
            // Logical entries are paired with ebrs in order, and any logical entry beyond the ebrs
            // list gets no line.
            if (!n.logical() || logical >= plan.ebrs.size())
                continue;
            const ebr_plan_s& r = plan.ebrs[logical++];
            // The counter has already been incremented here, so the first logical partition is
            // numbered 5, the next 6, and so on.
            lines << (r.changes() ? words.ebr_written : words.ebr_kept)
                         .arg(first_logical_number + logical - 1)
                         .arg(r.sector);
        }
        // For a plan writing sector 0 and a changed record at 2048, this reads "sectors written:
        // 0, 2048".
        lines << words.sectors_written.arg(sector_spans_text(plan.written));
        lines << (plan.boot_code == boot_code_e::kept ? words.boot_kept : words.boot_written);
    }
    return lines;
}
