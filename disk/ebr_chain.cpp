/*
 * Reads and plans the chain of extended boot records behind MBR logical partitions.
 * read_logical_entries walks an existing chain from the extended partition's first sector, turning
 * each record's data entry into a table_entry_s and stopping, with a note, at a loop, a link out
 * of the extended partition, an unreadable sector or the record limit. For a repair plan,
 * plan_logical_partitions splits the new entries into primaries and logicals, picks a sector for
 * each EBR, builds its bytes with build_ebr and rewrites plan.new_entries with the extended entry
 * among the primaries. Records already describing their partition keep their place and bytes.
 */
#include "disk/ebr_chain.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "disk/le.h"

namespace {

// The type given to the extended partition the plan creates when no kept one exists.
constexpr std::uint8_t type_extended_lba = 0x0F;
// Links between EBRs carry the plain extended type, as partitioning tools write them.
constexpr std::uint8_t type_ebr_link = 0x05;

bool has_boot_signature(std::span<const std::uint8_t, 512> s)
{
    return s[MBR_Signature] == 0x55 && s[MBR_Signature + 1] == 0xAA;
}

std::span<const std::uint8_t> entry_at(std::span<const std::uint8_t, 512> s, std::size_t e)
{
    return s.subspan(MBR_PartitionTable + e * MBR_EntrySize, MBR_EntrySize);
}

// The first entry of an EBR that describes a partition, not a link; none when it has none.
std::optional<std::size_t> data_entry(std::span<const std::uint8_t, 512> s)
{
    // Byte 4 of each 16-byte entry is its type; a zero type marks an empty slot.
    for (std::size_t e = 0; e < MBR_Entries; ++e) {
        const std::uint8_t type = entry_at(s, e)[4];
        if (type != 0 && !is_extended_type(type))
            return e;
    }
    return std::nullopt;
}

QString range_text(const table_entry_s& e)
{
    return QStringLiteral("%1-%2").arg(e.start_sector).arg(e.end_sector());
}

// An entry built on the geometry: CHS fields of the absolute sectors, the start counted from
// `base` (the EBR itself, or the extended partition's start for a link).
void put_entry(std::span<std::uint8_t> ebr, std::size_t e, std::uint8_t type, std::uint64_t start, std::uint64_t count,
               std::uint64_t base, const disk_geometry_s& geometry)
{
    std::span<std::uint8_t, MBR_EntrySize> entry(ebr.data() + MBR_PartitionTable + e * MBR_EntrySize, MBR_EntrySize);
    partition_item_s p;
    p.type = type;
    p.start_sector = start;
    p.end_sector = start + count - 1;
    build_partition_entry(entry, p, geometry, false);
    // build_partition_entry fills the CHS fields; status and LBA fields are then overwritten, the
    // start made relative to base: a logical at 4096 with its EBR at 2048 gets 2048, and a link to
    // an EBR at 10000 in an extended partition starting at 2048 gets 7952.
    entry[0] = 0;
    put_le32(entry, 8, static_cast<std::uint32_t>(start - base));
    put_le32(entry, 12, static_cast<std::uint32_t>(count));
}

// The EBR at `sector` for `logical`, linking to the EBR at `next_sector` whose partition ends
// at `next_end` (no link when next_sector is 0). An EBR already there keeps its other bytes,
// and each entry that already says the same keeps its own bytes, so that an EBR that is
// right is left as it is.
std::array<std::uint8_t, 512> build_ebr(std::span<const std::uint8_t, 512> old, std::uint64_t sector,
                                        const table_entry_s& logical, std::uint64_t extended_start,
                                        std::uint64_t next_sector, std::uint64_t next_end,
                                        const disk_geometry_s& geometry)
{
    std::array<std::uint8_t, 512> b{};
    const bool was_ebr = has_boot_signature(old);
    // Only the bytes before the partition table are carried over; entries 2 and 3 stay zero, and
    // the signature is written in any case.
    if (was_ebr)
        std::copy(old.begin(), old.begin() + MBR_PartitionTable, b.begin());
    const auto old_entry = [&](std::size_t e) { return entry_at(old, e); };
    const auto copy_entry = [&](std::size_t e) {
        const auto from = old_entry(e);
        std::copy(from.begin(), from.end(), b.begin() + MBR_PartitionTable + e * MBR_EntrySize);
    };

    // Entry 0 is copied as it is when type, absolute start and count all match, which keeps its
    // CHS and status bytes; otherwise it is rebuilt relative to this EBR.
    if (was_ebr && old_entry(0)[4] == logical.type && sector + le32(old_entry(0), 8) == logical.start_sector &&
        le32(old_entry(0), 12) == logical.sector_count)
        copy_entry(0);
    else
        put_entry(b, 0, logical.type, logical.start_sector, logical.sector_count, sector, geometry);

    if (next_sector != 0) {
        // A link covers from the next EBR to the end of its partition: next EBR 10000, partition
        // ending 20000, count 10001; its start is relative to the extended partition, not to this
        // EBR.
        const std::uint64_t count = next_end - next_sector + 1;
        if (was_ebr && is_extended_type(old_entry(1)[4]) && le32(old_entry(1), 8) == next_sector - extended_start &&
            le32(old_entry(1), 12) == count)
            copy_entry(1);
        else
            put_entry(b, 1, type_ebr_link, next_sector, count, extended_start, geometry);
    }
    b[MBR_Signature] = 0x55;
    b[MBR_Signature + 1] = 0xAA;
    return b;
}

}  // namespace

