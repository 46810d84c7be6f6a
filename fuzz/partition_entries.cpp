// The repair's plan and the new sector 0 from arbitrary old tables, found partitions and
// geometries: zero heads or sectors, starts and ends past 2^32, entries outside the drive.
#include <algorithm>
#include <cstring>

#include "disk/boot_program.h"
#include "disk/ebr_chain.h"
#include "disk/gpt_table.h"
#include "disk/le.h"
#include "disk/partition_table.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/targets.h"

namespace {

struct input_reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    template <typename T>
    T take()
    {
        T v{};
        const std::size_t n = std::min(sizeof v, size - at);
        std::memcpy(&v, data + at, n);
        at += n;
        return v;
    }
};

// A GPT rebuilt from the same found partitions, over an old entry array taken from the
// input (with or without a valid header to keep it from): the entries keep to the usable
// sectors, never overlap, each takes a slot of its own, every kept entry and every found
// partition is written or said why not, and the sectors built hold two valid headers that
// list each entry at its slot.
void check_gpt_plan(const QList<partition_item_s>& partitions, std::span<const std::uint8_t, 512> old,
                    std::uint64_t drive_sectors, bool with_header, const std::uint8_t* rest, std::size_t rest_bytes)
{
    gpt_disk_s gpt;
    gpt.is_gpt = true;
    if (with_header) {
        gpt_header_s h;
        h.first_usable = le64(old, 0);
        h.last_usable = le64(old, 8);
        std::copy(old.begin() + 16, old.begin() + 32, h.disk_guid.begin());
        h.entry_bytes = 128u << (old[32] % 3);
        h.entry_count = 1 + (le32(old, 36) % ((1u << 20) / h.entry_bytes));
        h.entries_lba = 2;
        gpt.header = h;
        gpt.entries = QByteArray(static_cast<qsizetype>(h.entry_count * h.entry_bytes), '\0');
        std::memcpy(gpt.entries.data(), rest, std::min<std::size_t>(rest_bytes, gpt.entries.size()));
    }
    const table_plan_s plan = plan_gpt_table(gpt, partitions, drive_sectors, 512);
    if (plan.refusal != repair_refusal_e::none) {
        FUZZ_CHECK(!plan.reason.isEmpty());
        return;
    }
    const gpt_layout_s& layout = plan.gpt;
    FUZZ_CHECK(layout.first_usable <= layout.last_usable && layout.last_usable < drive_sectors);
    QList<int> used_slots;
    for (qsizetype i = 0; i < plan.new_entries.size(); ++i) {
        const table_entry_s& n = plan.new_entries[i];
        FUZZ_CHECK(n.sector_count != 0 && n.start_sector >= layout.first_usable &&
                   n.end_sector() <= layout.last_usable);
        FUZZ_CHECK(i == 0 || plan.new_entries[i - 1].end_sector() < n.start_sector);
        FUZZ_CHECK(n.slot >= 1 && n.slot <= static_cast<int>(layout.entry_count) && !used_slots.contains(n.slot));
        used_slots << n.slot;
    }
    for (const table_entry_s& o : plan.old_entries) {
        FUZZ_CHECK(o.fate == entry_fate_e::kept || !o.note.isEmpty());
        // A kept entry keeps its slot too.
        if (o.fate == entry_fate_e::kept)
            FUZZ_CHECK(std::any_of(plan.new_entries.begin(), plan.new_entries.end(), [&](const table_entry_s& n) {
                return n.slot == o.slot && n.start_sector == o.start_sector;
            }));
    }
    fuzz::check_plan_accounts_for(plan, partitions);

    const QList<sector_range_s> ranges =
        build_gpt_sectors(plan, QByteArray(reinterpret_cast<const char*>(old.data()), 512), drive_sectors, 512);
    FUZZ_CHECK(ranges.size() == plan.written.size());
    for (qsizetype i = 0; i < ranges.size(); ++i)
        FUZZ_CHECK(ranges[i].first_sector == plan.written[i].first_sector &&
                   std::uint64_t(ranges[i].bytes.size()) == plan.written[i].sector_count * 512);
    const auto bytes = [](const QByteArray& b) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(b.constData()),
                                             static_cast<std::size_t>(b.size()));
    };
    const std::span<const std::uint8_t> primary = bytes(ranges[1].bytes);
    const std::span<const std::uint8_t> backup = bytes(ranges[2].bytes);
    FUZZ_CHECK(parse_gpt_header(primary.first(512), 1));
    FUZZ_CHECK(parse_gpt_header(backup.last(512), drive_sectors - 1));
    FUZZ_CHECK(std::equal(primary.begin() + 512, primary.end(), backup.begin()));
    for (const table_entry_s& n : plan.new_entries) {
        const auto e = primary.subspan(512 + std::size_t(n.slot - 1) * layout.entry_bytes, layout.entry_bytes);
        FUZZ_CHECK(le64(e, 32) == n.start_sector && le64(e, 40) == n.end_sector());
        FUZZ_CHECK(std::any_of(e.begin(), e.begin() + 16, [](std::uint8_t b) { return b != 0; }));
    }
}

}  // namespace

