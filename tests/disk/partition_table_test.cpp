// Building master boot records, and the repair's write path on image files.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <zlib.h>

#include "disk/boot_program.h"
#include "disk/le.h"
#include "disk/device_registry.h"
#include "disk/drive_list.h"
#include "disk/partition_repair.h"
#include "disk/partition_table.h"
#include "disk/table_backup.h"
#include "tests/support/images.h"

using namespace test_images;

namespace {

// Geometry with 255 heads and 63 sectors per track, so one cylinder is 255 × 63 = 16065 sectors;
// every CHS value expected below is worked out from that.
const disk_geometry_s geo_255_63{1000, 0, 255, 63, 512};

QByteArray hex(const char* text)
{
    // Spaces are removed first so that expected bytes can be written in readable groups.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Builds one 16-byte table entry with the shared geometry; old_status is put in byte 0 beforehand
// so a test can see whether build_partition_entry keeps or overwrites it.
QByteArray entry_bytes(const partition_item_s& p, bool first, std::uint8_t old_status = 0x00)
{
    std::array<std::uint8_t, 16> e{};
    e[0] = old_status;
    build_partition_entry(e, p, geo_255_63, first);
    return QByteArray(reinterpret_cast<const char*>(e.data()), 16);
}

}  // namespace

TEST(partition_table, entries_and_chs_addresses)
{
    // The first entry gets status 0x80. Start 2048 is head 2048 / 63 = 32 (0x20) and sector 32 + 1
    // = 33 (0x21). The inclusive end 4095 is 65 × 63, so head 65 (0x41) and sector 1. The count is
    // 4095 − 2048 + 1 = 2048, little-endian 00 08 00 00.
    EXPECT_EQ(entry_bytes({"FAT32", 12, 2048, 4095}, true), hex("80 20 21 00 0C 41 01 00 00 08 00 00 00 08 00 00"));
    // Entries after the first keep their old status byte.
    EXPECT_EQ(entry_bytes({"NTFS", 7, 4096, 8191}, false, 0x5A),
              hex("5A 41 02 00 07 82 02 00 00 10 00 00 00 10 00 00"));
    // Start 63 is head 1, sector 1; the count is 4095 − 63 + 1 = 4033, which is 0x0FC1.
    EXPECT_EQ(entry_bytes({"NTFS", 7, 63, 4095}, true), hex("80 01 01 00 07 41 01 00 3F 00 00 00 C1 0F 00 00"));

    struct chs_case_s {
        std::uint64_t sector;
        const char* bytes;
    };
    // Bytes are head, then sector with cylinder bits 8 and 9 in its top two bits, then the low
    // eight cylinder bits. For 4194304: 4194304 / 16065 = 261 remainder 1339, head 1339 / 63 = 21
    // (0x15), sector 16 + 1 = 17, giving 17 | (1 << 6) = 0x51 and 261 & 0xFF = 5. For 16777216:
    // cylinder 1044, head 85 (0x55), sector 2; 1044 − 1024 = 20 leaves bits 8 and 9 clear, so 0x02
    // and 0x14.
    const chs_case_s chs[] = {
        {0, "00 01 00"},
        {4194304, "15 51 05"},   // cylinder 261: bits 8 and 9 on top of the middle byte
        {16777216, "55 02 14"},  // cylinder 1044 wraps to 20
    };
    for (const chs_case_s& c : chs) {
        // Labels any failure in the loop with the sector under test.
        SCOPED_TRACE(c.sector);
        const auto b = chs_address(c.sector, geo_255_63);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(b.data()), 3), hex(c.bytes));
    }
    // A geometry without heads or sectors gives zeros instead of dividing by zero.
    const auto none = chs_address(1234, disk_geometry_s{});
    EXPECT_EQ(none, (std::array<std::uint8_t, 3>{0, 0, 0}));
}

// Found by gtest through the type's own (global) namespace.
void PrintTo(const overlapping_partition_s& o, std::ostream* os)
{
    // Prints the partition with its own printer and adds the slot it overlaps, so a failed
    // comparison of overlapping_kept names both.
    PrintTo(o.partition, os);
    *os << " over old entry " << o.slot;
}