// readable turns true at the first sector read; a first record that cannot be read or has no
// signature sets no note, leaving the caller to judge from readable and the empty result.
QList<table_entry_s> read_logical_entries(const table_entry_s& extended, const plan_disk_s& disk,
                                          std::uint64_t drive_sectors, bool* readable, QString* note)
{
    QList<table_entry_s> out;
    *readable = false;
    note->clear();
    if (!disk.read)
        return out;
    const std::uint64_t first = extended.start_sector;
    const std::uint64_t last = extended.end_sector();
    std::set<std::uint64_t> seen;
    std::uint64_t at = first;
    for (int n = 0;; ++n) {
        // n counts records read, including those with no data entry, so the limit ends the walk
        // even when links keep leading to new sectors.
        if (n == max_logical_partitions) {
            *note = QStringLiteral("the chain of extended boot records is followed through %1 records only")
                        .arg(max_logical_partitions);
            break;
        }
        std::array<std::uint8_t, 512> s{};
        if (!disk.read(at, s)) {
            if (n > 0)
                *note = QStringLiteral("the extended boot record in sector %1 cannot be read").arg(at);
            break;
        }
        *readable = true;
        if (!has_boot_signature(s)) {
            if (n > 0)
                *note = QStringLiteral("sector %1, where the chain of extended boot records leads, holds none").arg(at);
            break;
        }
        seen.insert(at);
        if (const auto e = data_entry(s)) {
            const auto raw = entry_at(s, *e);
            table_entry_s o;
            o.slot = first_logical_number + static_cast<int>(out.size());
            o.status = raw[0];
            o.type = raw[4];
            // The relative start is unsigned, so start_sector is never before this EBR; only a
            // start on the EBR itself or an end past the extended partition is checked below.
            o.start_sector = at + le32(raw, 8);
            o.sector_count = le32(raw, 12);
            o.file_system = partition_type_name(o.type);
            std::copy(raw.begin(), raw.end(), o.bytes.begin());
            o.ebr_sector = at;
            if (o.sector_count == 0) {
                o.fate = entry_fate_e::dropped;
                o.note = QStringLiteral("has no sectors");
            } else if (o.start_sector + o.sector_count > drive_sectors) {
                o.fate = entry_fate_e::dropped;
                o.note = QStringLiteral("lies outside the drive");
            } else if (o.start_sector == at || o.end_sector() > last) {
                o.fate = entry_fate_e::dropped;
                o.note = QStringLiteral("lies outside its extended partition");
            }
            out.append(o);
        }
        std::optional<std::uint64_t> link;
        // The first extended-type entry is the link; its start counts from the extended
        // partition's first sector, not from this EBR.
        for (std::size_t e = 0; e < MBR_Entries && !link; ++e)
            if (is_extended_type(entry_at(s, e)[4]))
                link = first + le32(entry_at(s, e), 8);
        if (!link)
            break;
        const std::uint64_t next = *link;
        if (next > last) {
            *note = QStringLiteral("the chain of extended boot records leaves the extended partition at sector %1")
                        .arg(next);
            break;
        }
        // seen holds every record visited, so a link back to any earlier one is caught.
        if (seen.count(next) != 0) {
            *note = QStringLiteral("the chain of extended boot records loops back to sector %1").arg(next);
            break;
        }
        at = next;
    }
    return out;
}

