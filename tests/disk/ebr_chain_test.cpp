// Planning tables of more than four partitions: the old extended partition's chain read as
// part of the old table, new logical partitions with their extended boot records, and the
// plan read back as a disk would be after it is written.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "disk/ebr_chain.h"
#include "disk/le.h"
#include "disk/partition_table.h"

namespace {

// The drive's geometry, handed to every reader built by plan_disk and to build_master_boot_record
// in read_back.
const disk_geometry_s geometry{1000, 0, 255, 63, 512};
// The drive's size in sectors: reads at or past it fail, and it is passed as the drive's end to
// planning and to chain reading.
constexpr std::uint64_t drive_sectors = 1000000;
using sector_t = std::array<std::uint8_t, 512>;

// A disk in memory: the sectors written, zeros elsewhere, and sectors that cannot be read.
struct memory_disk_s {
    // Sectors that have been written; any sector missing from the map reads as zeros.
    std::map<std::uint64_t, sector_t> sectors;
    // Sectors whose reads fail; a failing EBR read is how the chain and planning tests reach their
    // error paths.
    std::set<std::uint64_t> unreadable;

    // The reader captures `this`, so the memory_disk_s must outlive the returned plan_disk_s; each
    // caller here keeps both in one scope.
    plan_disk_s plan_disk() const
    {
        return {[this](std::uint64_t s, std::span<std::uint8_t, 512> out) {
                    // A failed read returns false and leaves `out` as it was.
                    if (unreadable.count(s) || s >= drive_sectors)
                        return false;
                    const auto at = sectors.find(s);
                    if (at == sectors.end())
                        std::fill(out.begin(), out.end(), 0);
                    else
                        std::copy(at->second.begin(), at->second.end(), out.begin());
                    return true;
                },
                geometry};
    }
};

// One table entry to lay into a sector by table_sector.
struct entry_s {
    std::uint8_t type;
    std::uint32_t start;  // from the table's own base
    std::uint32_t count;
};

// A table sector: entries in slots 1, 2, ... and the boot signature. The CHS bytes are
// 0xFE, which an entry that stays keeps as they are.
sector_t table_sector(const std::vector<entry_s>& entries)
{
    sector_t s{};
    // Each entry takes the next slot of MBR_EntrySize bytes from MBR_PartitionTable on, so the
    // first entry lands in slot 1.
    std::span<std::uint8_t> entry = std::span<std::uint8_t>(s).subspan(MBR_PartitionTable);
    for (const entry_s& e : entries) {
        // Bytes 1 to 3 of the entry get 0xFE; the type sits at byte 4, the start at 8 and the
        // count at 12, all little-endian.
        std::fill(entry.begin() + 1, entry.begin() + 4, 0xFE);
        entry[4] = e.type;
        put_le32(entry, 8, e.start);
        put_le32(entry, 12, e.count);
        entry = entry.subspan(MBR_EntrySize);
    }
    // Without 0x55AA the chain reader treats the sector as no EBR, as the case of a link to sector
    // 105000 shows.
    s[MBR_Signature] = 0x55;
    s[MBR_Signature + 1] = 0xAA;
    return s;
}

// An EBR at `at` for a logical partition at `start` and a link to the EBR at `next`
// (counted from the extended partition's start `base`) whose partition ends at `next_end`.
sector_t ebr(std::uint64_t at, std::uint8_t type, std::uint64_t start, std::uint64_t count, std::uint64_t base = 0,
             std::uint64_t next = 0, std::uint64_t next_end = 0)
{
    // The logical partition counts from the EBR's own sector: ebr(302079, 7, 302080, ...) stores
    // start 1.
    std::vector<entry_s> e{{type, static_cast<std::uint32_t>(start - at), static_cast<std::uint32_t>(count)}};
    if (next)
        e.push_back({0x05, static_cast<std::uint32_t>(next - base), static_cast<std::uint32_t>(next_end - next + 1)});
    return table_sector(e);
}

// Start and end are inclusive, so the count is end - start + 1: a spans 100000 - 2048 + 1 = 97953
// sectors.
partition_item_s fs(const char* name, std::uint64_t start, std::uint64_t end)
{
    return {name, QString(name) == "NTFS" ? 7 : QString(name) == "FAT32" ? 12 : 0x83, start, end};
}

struct planned_s {
    std::uint8_t type;
    std::uint64_t start;
    std::uint64_t count;
    entry_fate_e fate;
    // Stays 0 for entries of sector 0.
    std::uint64_t ebr = 0;  // the EBR's sector for a logical partition
    bool operator==(const planned_s&) const = default;
};

// gtest calls this to print planned_s values in failure messages, with the type in hex.
void PrintTo(const planned_s& e, std::ostream* os)
{
    *os << "{0x" << std::hex << int(e.type) << std::dec << ", " << e.start << ", " << e.count << ", fate "
        << int(e.fate) << ", ebr " << e.ebr << "}";
}

constexpr auto kept = entry_fate_e::kept;
constexpr auto found = entry_fate_e::found;
constexpr auto replaced = entry_fate_e::replaced;

// The table as the disk holds it after the plan is written: sector 0's entries, then the
// logical partitions that its extended partition's chain leads to.
std::vector<planned_s> read_back(const memory_disk_s& before, const table_plan_s& plan, std::uint64_t* ebr_writes)
{
    // The plan is written into a copy, so `before` stays the disk as planned over.
    memory_disk_s after = before;
    *ebr_writes = 0;
    for (const ebr_plan_s& r : plan.ebrs) {
        // Every planned EBR is written, but only those whose bytes change count toward ebr_writes.
        if (r.changes())
            ++*ebr_writes;
        after.sectors[r.sector] = r.bytes;
    }
    // The new sector 0 is built from the old one, as a write would do.
    const sector_t mbr = build_master_boot_record(before.sectors.at(0), plan.new_entries, geometry);
    std::vector<planned_s> got;
    std::optional<table_entry_s> extended;
    for (std::size_t e = 0; e < MBR_Entries; ++e) {
        const auto raw = std::span<const std::uint8_t>(mbr).subspan(MBR_PartitionTable + e * MBR_EntrySize, 16);
        // A type of 0 marks an empty slot.
        if (raw[4] == 0)
            continue;
        // Read-back entries carry `kept`, since fates exist only in the plan; the test sets the
        // expected fates to kept to match.
        got.push_back({raw[4], le32(raw, 8), le32(raw, 12), kept});
        // If more than one slot holds an extended type, the last one is followed.
        if (is_extended_type(raw[4])) {
            extended = table_entry_s{};
            extended->start_sector = le32(raw, 8);
            extended->sector_count = le32(raw, 12);
        }
    }
    if (extended) {
        bool readable = false;
        QString note;
        for (const table_entry_s& l :
             read_logical_entries(*extended, after.plan_disk(), drive_sectors, &readable, &note)) {
            // Every logical partition on the written disk must be read without being dropped or
            // noted.
            EXPECT_EQ(l.fate, kept) << l.note.toStdString();
            got.push_back({l.type, l.start_sector, l.sector_count, kept, l.ebr_sector});
        }
        // An empty note means the chain ended cleanly, with no loop, bad link or unreadable
        // record.
        EXPECT_TRUE(note.isEmpty()) << note.toStdString();
    }
    return got;
}

struct ebr_case_s {
    const char* name;
    std::vector<entry_s> old;  // sector 0
    std::map<std::uint64_t, sector_t> sectors;
    QList<partition_item_s> found;
    std::vector<planned_s> expected;  // the new table: sector 0's entries, then the logical ones
    // Counts each EBR whose planned bytes differ from what the disk held.
    std::uint64_t ebr_writes = 0;     // EBR sectors whose bytes change
    repair_refusal_e refusal = repair_refusal_e::none;
    // Sectors the in-memory disk fails to read for this case.
    std::set<std::uint64_t> unreadable = {};
};

const auto a = fs("FAT32", 2048, 100000);
const auto b = fs("NTFS", 102400, 200000);
const auto c = fs("ext4", 202752, 300000);
const auto d = fs("NTFS", 302080, 400000);
// d ends at 400000, so 400001 to 400063 are free and e's EBR goes at 400001.
const auto e = fs("FAT32", 400064, 500000);  // 63 free sectors before it
// e ends at 500000, so only 500001 is free, just room for f's EBR.
const auto f = fs("ext4", 500002, 600000);   // one free sector before it

// The table of a to f, d's EBR at `first_ebr`.
std::vector<planned_s> a_to_f(std::uint64_t first_ebr)
{
    // The extended partition runs from first_ebr to f's end at 600000; e and f get EBRs in the
    // single free sector or first free sector before them.
    return {{12, 2048, 97953, found},
            {7, 102400, 97601, found},
            {0x83, 202752, 97249, found},
            {0x0F, first_ebr, 600000 - first_ebr + 1, found},
            {7, 302080, 97921, found, first_ebr},
            {12, 400064, 99937, found, 400001},
            {0x83, 500002, 99999, found, 500001}};
}

}  // namespace