namespace {

// One entry of an old table as a case states it: status, type, start sector and sector count, with
// no CHS bytes.
struct old_entry_s {
    std::uint8_t status;
    std::uint8_t type;
    std::uint32_t start;
    std::uint32_t count;
};

// A sector 0 with a disk signature and the given entries in slots 1, 2, ...
std::array<std::uint8_t, 512> old_table(const std::vector<old_entry_s>& entries)
{
    std::array<std::uint8_t, 512> s{};
    put_le32(s, MBR_DiskSignature, 0xC0FFEE11);
    for (std::size_t e = 0; e < entries.size(); ++e) {
        // e = 0 fills the first slot, so the vector's order is the slot order.
        const std::size_t at = MBR_PartitionTable + e * MBR_EntrySize;
        s[at] = entries[e].status;
        s[at + 1] = 0xFE;  // CHS bytes that a kept entry keeps as they are
        s[at + 4] = entries[e].type;
        put_le32(s, at + 8, entries[e].start);
        put_le32(s, at + 12, entries[e].count);
    }
    // The 0x55 0xAA signature in the last two bytes marks the sector as a boot record.
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

// A new table entry reduced to what the plan decides, with its fate telling where it came from;
// the defaulted == lets EXPECT_EQ compare whole vectors.
struct new_entry_s {
    std::uint8_t status;
    std::uint8_t type;
    std::uint64_t start;
    std::uint64_t count;
    entry_fate_e fate;
    bool operator==(const new_entry_s&) const = default;
};

// Gives gtest readable output for new_entry_s, with the type in hex as the tables write it.
void PrintTo(const new_entry_s& e, std::ostream* os)
{
    *os << "{" << int(e.status) << ", 0x" << std::hex << int(e.type) << std::dec << ", " << e.start << ", " << e.count
        << ", fate " << int(e.fate) << "}";
}

// One planning case; the fields after expected have defaults, so short cases can stop after the
// new table.
struct plan_case_s {
    const char* name;
    std::vector<old_entry_s> old;
    QList<partition_item_s> found;
    std::vector<new_entry_s> expected;  // the new table, when it can be written
    repair_refusal_e refusal = repair_refusal_e::none;
    // Checked only for as many old entries as it lists, so an empty list checks none.
    std::vector<entry_fate_e> old_fates = {};
    // Partitions found inside an extended partition, which the plan keeps out of the new table.
    QList<partition_item_s> inside_kept = {};
    // With 1000000 sectors, an old entry at 999000 with 5000 sectors reaches past the end.
    std::uint64_t drive = 1000000;  // sectors
    // Found partitions that overlap a kept entry, each paired with the 1-based slot of that entry.
    QList<overlapping_partition_s> overlapping_kept = {};
};

// Short names for the fates keep the case table readable.
constexpr auto kept = entry_fate_e::kept;
constexpr auto found = entry_fate_e::found;
constexpr auto replaced = entry_fate_e::replaced;
constexpr auto dropped = entry_fate_e::dropped;

// The last value is the inclusive end sector: 152399 − 102400 + 1 = 50000 sectors, and fat_b holds
// 100000.
const partition_item_s ntfs_a{"NTFS", 7, 102400, 152399};
const partition_item_s fat_b{"FAT32", 12, 300000, 399999};

}  // namespace

TEST(partition_table, plans_keep_what_they_do_not_replace)
{
    // Fields read: name, old entries, found partitions, expected new table, refusal, old fates,
    // logical partitions kept out, drive size, overlaps. The expectations show that with no active
    // old entry the first new entry gets 0x80, and that new entries come out in order of start
    // sector. Four kept entries plus ntfs_a need five slots. The GPT case is refused for its 0xEE
    // type. 5000000000 lies past 2^32 = 4294967296 sectors.
    const plan_case_s cases[] = {
        {"wiped table: the found partition is written and boots", {}, {ntfs_a}, {{0x80, 7, 102400, 50000, found}}},
        {"a Linux entry stays, the NTFS entry is replaced in its place",
         {{0x00, 0x83, 2048, 100000}, {0x00, 0x07, 102400, 40000}},
         {ntfs_a},
         {{0x80, 0x83, 2048, 100000, kept}, {0x00, 7, 102400, 50000, replaced}},
         repair_refusal_e::none,
         {kept, replaced}},
        {"the active flag stays with the partition that had it",
         {{0x00, 0x83, 2048, 100000}, {0x80, 0x83, 500000, 1000}},
         {ntfs_a},
         {{0x00, 0x83, 2048, 100000, kept}, {0x00, 7, 102400, 50000, found}, {0x80, 0x83, 500000, 1000, kept}}},
        {"a replaced active entry passes its flag on",
         {{0x00, 0x83, 2048, 100000}, {0x80, 0x07, 102400, 1}},
         {ntfs_a},
         {{0x00, 0x83, 2048, 100000, kept}, {0x80, 7, 102400, 50000, replaced}}},
        {"a live entry that a found partition overlaps is kept, and the found one is not written",
         {{0x80, 0x83, 100000, 10000}},
         {ntfs_a},
         {{0x80, 0x83, 100000, 10000, kept}},
         repair_refusal_e::none,
         {kept},
         {},
         1000000,
         {{ntfs_a, 1}}},
        {"an overlap of a few sectors at the entry's end keeps the entry; the next found one is written",
         {{0x00, 0x83, 2048, 102400 - 2048 + 8}},
         {ntfs_a, fat_b},
         {{0x80, 0x83, 2048, 102400 - 2048 + 8, kept}, {0x00, 12, 300000, 100000, found}},
         repair_refusal_e::none,
         {kept},
         {},
         1000000,
         {{ntfs_a, 1}}},
        {"a found partition that starts at one entry but reaches into the next gives up neither",
         {{0x00, 0x07, 102400, 1000}, {0x00, 0x83, 150000, 1000}},
         {ntfs_a},
         {{0x80, 0x07, 102400, 1000, kept}, {0x00, 0x83, 150000, 1000, kept}},
         repair_refusal_e::none,
         {kept, kept},
         {},
         1000000,
         {{ntfs_a, 2}}},
        {"entries outside the drive or without sectors are dropped",
         {{0x00, 0x83, 999000, 5000}, {0x00, 0x83, 5000, 0}},
         {ntfs_a},
         {{0x80, 7, 102400, 50000, found}},
         repair_refusal_e::none,
         {dropped, dropped}},
        {"logical partitions stay inside their extended partition",
         {{0x80, 0x83, 2048, 100000}, {0x00, 0x05, 200000, 300000}},
         {ntfs_a, fat_b},
         {{0x80, 0x83, 2048, 100000, kept}, {0x00, 7, 102400, 50000, found}, {0x00, 0x05, 200000, 300000, kept}},
         repair_refusal_e::none,
         {kept, kept},
         {fat_b}},
        {"five entries are not written",
         {{0x80, 0x83, 2048, 1000}, {0, 0x83, 4096, 1000}, {0, 0x83, 8192, 1000}, {0, 0x83, 600000, 1000}},
         {ntfs_a},
         {},
         repair_refusal_e::too_many},
        {"a protective GPT entry refuses the repair",
         {{0x00, 0xEE, 1, 999999}},
         {ntfs_a},
         {},
         repair_refusal_e::gpt_disk},
        {"a partition past 2^32 sectors cannot be described",
         {},
         {{"NTFS", 7, 5000000000ull, 5000100000ull}},
         {},
         repair_refusal_e::beyond_mbr,
         {},
         {},
         6000000000ull},
        {"nothing found writes nothing", {{0x80, 0x83, 2048, 1000}}, {}, {}, repair_refusal_e::nothing_found},
    };
    // An all-zero second sector has no GPT header, so only an old entry's type can make a case a
    // GPT disk.
    const std::array<std::uint8_t, 512> no_gpt{};
    for (const plan_case_s& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sector0 = old_table(c.old);
        const table_plan_s plan = plan_partition_table(sector0, no_gpt, c.found, c.drive);
        EXPECT_EQ(plan.refusal, c.refusal) << plan.reason.toStdString();
        // A reason is given exactly when the plan refuses.
        EXPECT_EQ(plan.reason.isEmpty(), c.refusal == repair_refusal_e::none);
        std::vector<new_entry_s> got;
        for (const table_entry_s& n : plan.new_entries)
            got.push_back({n.status, n.type, n.start_sector, n.sector_count, n.fate});
        // A refused plan's entries are not compared, since no table is written from them.
        if (c.refusal == repair_refusal_e::none) {
            EXPECT_EQ(got, c.expected);
        }
        for (std::size_t k = 0; k < c.old_fates.size(); ++k)
            EXPECT_EQ(plan.old_entries[static_cast<qsizetype>(k)].fate, c.old_fates[k]) << "old entry " << k + 1;
        EXPECT_EQ(plan.inside_kept, c.inside_kept);
        EXPECT_EQ(plan.overlapping_kept, c.overlapping_kept);
        // Refused plans build no sector, so the byte checks below are skipped.
        if (c.refusal != repair_refusal_e::none)
            continue;

        // The sector: program, signature, the entries in order, kept ones byte for byte.
        const auto mbr = build_master_boot_record(sector0, plan.new_entries, geo_255_63);
        const auto program = boot_program();
        // The code area of a sector from old_table is all zeros, so the plan writes its own
        // program, which must lead the sector.
        EXPECT_TRUE(std::equal(program.begin(), program.end(), mbr.begin()));
        EXPECT_EQ(le32(mbr, MBR_DiskSignature), 0xC0FFEE11u);
        EXPECT_EQ(mbr[510], 0x55);
        EXPECT_EQ(mbr[511], 0xAA);
        for (std::size_t e = 0; e < MBR_Entries; ++e) {
            const std::size_t at = MBR_PartitionTable + e * MBR_EntrySize;
            // Slots past the new entries must be all zero.
            if (e >= got.size()) {
                EXPECT_TRUE(
                    std::all_of(mbr.begin() + at, mbr.begin() + at + 16, [](std::uint8_t b) { return b == 0; }));
                continue;
            }
            EXPECT_EQ(mbr[at], got[e].status);
            EXPECT_EQ(mbr[at + 4], got[e].type);
            EXPECT_EQ(le32(mbr, at + 8), got[e].start);
            EXPECT_EQ(le32(mbr, at + 12), got[e].count);
            // Only kept entries still carry the 0xFE that old_table put at offset 1; the others
            // get CHS bytes computed from the geometry.
            if (got[e].fate == kept) {
                EXPECT_EQ(mbr[at + 1], 0xFE);
            }
        }
    }
}

TEST(partition_table, boot_code_already_in_sector_0_is_kept)
{
    struct boot_case_s {
        const char* name;
        std::vector<std::pair<std::size_t, std::uint8_t>> bytes;  // set in an old sector 0
        boot_code_e expected;
    };
    // The cases mark where the code area ends: byte 439 counts as boot code, bytes 440 and 445 do
    // not, and an area of zeros holds none.
    const boot_case_s cases[] = {
        {"zeros: our program is written", {}, boot_code_e::written},
        {"a loader's first stage is kept", {{0, 0xEB}, {1, 0x63}, {2, 0x90}, {0x180, 0x55}}, boot_code_e::kept},
        {"one byte at the end of the code area is kept", {{439, 0x01}}, boot_code_e::kept},
        {"a disk signature alone is no boot code", {{440, 0x11}, {445, 0x22}}, boot_code_e::written},
    };
    const std::array<std::uint8_t, 512> no_gpt{};
    for (const boot_case_s& c : cases) {
        SCOPED_TRACE(c.name);
        auto sector0 = old_table({{0x80, 0x83, 2048, 1000}});
        // The signature is cleared, so only the bytes a case sets are non-zero ahead of the table.
        put_le32(sector0, MBR_DiskSignature, 0);
        for (const auto& [at, value] : c.bytes)
            sector0[at] = value;
        const table_plan_s plan = plan_partition_table(sector0, no_gpt, {ntfs_a}, 1000000);
        ASSERT_EQ(plan.refusal, repair_refusal_e::none) << plan.reason.toStdString();
        EXPECT_EQ(plan.boot_code, c.expected);
        EXPECT_EQ(boot_code_name(plan.boot_code), c.expected == boot_code_e::kept ? "kept" : "written");
        const plan_words_s words;
        const QStringList lines = describe_table_plan(plan, words);
        // The plan's description ends with the line for its boot code.
        EXPECT_EQ(lines.last(), c.expected == boot_code_e::kept ? words.boot_kept : words.boot_written);

        const auto mbr = build_master_boot_record(sector0, plan.new_entries, geo_255_63);
        const auto program = boot_program();
        if (c.expected == boot_code_e::kept) {
            // When the code is kept, everything before the disk signature comes from the old
            // sector.
            EXPECT_TRUE(std::equal(sector0.begin(), sector0.begin() + MBR_DiskSignature, mbr.begin()));
        } else {
            EXPECT_TRUE(std::equal(program.begin(), program.end(), mbr.begin()));
        }
        // In both cases the bytes from the disk signature up to the table come over unchanged.
        EXPECT_TRUE(std::equal(sector0.begin() + MBR_DiskSignature, sector0.begin() + MBR_PartitionTable,
                               mbr.begin() + MBR_DiskSignature));
    }
}

TEST(partition_table, gpt_is_told_by_its_protective_entry_or_its_header)
{
    std::array<std::uint8_t, 512> sector0{}, sector1{};
    EXPECT_FALSE(is_gpt_disk(sector0, sector1));
    // A header with a CRC that holds, then one that does not.
    std::memcpy(sector1.data(), "EFI PART", 8);
    // Offset 8 holds the revision and offset 12 the header size of 92 bytes that the CRC covers.
    put_le32(sector1, 8, 0x00010000);
    put_le32(sector1, 12, 92);
    // The CRC field at offset 16 must be zero while the CRC over the 92 header bytes is computed,
    // and then takes the result.
    put_le32(sector1, 16, 0);
    put_le32(sector1, 16, static_cast<std::uint32_t>(::crc32(0L, sector1.data(), 92)));
    EXPECT_TRUE(is_gpt_disk(sector0, sector1));
    // Byte 40 lies inside the 92 bytes the CRC covers, so flipping one bit makes the header fail.
    sector1[40] ^= 1;
    EXPECT_FALSE(is_gpt_disk(sector0, sector1));
    // The protective entry alone, in any slot.
    sector0 = old_table({{0, 0x83, 2048, 100}, {0, 0xEE, 1, 100000}});
    EXPECT_TRUE(is_gpt_disk(sector0, sector1));
}

namespace {

// Each test gets its own temporary folder, removed with the fixture, holding the image and a
// backups folder.
struct repair_fixture_s {
    QTemporaryDir dir;
    QString image;
    QString backups;
};

// An image with a disk signature in sector 0, two real partitions and data between them.
void build_repairable(repair_fixture_s& f)
{
    // An ASSERT in a void helper only leaves the helper, so each caller checks HasFatalFailure
    // afterwards.
    ASSERT_TRUE(f.dir.isValid());
    f.image = f.dir.filePath("lost.img");
    f.backups = f.dir.filePath("backups");
    QDir().mkpath(f.backups);
    make_sparse(f.image, 40 * cylinder_bytes);
    QByteArray sector0(512, '\0');
    for (int i = 0; i < 446; ++i)  // boot code and disk signature; the table itself is wiped
        sector0[i] = char(i * 13 + 1);
    write_at(f.image, 0, sector0);
    // A FAT32 volume of 140000 sectors from sector 2048, 4096 bytes of 'x' at sector 300000
    // between the partitions, and an NTFS volume of 30000 sectors at sector 400000.
    splice(f.image, 2048, make_fat32(f.dir.path(), "a.fat", 140000));
    write_at(f.image, 300000ull * 512, QByteArray(4096, 'x'));
    splice(f.image, 400000, make_ntfs(f.dir.path(), "b.ntfs", 30000));
}

// Returns the result of write_partition_table, or -2 when no drive item can be made for the path,
// so a failure to open shows apart from a refused write's -1.
int search_and_repair(partition_repair_c& r, const QString& path, const QString& backups)
{
    const std::optional<drive_item_s> d = make_drive_item(path);
    if (!d)
        return -2;
    r.set_drive(*d);
    r.set_backup_folder(backups);
    r.start_search();
    r.wait();
    // The write comes only after wait() returns, so it works from the completed search.
    return r.write_partition_table();
}

}  // namespace

TEST(partition_repair, rewrites_only_sector_0_and_keeps_a_backup)
{
    repair_fixture_s f;
    build_repairable(f);
    if (HasFatalFailure())
        return;
    const QByteArray old_sector0 = read_at(f.image, 0, 512);
    QFile copy(f.image);
    const QString before = f.dir.filePath("before.img");
    // The untouched copy lets the test later lay the repaired sector 0 onto it and compare
    // whole-file digests.
    ASSERT_TRUE(copy.copy(before));

    partition_repair_c r;
    ASSERT_EQ(search_and_repair(r, f.image, f.backups), 0) << r.last_error().toStdString();
    ASSERT_EQ(r.found_count(), 2);

    // The backup holds the old sector, and nothing but sector 0 changed.
    QString error;
    const std::optional<table_backup_s> backup = read_table_backup(r.last_backup_path(), &error);
    ASSERT_TRUE(backup) << error.toStdString();
    // The backup records the drive's size in sectors: the image length divided by 512.
    EXPECT_EQ(backup->drive_sectors, 40 * cylinder_bytes / 512);
    // Exactly one saved range: sector 0 with its old bytes.
    EXPECT_EQ(backup->ranges, (QList<sector_range_s>{{0, old_sector0}}));
    EXPECT_EQ(QFileInfo(r.last_backup_path()).dir().absolutePath(), QDir(f.backups).absolutePath());
    // After the new sector 0 is put on the copy, both files match only if no other byte changed.
    write_at(before, 0, read_at(f.image, 0, 512));
    EXPECT_EQ(file_md5(before), file_md5(f.image));

    // The code in sector 0 stays as it was, with the disk signature and the two bytes after it.
    const QByteArray mbr = read_at(f.image, 0, 512);
    EXPECT_EQ(mbr.left(446), old_sector0.left(446));
    // The fixture's patterned bytes count as boot code, so the plan keeps them instead of writing
    // its own program.
    EXPECT_EQ(r.last_plan().boot_code, boot_code_e::kept);
    // The FAT32 entry is active with type 0x0C and the same start CHS as in the first test: 2048
    // gives head 32, sector 33.
    EXPECT_EQ(mbr.mid(446, 5), hex("80 20 21 00 0C"));
    const auto* m = reinterpret_cast<const std::uint8_t*>(mbr.constData());
    const std::span<const std::uint8_t> ms(m, 512);
    EXPECT_EQ(le32(ms, 446 + 8), 2048u);
    EXPECT_EQ(le32(ms, 446 + 12), 140000u);
    // The second entry starts at 462 = 446 + 16 and has type 7.
    EXPECT_EQ(ms[462 + 4], 7);
    EXPECT_EQ(le32(ms, 462 + 8), 400000u);
    EXPECT_EQ(le32(ms, 462 + 12), 30000u);
    EXPECT_EQ(mbr.mid(478, 32), QByteArray(32, '\0'));  // entries 3 and 4 unused
    EXPECT_EQ(mbr.right(2), hex("55 AA"));

    // The written table now leads the search to the same partitions.
    partition_repair_c again;
    // The second search also reads the written table, and its write succeeds too, leaving another
    // backup in the same folder.
    EXPECT_EQ(search_and_repair(again, f.image, f.backups), 0);
    EXPECT_EQ(again.found_partitions(), r.found_partitions());
}

TEST(partition_repair, a_restore_gives_back_the_bytes_the_repair_replaced)
{
    repair_fixture_s f;
    build_repairable(f);
    if (HasFatalFailure())
        return;
    // Digests before and after the repair are what each restore and undo are compared against.
    const QByteArray original = file_md5(f.image);
    const QByteArray old_sector0 = read_at(f.image, 0, 512);
    partition_repair_c r;
    ASSERT_EQ(search_and_repair(r, f.image, f.backups), 0) << r.last_error().toStdString();
    const QByteArray repaired = file_md5(f.image);
    ASSERT_NE(repaired, original);

    // A backup of today's format, then one of sector 0 alone as older versions saved it:
    // each restore writes the original bytes back, after saving the repaired ones.
    const QString old_backup = f.dir.filePath("old-backup.bin");
    // A backup in the older format is just the 512 bytes of sector 0 as a file.
    write_at(old_backup, 0, old_sector0);
    // Each pass starts and ends with the image repaired, since the undo at its end applies the
    // restore's own backup.
    for (const QString& path : {r.last_backup_path(), old_backup}) {
        SCOPED_TRACE(path.toStdString());
        QString error;
        const std::optional<table_backup_s> backup = read_table_backup(path, &error);
        ASSERT_TRUE(backup) << error.toStdString();
        // read_table_backup marks the raw-sector file as old format and the repair's backup as
        // not.
        EXPECT_EQ(backup->old_format, path == old_backup);
        const restore_result_s restored = restore_table_backup(*make_drive_item(f.image), *backup, f.backups);
        ASSERT_TRUE(restored.written) << restored.error.toStdString();
        EXPECT_EQ(file_md5(f.image), original);
        // The restore's own backup holds the repaired sector, and undoes the restore.
        const std::optional<table_backup_s> undo = read_table_backup(restored.backup_path, &error);
        ASSERT_TRUE(undo) << error.toStdString();
        ASSERT_TRUE(restore_table_backup(*make_drive_item(f.image), *undo, f.backups).written);
        EXPECT_EQ(file_md5(f.image), repaired);
    }
}

TEST(partition_repair, refuses_without_a_backup_and_leaves_the_drive_alone)
{
    repair_fixture_s f;
    build_repairable(f);
    if (HasFatalFailure())
        return;
    const QByteArray before = file_md5(f.image);
    partition_repair_c r;
    // The backup folder does not exist, so the write is refused with -1 and the digest shows the
    // image untouched.
    EXPECT_EQ(search_and_repair(r, f.image, f.dir.filePath("no/such/folder")), -1);
    EXPECT_TRUE(r.last_error().contains("cannot save")) << r.last_error().toStdString();
    EXPECT_EQ(file_md5(f.image), before);

    partition_repair_c no_drive;
    // With no drive set, the write also returns -1.
    EXPECT_EQ(no_drive.write_partition_table(), -1);
}

namespace {
// A disk that accepts writes but keeps its old bytes, as a failing medium may.
class forgetful_device : public memory_device {
public:
    using memory_device::memory_device;
    // Reports every byte as written but stores none, so the buffer keeps its old contents.
    std::int64_t write_at(std::uint64_t, const void*, std::size_t n) override { return static_cast<std::int64_t>(n); }
};
}  // namespace

TEST(partition_repair, a_write_that_does_not_read_back_is_a_failure)
{
    // 20000 zeroed sectors behind a shared_ptr, so each device the factory creates sees the same
    // bytes.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(20000 * 512);
    const QByteArray boot = ntfs_boot_sector(100);
    // An NTFS boot sector at sector 63 gives the scan one partition to find.
    std::memcpy(bytes->data() + 63 * 512, boot.constData(), 512);
    // Any open of "mem:forgetful" returns a forgetful_device over the shared buffer.
    register_device("mem:forgetful", [bytes](device_access) { return std::make_unique<forgetful_device>(bytes); });
    QTemporaryDir dir;
    partition_repair_c r;
    drive_item_s d;
    d.path = "mem:forgetful";
    d.size = bytes->size();
    d.geometry = geo_255_63;
    r.set_drive(d);
    r.set_backup_folder(dir.path());
    // scan_drive runs the search and returns 0 here, with no start_search or wait.
    ASSERT_EQ(r.scan_drive(d), 0);
    ASSERT_EQ(r.found_count(), 1);
    // The written sector is read back and still holds the old bytes, so the write returns -1 with
    // that error.
    EXPECT_EQ(r.write_partition_table(), -1);
    EXPECT_TRUE(r.last_error().contains("reads back different")) << r.last_error().toStdString();
    // Unregistering keeps the name from reaching later tests.
    unregister_device("mem:forgetful");
}