namespace {

// The kept old extended partition whose chain was read, as an index into new_entries; -1.
qsizetype container_index(const table_plan_s& plan)
{
    if (plan.extended_slot == 0)
        return -1;
    for (qsizetype i = 0; i < plan.new_entries.size(); ++i) {
        const table_entry_s& n = plan.new_entries[i];
        // Only a non-logical new entry with the old extended slot and fate kept counts; a dropped
        // extended partition gives -1.
        if (!n.logical() && n.slot == plan.extended_slot && n.fate == entry_fate_e::kept)
            return i;
    }
    return -1;
}

bool inside(const table_entry_s& inner, const table_entry_s& outer)
{
    return inner.start_sector > outer.start_sector && inner.end_sector() <= outer.end_sector();
}

bool refuse(table_plan_s& plan, repair_refusal_e why, const QString& reason)
{
    plan.refusal = why;
    plan.reason = reason;
    return false;
}

// The old EBR sector of a logical partition that an entry of the old table described.
std::uint64_t old_ebr_sector(const table_plan_s& plan, const table_entry_s& n)
{
    // A new entry with slot 0 had no old entry; 0 means none, which the caller treats as no
    // candidate.
    if (n.slot == 0)
        return 0;
    for (const table_entry_s& o : plan.old_entries)
        if (o.slot == n.slot)
            return o.ebr_sector;
    return 0;
}

}  // namespace

bool needs_logical_partitions(const table_plan_s& plan)
{
    const qsizetype c = container_index(plan);
    // Without a kept extended partition a chain is needed only when there are more entries than
    // the four MBR slots.
    if (c < 0)
        return plan.new_entries.size() > static_cast<qsizetype>(MBR_Entries);
    return std::any_of(plan.new_entries.begin(), plan.new_entries.end(),
                       [&](const table_entry_s& n) { return inside(n, plan.new_entries[c]); });
}