TEST(ebr_chain, more_than_four_partitions_become_logical_ones)
{
    const ebr_case_s cases[] = {
        {"wiped table: three primary partitions, the rest logical after gaps of 2048, 63 and 1 sectors",
         {},
         {},
         {a, b, c, d, e, f},
         a_to_f(300032),
         3},
        {"EBRs left by the old table stay where they are, even just before their partition, and are not "
         "written",
         {},
         {{302079, ebr(302079, 7, 302080, 97921, 302079, 400001, 500000)},
          {400001, ebr(400001, 12, 400064, 99937, 302079, 500001, 600000)},
          {500001, ebr(500001, 0x83, 500002, 99999)}},
         {a, b, c, d, e, f},
         a_to_f(302079),
         0},
        {"a logical partition right after the one before has no room for its EBR",
         {},
         {},
         {a, b, c, d, fs("ext4", 400001, 500000)},
         {},
         0,
         repair_refusal_e::no_ebr_space},
        {"an old extended partition with one logical partition unlinked: it comes back through its own "
         "EBR, and only the EBR before it is rewritten",
         {{0x83, 2048, 100000}, {0x05, 200704, 799296}},
         {{200704, ebr(200704, 7, 202752, 97249, 200704, 400001, 500000)},
          // logical partition 6, deleted: its EBR is still there but nothing links to it
          {300032, ebr(300032, 12, 302080, 97921, 200704, 400001, 500000)},
          {400001, ebr(400001, 0x83, 400064, 99937)}},
         {fs("ext4", 2048, 102047), fs("NTFS", 202752, 300000), fs("FAT32", 302080, 400000),
          fs("ext4", 400064, 500000)},
         {{0x83, 2048, 100000, replaced},
          {0x05, 200704, 799296, kept},
          {7, 202752, 97249, replaced, 200704},
          {12, 302080, 97921, found, 300032},
          {0x83, 400064, 99937, replaced, 400001}},
         1},
        {"a found partition inside an old extended partition with no logical partitions becomes its first",
         {{0x83, 2048, 100000}, {0x0F, 200704, 799296}},
         {},
         {fs("NTFS", 202752, 300000)},
         {{0x83, 2048, 100000, kept}, {0x0F, 200704, 799296, kept}, {7, 202752, 97249, found, 200704}},
         1},
        {"four old primary partitions and a fifth found: the last ones move into a new extended partition",
         {{0x83, 2048, 1000}, {0x83, 4096, 1000}, {0x83, 8192, 1000}, {0x83, 600000, 1000}},
         {},
         {fs("NTFS", 102400, 152399)},
         {{0x83, 2048, 1000, kept},
          {0x83, 4096, 1000, kept},
          {0x83, 8192, 1000, kept},
          {0x0F, 100352, 600999 - 100352 + 1, found},
          {7, 102400, 50000, found, 100352},
          {0x83, 600000, 1000, kept, 597952}},
         2},
        {"three primary partitions beside a kept extended one leave no room for a fourth",
         {{0x83, 2048, 1000}, {0x83, 4096, 1000}, {0x0F, 200704, 100000}},
         {{200704, ebr(200704, 0x83, 202752, 1000)}},
         {fs("NTFS", 102400, 152399), fs("FAT32", 400000, 500000)},
         {},
         0,
         repair_refusal_e::too_many},
        {"an EBR's sector that cannot be read is not planned over",
         {},
         {},
         {a, b, c, d, e},
         {},
         0,
         repair_refusal_e::no_drive,
         {300032}},
    };
    for (const ebr_case_s& k : cases) {
        SCOPED_TRACE(k.name);
        memory_disk_s disk;
        disk.sectors = k.sectors;
        // With no old entries, sector 0 holds only the boot signature, which reads as a wiped
        // table.
        disk.sectors[0] = table_sector(k.old);
        disk.unreadable = k.unreadable;
        const plan_disk_s access = disk.plan_disk();
        // An all-zero second sector, so no GPT header is seen.
        const sector_t no_gpt{};
        const table_plan_s plan = plan_partition_table(disk.sectors[0], no_gpt, k.found, drive_sectors, &access);
        ASSERT_EQ(plan.refusal, k.refusal) << plan.reason.toStdString();
        // A refused plan must still say why, and nothing is read back from it.
        if (k.refusal != repair_refusal_e::none) {
            EXPECT_FALSE(plan.reason.isEmpty());
            continue;
        }
        std::vector<planned_s> got;
        for (const table_entry_s& n : plan.new_entries)
            got.push_back({n.type, n.start_sector, n.sector_count, n.fate, n.ebr_sector});
        EXPECT_EQ(got, k.expected);

        // Written out and read back, the disk holds that table, each EBR where it was planned.
        std::uint64_t writes = 0;
        // The read-back disk cannot show fates, so they are compared as kept.
        std::vector<planned_s> expected = k.expected;
        for (planned_s& p : expected)
            p.fate = kept;
        EXPECT_EQ(read_back(disk, plan, &writes), expected);
        EXPECT_EQ(writes, k.ebr_writes);
    }
}