int fuzz_partition_entries(const std::uint8_t* data, std::size_t size)
{
    input_reader in{data, size};
    disk_geometry_s geometry;
    geometry.cylinders = in.take<std::int64_t>();
    geometry.tracks_per_cylinder = in.take<std::uint32_t>();
    geometry.sectors_per_track = in.take<std::uint32_t>();
    geometry.bytes_per_sector = 512;
    const int count = in.take<std::uint8_t>() % 7;
    QList<partition_item_s> partitions;
    for (int i = 0; i < count; ++i) {
        partition_item_s p;
        const bool ntfs = in.take<std::uint8_t>() & 1;
        p.file_system = ntfs ? "NTFS" : "FAT32";
        p.type = ntfs ? 7 : 12;
        p.start_sector = in.take<std::uint64_t>();
        p.end_sector = std::max(p.start_sector, in.take<std::uint64_t>());
        partitions.append(p);
    }
    // As the search gives them: in start order, none overlapping the one before.
    std::sort(partitions.begin(), partitions.end(),
              [](const partition_item_s& a, const partition_item_s& b) { return a.start_sector < b.start_sector; });
    for (qsizetype i = 1; i < partitions.size();)
        if (partitions[i].start_sector <= partitions[i - 1].end_sector)
            partitions.removeAt(i);
        else
            ++i;
    std::array<std::uint8_t, 512> old{};
    for (std::uint8_t& b : old)
        b = in.take<std::uint8_t>();
    std::uint64_t drive_sectors = in.take<std::uint64_t>();
    if (drive_sectors == 0)
        drive_sectors = ~0ull;
    const std::array<std::uint8_t, 512> sector1{};
    // The rest of the input is the drive's sectors from `first` on (EBR chains among them,
    // looping or leaving their extended partition as they may); one sector cannot be read.
    const std::uint64_t first = in.take<std::uint32_t>();
    const std::uint64_t unreadable = in.take<std::uint32_t>();
    const std::uint8_t flags = in.take<std::uint8_t>();
    const bool with_disk = flags & 1;
    const std::size_t rest = in.at < size ? size - in.at : 0;
    const std::uint8_t* sectors = data + std::min(in.at, size);
    check_gpt_plan(partitions, old, drive_sectors, flags & 2, sectors, rest);
    const plan_disk_s disk{[&](std::uint64_t s, std::span<std::uint8_t, 512> out) {
                               if (s == unreadable)
                                   return false;
                               std::fill(out.begin(), out.end(), 0);
                               if (s >= first && (s - first) < rest / 512)
                                   std::memcpy(out.data(), sectors + (s - first) * 512, 512);
                               return true;
                           },
                           geometry};

    const table_plan_s plan =
        plan_partition_table(old, sector1, partitions, drive_sectors, with_disk ? &disk : nullptr);
    if (plan.refusal != repair_refusal_e::none) {
        FUZZ_CHECK(!plan.reason.isEmpty());
        return 0;
    }
    // The entries of sector 0, and the logical partitions after them.
    QList<table_entry_s> entries;
    QList<table_entry_s> logicals;
    for (const table_entry_s& n : plan.new_entries)
        (n.logical() ? logicals : entries).append(n);
    for (qsizetype i = 0; i < plan.new_entries.size(); ++i)
        FUZZ_CHECK(plan.new_entries[i].logical() == (i >= entries.size()));
    FUZZ_CHECK(!entries.isEmpty() && entries.size() <= static_cast<qsizetype>(MBR_Entries));
    FUZZ_CHECK(logicals.size() == plan.ebrs.size());
    bool active = false;
    for (qsizetype e = 0; e < entries.size(); ++e) {
        const table_entry_s& n = entries[e];
        FUZZ_CHECK(n.sector_count != 0 && n.start_sector <= mbr_sector_limit && n.sector_count <= mbr_sector_limit);
        FUZZ_CHECK(n.fate != entry_fate_e::kept ||
                   (n.start_sector >= 1 && n.start_sector + n.sector_count <= drive_sectors));
        // No two written entries overlap.
        FUZZ_CHECK(e == 0 || entries[e - 1].end_sector() < n.start_sector);
        active = active || (n.status & 0x80);
    }
    FUZZ_CHECK(active || std::all_of(entries.begin(), entries.end(),
                                     [](const table_entry_s& n) { return is_extended_type(n.type); }));
    // Logical partitions lie in start order inside one extended entry, the one their chain
    // starts at (an old table with two extended entries keeps both), each after its EBR,
    // which lies after the partition before it.
    if (!logicals.isEmpty()) {
        const auto extended = std::find_if(entries.begin(), entries.end(), [&](const table_entry_s& n) {
            return is_extended_type(n.type) && n.start_sector == logicals[0].ebr_sector;
        });
        FUZZ_CHECK(extended != entries.end());
        for (qsizetype i = 0; i < logicals.size(); ++i) {
            const table_entry_s& l = logicals[i];
            FUZZ_CHECK(l.sector_count != 0 && l.end_sector() <= extended->end_sector());
            FUZZ_CHECK(l.ebr_sector >= extended->start_sector && l.ebr_sector < l.start_sector);
            FUZZ_CHECK(i == 0 ? l.ebr_sector == extended->start_sector : logicals[i - 1].end_sector() < l.ebr_sector);
            FUZZ_CHECK(plan.ebrs[i].sector == l.ebr_sector);
            FUZZ_CHECK(plan.ebrs[i].bytes[510] == 0x55 && plan.ebrs[i].bytes[511] == 0xAA);
        }
    }
    // An old entry that is kept is written, unchanged in place and length; every found
    // partition is written, or lies inside or overlaps an old entry that is kept.
    fuzz::check_plan_accounts_for(plan, partitions);
    // Every old entry is kept, replaced or dropped with a reason, and replaced only by a
    // found partition that starts where it starts.
    for (const table_entry_s& o : plan.old_entries) {
        FUZZ_CHECK(o.fate == entry_fate_e::kept || !o.note.isEmpty());
        if (o.fate == entry_fate_e::replaced)
            FUZZ_CHECK(std::any_of(plan.new_entries.begin(), plan.new_entries.end(), [&](const table_entry_s& n) {
                return n.fate == entry_fate_e::replaced && n.slot == o.slot && n.start_sector == o.start_sector;
            }));
    }

    const std::array<std::uint8_t, 512> mbr = build_master_boot_record(old, plan.new_entries, geometry);
    // Boot code already there is kept; our program goes only where there was none.
    const auto program = boot_program();
    if (plan.boot_code == boot_code_e::kept)
        FUZZ_CHECK(std::equal(old.begin(), old.begin() + MBR_DiskSignature, mbr.begin()));
    else
        FUZZ_CHECK(std::all_of(old.begin(), old.begin() + MBR_DiskSignature, [](std::uint8_t b) { return b == 0; }) &&
                   std::equal(program.begin(), program.end(), mbr.begin()));
    FUZZ_CHECK(
        std::equal(old.begin() + MBR_DiskSignature, old.begin() + MBR_PartitionTable, mbr.begin() + MBR_DiskSignature));
    FUZZ_CHECK(mbr[510] == 0x55 && mbr[511] == 0xAA);
    const std::span<const std::uint8_t> bytes(mbr);
    for (std::size_t e = 0; e < MBR_Entries; ++e) {
        const std::size_t at = MBR_PartitionTable + e * MBR_EntrySize;
        if (e >= static_cast<std::size_t>(entries.size())) {
            FUZZ_CHECK(
                std::all_of(mbr.begin() + at, mbr.begin() + at + MBR_EntrySize, [](std::uint8_t b) { return b == 0; }));
            continue;
        }
        const table_entry_s& n = entries[static_cast<qsizetype>(e)];
        FUZZ_CHECK(mbr[at] == n.status);
        FUZZ_CHECK(mbr[at + 4] == n.type);
        FUZZ_CHECK(le32(bytes, at + 8) == n.start_sector);
        FUZZ_CHECK(le32(bytes, at + 12) == n.sector_count);
    }
    return 0;
}