bool plan_logical_partitions(table_plan_s& plan, const plan_disk_s& disk)
{
    const qsizetype c = container_index(plan);
    QList<table_entry_s> primaries;
    QList<table_entry_s> logicals;
    std::optional<table_entry_s> extended;
    if (c >= 0) {
        extended = plan.new_entries[c];
        for (qsizetype i = 0; i < plan.new_entries.size(); ++i)
            if (i != c)
                (inside(plan.new_entries[i], *extended) ? logicals : primaries).append(plan.new_entries[i]);
        // The extended entry takes one of the four MBR slots, so four other primaries are too
        // many.
        if (primaries.size() >= static_cast<qsizetype>(MBR_Entries))
            return refuse(plan, repair_refusal_e::too_many,
                          QStringLiteral("besides the extended partition at sectors %1, the new table would need %2 "
                                         "primary entries; a master boot record holds three beside it")
                              .arg(range_text(*extended))
                              .arg(primaries.size()));
    } else {
        // With no kept container, an extended-type entry left in the plan is refused rather than
        // placed among the new primaries.
        for (const table_entry_s& n : plan.new_entries)
            if (is_extended_type(n.type))
                return refuse(plan, repair_refusal_e::too_many,
                              QStringLiteral("the new table would need %1 entries, and the kept extended partition "
                                             "at sectors %2 has no chain of logical partitions that can be read")
                                  .arg(plan.new_entries.size())
                                  .arg(range_text(n)));
        // The first three entries in plan order stay primary and the rest become logical: six
        // entries give three of each, the fourth slot going to the new extended entry.
        primaries = plan.new_entries.mid(0, MBR_Entries - 1);
        logicals = plan.new_entries.mid(MBR_Entries - 1);
    }
    if (logicals.size() > max_logical_partitions)
        return refuse(plan, repair_refusal_e::too_many,
                      QStringLiteral("the new table would need %1 logical partitions; at most %2 are written")
                          .arg(logicals.size())
                          .arg(max_logical_partitions));

    // Sectors that no EBR may take: those of found file systems that are not written, as
    // they may still hold data.
    const auto taken = [&](std::uint64_t s) {
        return std::any_of(plan.overlapping_kept.begin(), plan.overlapping_kept.end(),
                           [&](const overlapping_partition_s& o) {
                               return s >= o.partition.start_sector && s <= o.partition.end_sector;
                           });
    };
    // Each EBR lies after the partition before it: the last primary one before the first
    // logical partition, or the first EBR at the kept extended partition's own start.
    std::uint64_t bound = 0;
    // With a kept extended partition bound starts at 0, since the first EBR is fixed at its start.
    if (!extended && !primaries.isEmpty())
        bound = primaries.last().end_sector();
    QList<std::uint64_t> sectors;
    QList<std::array<std::uint8_t, 512>> olds;
    for (qsizetype i = 0; i < logicals.size(); ++i) {
        const table_entry_s& l = logicals[i];
        QList<std::uint64_t> candidates;
        if (extended && i == 0) {
            candidates << extended->start_sector;
        } else {
            if (const std::uint64_t old = old_ebr_sector(plan, l))
                candidates << old;
            // Candidates in order: the old EBR sector, then 2048, 63 and 1 sectors before the
            // partition; a logical at 4096 tries 2048, 4033 and 4095.
            for (const std::uint64_t gap : {2048, 63, 1})
                if (l.start_sector > gap)
                    candidates << l.start_sector - gap;
        }
        const auto fits = [&](std::uint64_t s) {
            // An EBR must lie after the previous partition, before its own, inside a kept extended
            // partition and off found file systems; the first EBR of a kept extended partition
            // skips that last test, its place being fixed.
            return s > bound && s >= 1 && s < l.start_sector && (!extended || s >= extended->start_sector) &&
                   (extended && i == 0 ? true : !taken(s));
        };
        std::optional<std::uint64_t> chosen;
        std::array<std::uint8_t, 512> chosen_old{};
        // An EBR that already describes this partition stays where it is.
        for (const std::uint64_t s : candidates) {
            std::array<std::uint8_t, 512> old{};
            // In this first pass a candidate that does not fit, cannot be read or has no signature
            // is skipped; the second pass refuses on an unreadable one.
            if (!fits(s) || !disk.read || !disk.read(s, old) || !has_boot_signature(old))
                continue;
            const auto e = data_entry(old);
            if (e && s + le32(entry_at(old, *e), 8) == l.start_sector) {
                chosen = s;
                chosen_old = old;
                break;
            }
        }
        // Otherwise the first candidate that fits is taken, and its old bytes are read so
        // build_ebr can keep its boot code.
        for (qsizetype k = 0; !chosen && k < candidates.size(); ++k) {
            if (!fits(candidates[k]))
                continue;
            if (!disk.read || !disk.read(candidates[k], chosen_old))
                return refuse(plan, repair_refusal_e::no_drive,
                              QStringLiteral("cannot read sector %1, where the boot record of the %2 partition at "
                                             "sectors %3 goes")
                                  .arg(candidates[k])
                                  .arg(l.file_system, range_text(l)));
            chosen = candidates[k];
        }
        if (!chosen)
            return refuse(plan, repair_refusal_e::no_ebr_space,
                          QStringLiteral("the %1 partition at sectors %2 has no free sector before it for the "
                                         "extended boot record that a logical partition needs")
                              .arg(l.file_system, range_text(l)));
        sectors << *chosen;
        olds << chosen_old;
        bound = l.end_sector();
    }

    if (!extended) {
        table_entry_s e;
        e.type = type_extended_lba;
        e.start_sector = sectors.first();
        // The new extended partition runs from the first EBR to the end of the last logical: first
        // EBR 4033, last end 20000, count 15968.
        e.sector_count = logicals.last().end_sector() - sectors.first() + 1;
        e.file_system = partition_type_name(type_extended_lba);
        e.fate = entry_fate_e::found;
        e.note = QStringLiteral("holds the logical partitions");
        extended = e;
    }
    plan.ebrs.clear();
    for (qsizetype i = 0; i < logicals.size(); ++i) {
        table_entry_s& l = logicals[i];
        // A kept old primary (slot 1 to 4) among the logicals keeps its sectors, now described by
        // an EBR; its old entry is annotated and its status cleared.
        if (l.slot >= 1 && l.slot <= static_cast<int>(MBR_Entries) && l.fate == entry_fate_e::kept) {
            // A primary entry of the old table moves into the extended partition: the same
            // sectors, described by an EBR.
            for (table_entry_s& o : plan.old_entries)
                if (o.slot == l.slot)
                    o.note = QStringLiteral("becomes logical partition %1").arg(first_logical_number + i);
            l.status = 0;
        }
        l.ebr_sector = sectors[i];
        const bool last = i + 1 == logicals.size();
        ebr_plan_s r;
        r.sector = sectors[i];
        r.old_bytes = olds[i];
        // Each EBR links to the next EBR and the end of the next logical; the last gets
        // next_sector 0 and so no link.
        r.bytes = build_ebr(olds[i], sectors[i], l, extended->start_sector, last ? 0 : sectors[i + 1],
                            last ? 0 : logicals[i + 1].end_sector(), disk.geometry);
        plan.ebrs.append(r);
    }
    primaries.append(*extended);
    // Primaries are sorted by start with the extended entry among them, and the logicals follow in
    // chain order.
    std::stable_sort(primaries.begin(), primaries.end(),
                     [](const table_entry_s& a, const table_entry_s& b) { return a.start_sector < b.start_sector; });
    plan.new_entries = primaries + logicals;
    return true;
}