TEST(ebr_chain, broken_chains_end_with_a_reason)
{
    // The extended partition covers sectors 100000 to 599999.
    constexpr std::uint64_t base = 100000;
    table_entry_s extended;
    extended.type = 0x05;
    extended.start_sector = base;
    extended.sector_count = 500000;
    struct chain_case_s {
        const char* name;
        std::map<std::uint64_t, sector_t> sectors;
        std::set<std::uint64_t> unreadable;
        std::vector<std::uint64_t> starts;  // the logical partitions read
        const char* note;                   // part of the note, or "" for none
        bool readable = true;
    };
    // 200 EBRs 1000 sectors apart, each linking to the next, longer than the reader follows; it
    // stops at max_logical_partitions with a note.
    std::map<std::uint64_t, sector_t> long_chain;
    for (std::uint64_t n = 0; n < 200; ++n)
        long_chain[base + n * 1000] =
            ebr(base + n * 1000, 0x83, base + n * 1000 + 1, 999, base, base + (n + 1) * 1000, base + n * 1000 + 1999);
    const chain_case_s cases[] = {
        {"two EBRs that link to each other",
         {{base, ebr(base, 0x83, base + 63, 1000, base, base + 2000, base + 3000)},
          {base + 2000, ebr(base + 2000, 7, base + 2063, 900, base, base, base + 1062)}},
         {},
         {base + 63, base + 2063},
         "loops back to sector 100000"},
        {"a link past the extended partition's end",
         {{base, ebr(base, 0x83, base + 63, 1000, base, base + 700000, base + 700100)}},
         {},
         {base + 63},
         "leaves the extended partition at sector 800000"},
        {"a link to a sector without a boot signature",
         {{base, ebr(base, 0x83, base + 63, 1000, base, base + 5000, base + 6000)}},
         {},
         {base + 63},
         "sector 105000"},
        {"a link to a sector that cannot be read",
         {{base, ebr(base, 0x83, base + 63, 1000, base, base + 5000, base + 6000)}},
         {base + 5000},
         {base + 63},
         "cannot be read"},
        {"the first EBR cannot be read", {}, {base}, {}, "", false},
        {"an empty extended partition", {}, {}, {}, ""},
        {"a chain that runs on through many records", long_chain, {}, {}, "128 records"},
    };
    for (const chain_case_s& k : cases) {
        SCOPED_TRACE(k.name);
        memory_disk_s disk;
        disk.sectors = k.sectors;
        disk.unreadable = k.unreadable;
        bool readable = false;
        QString note;
        const QList<table_entry_s> logicals =
            read_logical_entries(extended, disk.plan_disk(), drive_sectors, &readable, &note);
        EXPECT_EQ(readable, k.readable);
        // A note is expected exactly when the case names a part of one; contains("") holds for the
        // cases with none.
        EXPECT_EQ(note.isEmpty(), k.note[0] == 0) << note.toStdString();
        EXPECT_TRUE(note.contains(k.note)) << note.toStdString();
        if (k.sectors == long_chain) {
            EXPECT_EQ(logicals.size(), max_logical_partitions);
            continue;
        }
        std::vector<std::uint64_t> starts;
        for (const table_entry_s& l : logicals) {
            starts.push_back(l.start_sector);
            // Logical partitions are numbered from slot 5 on, in chain order.
            EXPECT_EQ(l.slot, 5 + static_cast<int>(starts.size()) - 1);
        }
        EXPECT_EQ(starts, k.starts);
    }

    // A logical partition that reaches past its extended partition, or starts at its own EBR,
    // is read but dropped.
    memory_disk_s disk;
    // base + 63 + 600000 reaches past 599999, the extended partition's end.
    disk.sectors[base] = ebr(base, 0x83, base + 63, 600000, base, base + 2000, base + 3000);
    // A start of 0 puts the partition on its own EBR at base + 2000.
    disk.sectors[base + 2000] = table_sector({{0x83, 0, 100}});
    bool readable = false;
    QString note;
    const QList<table_entry_s> logicals =
        read_logical_entries(extended, disk.plan_disk(), drive_sectors, &readable, &note);
    // Dropped entries are still returned, with their fate and note, so callers can report them.
    ASSERT_EQ(logicals.size(), 2);
    EXPECT_EQ(logicals[0].fate, entry_fate_e::dropped);
    EXPECT_EQ(logicals[0].note, "lies outside its extended partition");
    EXPECT_EQ(logicals[1].fate, entry_fate_e::dropped);
    EXPECT_EQ(logicals[1].ebr_sector, base + 2000);
}
