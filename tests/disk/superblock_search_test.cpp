// The partition search on Linux file systems, swap and LUKS made by their own tools, on
// claims that overlap, and on file systems stored as files inside others.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

#include "disk/drive_list.h"
#include "disk/partition_repair.h"
#include "disk/superblocks.h"
#include "tests/support/fat_images.h"
#include "tests/support/images.h"

using namespace test_images;

namespace {

// Opens the image as a drive, expects the scan to return 0 and returns what it found as a
// std::vector, so that whole lists can be compared with EXPECT_EQ. If no drive item can be made,
// it records the failure and returns an empty list, so later comparisons fail instead of
// dereferencing an empty optional.
std::vector<partition_item_s> search_image(const QString& path, partition_repair_c& s)
{
    const std::optional<drive_item_s> drive = make_drive_item(path);
    EXPECT_TRUE(drive);
    if (!drive)
        return {};
    EXPECT_EQ(s.scan_drive(*drive), 0);
    const QList<partition_item_s> found = s.found_partitions();
    return {found.begin(), found.end()};
}

// The end sector is inclusive: a start of 2048 with 65536 sectors gives an end of 67583.
partition_item_s item(const char* fs, int type, std::uint64_t start, std::uint64_t sectors, const QString& note = {})
{
    partition_item_s p{fs, type, start, start + sectors - 1};
    p.note = note;
    return p;
}

}  // namespace

TEST(superblock_search, linux_file_systems_swap_and_luks_with_the_sizes_they_record)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    const QString path = dir.filePath("linux.img");
    // 1,400,000 sectors hold every volume below with gaps between them; the last one, at 1300000
    // with 8192 sectors, ends well before the drive does.
    make_sparse(path, 1400000ull * 512);
    struct placed_s {
        std::uint64_t start;
        QString volume;
        partition_item_s expected;
    };
    // Each start lies past the end of the volume before it, for example 2048 + 65536 = 67584 <
    // 70000, so no two claims overlap. The list is in ascending order of start, and the found list
    // is compared in that same order.
    const std::vector<placed_s> placed = {
        {2048, make_ext(d, "a.ext4", 65536), item("ext4", 0x83, 2048, 65536)},
        // 1 KiB blocks: the copy of the superblock in group 1 starts block 8193.
        {70000, make_volume(d, "b.ext2", 16384, "mkfs.ext2", {"-q", "-F", "-b", "1024"}),
         item("ext2", 0x83, 70000, 16384)},
        {90000, make_volume(d, "c.ext3", 8192, "mkfs.ext3", {"-q", "-F"}), item("ext3", 0x83, 90000, 8192)},
        // Large enough for the mirror of its superblock at 64 MiB.
        {100000, make_volume(d, "d.btrfs", 262144, "mkfs.btrfs", {"-q", "-f"}), item("btrfs", 0x83, 100000, 262144)},
        {400000, make_volume(d, "e.xfs", 614400, "mkfs.xfs", {"-q", "-f"}), item("xfs", 0x83, 400000, 614400)},
        {1100000, make_volume(d, "f.swap", 8192, "mkswap", {"-q"}), item("swap", 0x82, 1100000, 8192)},
        // Its payload's size is not recorded: it reaches to the next partition.
        {1200000, make_luks(d, "g.luks", 65536), item("LUKS", 0x83, 1200000, 100000)},
        {1300000, make_ext(d, "h.ext4", 8192), item("ext4", 0x83, 1300000, 8192)},
    };
    std::vector<partition_item_s> expected;
    // The expected list is built in splice order, which is also the order of the starts.
    for (const placed_s& p : placed) {
        splice(path, p.start, p.volume);
        expected.push_back(p.expected);
    }
    partition_repair_c s;
    EXPECT_EQ(search_image(path, s), expected);

    // LUKS as the last partition reaches to the drive's end.
    const QString last = dir.filePath("luks-last.img");
    // A second image of 100000 sectors holds only the LUKS volume, so nothing follows it.
    make_sparse(last, 100000ull * 512);
    splice(last, 4096, placed[6].volume);
    partition_repair_c t;
    // 100000 - 4096 = 95904 sectors, ending at sector 99999, the drive's last.
    EXPECT_EQ(search_image(last, t), std::vector<partition_item_s>{item("LUKS", 0x83, 4096, 100000 - 4096)});

    // Only the file system name is set here, so each type GUID comes from that name alone; ext4
    // and xfs map to the same GUID.
    for (const auto& [fs, guid] :
         std::vector<std::pair<const char*, const char*>>{{"ext4", "0FC63DAF-8483-4772-8E79-3D69D8477DE4"},
                                                          {"xfs", "0FC63DAF-8483-4772-8E79-3D69D8477DE4"},
                                                          {"swap", "0657FD6D-A4AB-43C4-84E5-0933C84B4F4F"},
                                                          {"LUKS", "CA7D7CCB-63ED-4C53-861C-1742536059CC"},
                                                          {"exFAT", "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"}})
        EXPECT_EQ(partition_item_s{fs}.type_guid(), guid) << fs;
}

TEST(superblock_search, a_file_system_whose_first_superblock_is_gone_is_found_by_a_copy)
{
    // The copies lie in ext's block group 1, XFS's allocation group 1 and btrfs's mirror at
    // 64 MiB; each gives the real start.
    QTemporaryDir dir;
    const QString d = dir.path();
    struct lost_s {
        const char* name;
        QString volume;
        std::uint64_t sectors;
        // ext keeps its superblock at byte 1024 (sector 2), XFS at sector 0 and btrfs at 64 KiB
        // (sector 128).
        std::uint64_t first_superblock;  // the sector wiped, counted from the volume's start
    };
    const lost_s cases[] = {
        {"ext4", make_ext(d, "a.ext4", 65536), 65536, 2},
        {"xfs", make_volume(d, "b.xfs", 614400, "mkfs.xfs", {"-q", "-f"}), 614400, 0},
        {"btrfs", make_volume(d, "c.btrfs", 262144, "mkfs.btrfs", {"-q", "-f"}), 262144, 128},
    };
    for (const lost_s& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("%1.img").arg(c.name));
        // The 8192 spare sectors after the volume keep its end clear of the drive's end.
        make_sparse(path, (c.sectors + 8192) * 512);
        splice(path, 4096, c.volume);
        // Only the one sector holding the primary superblock is zeroed. The expected entry keeps
        // the real start of 4096 and the full size, and its note names the backup.
        write_at(path, (4096 + c.first_superblock) * 512, QByteArray(512, '\0'));
        partition_repair_c s;
        EXPECT_EQ(search_image(path, s),
                  std::vector<partition_item_s>{item(c.name, 0x83, 4096, c.sectors, "found by its backup superblock")});
    }
}

// recognise_superblock is called directly on bytes in memory, with no drive or scan involved.
TEST(superblock_search, near_misses_are_not_taken_for_a_superblock)
{
    // A real superblock of each kind, each with one field broken in turn.
    QTemporaryDir dir;
    const QString d = dir.path();
    struct source_s {
        superblock_mark_e mark;
        QByteArray bytes;  // from the volume's start
        std::size_t at;    // the sector holding the mark
    };
    // Each head covers the sector holding the mark plus the fields being broken. For btrfs, 136
    // sectors reach past the superblock at sector 128.
    const auto head = [](const QString& path, int sectors) { return read_at(path, 0, sectors * 512); };
    const source_s ext{mark_ext, head(make_ext(d, "a.ext4", 8192), 4), 2};
    const source_s btrfs{mark_btrfs, head(make_volume(d, "b.btrfs", 262144, "mkfs.btrfs", {"-q", "-f"}), 136), 128};
    const source_s xfs{mark_xfs, head(make_volume(d, "c.xfs", 614400, "mkfs.xfs", {"-q", "-f"}), 2), 0};
    const source_s swap{mark_swap, head(make_volume(d, "d.swap", 8192, "mkswap", {"-q"}), 8), 7};
    const source_s luks{mark_luks, head(make_luks(d, "e.luks", 65536), 1), 0};
    struct broken_s {
        const char* what;
        const source_s* source;
        std::size_t offset;  // from the volume's start
        QByteArray bytes;    // empty: the superblock as it is, which is taken
    };
    // Offsets count from the volume's start, so an ext field lies at 1024 plus its place in the
    // superblock. ext fields are little-endian: 7 gives a block size of 1024 << 7 = 2^17. XFS and
    // LUKS fields are big-endian: 0x0bb8 = 3000, 0x0100 = 256, 0x3e8 = 1000. The 56 bytes of
    // "magic only" stop just short of ext's magic at offset 56.
    const std::vector<broken_s> cases = {
        {"ext as made", &ext, 0, {}},
        {"ext block size 2^17", &ext, 1024 + 24, QByteArray::fromHex("07000000")},
        {"ext blocks per group not a multiple of 8", &ext, 1024 + 32, QByteArray::fromHex("01800000")},
        {"ext group number past its groups", &ext, 1024 + 90, QByteArray::fromHex("ff00")},
        {"ext checksum", &ext, 1024 + 0x3FC, QByteArray::fromHex("00000000")},
        {"ext magic only", &ext, 1024, QByteArray(56, '\x11')},
        {"btrfs as made", &btrfs, 0, {}},
        {"btrfs checksum", &btrfs, 65536 + 200, "x"},
        {"btrfs copy at no copy's place", &btrfs, 65536 + 48, QByteArray::fromHex("0000020000000000")},
        {"xfs as made", &xfs, 0, {}},
        {"xfs block size 3000", &xfs, 4, QByteArray::fromHex("00000bb8")},
        {"xfs sector size 256", &xfs, 102, QByteArray::fromHex("0100")},
        {"xfs blocks beyond its groups", &xfs, 8, QByteArray::fromHex("00000000ffffffff")},
        {"xfs without its free-space header", &xfs, 512, QByteArray(4, '\0')},
        {"swap as made", &swap, 0, {}},
        {"swap version 2", &swap, 1024, QByteArray::fromHex("02000000")},
        {"swap of one page", &swap, 1028, QByteArray::fromHex("00000000")},
        {"LUKS as made", &luks, 0, {}},
        {"LUKS version 3", &luks, 6, QByteArray::fromHex("0003")},
        {"LUKS header size 1000", &luks, 8, QByteArray::fromHex("00000000000003e8")},
        {"LUKS UUID not text", &luks, 170, QByteArray(1, '\0')},
    };
    for (const broken_s& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray bytes = c.source->bytes;
        ASSERT_GE(bytes.size(), 512);
        // The replacement has the same length as the bytes it covers, so the buffer's size stays
        // the same; an empty value at offset 0 changes nothing.
        bytes.replace(static_cast<qsizetype>(c.offset), c.bytes.size(), c.bytes);
        const auto* at = reinterpret_cast<const std::uint8_t*>(bytes.constData()) + c.source->at * 512;
        // Sectors are counted relative to the mark's sector, and reads before the buffer or past
        // its end return false. With btrfs (at = 128), a relative -128 reads sector 0. With ext (4
        // sectors, at = 2), a relative 2 would need 2560 bytes and is refused.
        const auto read = [&](std::int64_t relative, std::span<std::uint8_t, 512> out) {
            const std::int64_t sector = static_cast<std::int64_t>(c.source->at) + relative;
            if (sector < 0 || (sector + 1) * 512 > bytes.size())
                return false;
            std::memcpy(out.data(), bytes.constData() + sector * 512, 512);
            return true;
        };
        // When superblock_marks does not report the expected mark at that sector, the case counts
        // as not recognised without calling recognise_superblock.
        const std::optional<superblock_s> sb =
            superblock_marks(at) & c.source->mark ? recognise_superblock(c.source->mark, read) : std::nullopt;
        EXPECT_EQ(sb.has_value(), c.bytes.isEmpty());
    }
}

TEST(superblock_search, a_later_file_system_inside_an_earlier_ones_claim_cuts_it)
{
    // An exFAT whose boot sector claims 99 MiB, over an NTFS that starts 60 MiB in: both are
    // found, and the exFAT is cut where the NTFS starts; its entry ends there.
    QTemporaryDir dir;
    const QString path = dir.filePath("claims.img");
    make_sparse(path, 300000ull * 512);
    // The exFAT claims 202752 sectors from 2048, so it would end at 204799. The NTFS starts at
    // 2048 + 122880 = 124928, inside that claim, and ends at 165887.
    const std::uint64_t exfat_sectors = 99 * 2048, ntfs_start = 2048 + 60 * 2048, ntfs_sectors = 40960;
    splice(path, 2048, make_exfat(dir.path(), "big.exfat", exfat_sectors));
    splice(path, ntfs_start, make_ntfs(dir.path(), "n.ntfs", ntfs_sectors));
    partition_repair_c s;
    // The found entry keeps the exFAT's claimed size; the cut shows only in cut_at and the note.
    partition_item_s exfat =
        item("exFAT", 7, 2048, exfat_sectors, QStringLiteral("cut at sector %1 where NTFS starts").arg(ntfs_start));
    exfat.cut_at = ntfs_start;
    EXPECT_EQ(search_image(path, s), (std::vector<partition_item_s>{exfat, item("NTFS", 7, ntfs_start, ntfs_sectors)}));

    // table_candidates applies the cut. The exFAT that would be written ends at 124927, the sector
    // before the NTFS.
    const QList<partition_item_s> written = table_candidates(s.found_partitions());
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written[0].end_sector, ntfs_start - 1);
}

TEST(superblock_search, a_file_system_stored_in_another_is_a_file_of_it_unless_it_lies_in_free_space)
{
    // A small ext2 image as a file on ext4 and on FAT32: its sectors are in use there, so it
    // is listed as inside the outer one, which keeps its size. The same image written into
    // the outer one's free space (an old file system left there) cuts it.
    QTemporaryDir dir;
    const QString d = dir.path();
    // A 2048-sector (1 MiB) ext2 volume that is used both as a file and as raw sectors.
    const QString inner = make_volume(d, "inner.ext2", 2048, "mkfs.ext2", {"-q", "-F"});
    QDir(d).mkdir("content");
    QFile::copy(inner, d + "/content/disk.img");
    // The outer volume ends at 2048 + 70016 - 1 = 72063, inside the 80000-sector image.
    const std::uint64_t outer_sectors = 70016;
    struct outer_s {
        const char* name;
        std::function<QString()> with_file;
        std::function<QString()> empty;
    };
    const outer_s outers[] = {
        {"ext4",
         [&] {
             return make_ext(d, "with.ext4", outer_sectors, {"-d", d + "/content"});
         },
         [&] { return make_ext(d, "empty.ext4", outer_sectors); }},
        {"FAT32",
         [&] {
             const QString fat = make_fat32(d, "with.fat", outer_sectors);
             // Copies the ext2 image into the FAT root as disk.img, so its sectors are allocated
             // there.
             mtools("mcopy", fat_image_s{fat, fat + "@p0", 0}, {inner, "::/disk.img"});
             return fat;
         },
         [&] { return make_fat32(d, "empty.fat", outer_sectors); }},
    };
    for (const outer_s& o : outers) {
        SCOPED_TRACE(o.name);
        const QString path = dir.filePath(QStringLiteral("%1.img").arg(o.name));
        make_sparse(path, 80000ull * 512);
        splice(path, 2048, o.with_file());
        partition_repair_c s;
        const std::vector<partition_item_s> found = search_image(path, s);
        ASSERT_EQ(found.size(), 2u);
        // The outer entry keeps its full recorded size. Its type is 12 for FAT32 and 0x83 for
        // ext4.
        EXPECT_EQ(found[0], item(o.name, o.name == QString("FAT32") ? 12 : 0x83, 2048, outer_sectors));
        EXPECT_EQ(found[1].file_system, "ext2");
        EXPECT_TRUE(found[1].inside_used);
        EXPECT_EQ(found[1].note, "inside " + QString(o.name) + " at sector 2048");
        // An inner volume whose sectors are in use by the outer one is not offered for the table;
        // only the outer one is.
        EXPECT_EQ(table_candidates(s.found_partitions()), QList<partition_item_s>{found[0]});

        make_sparse(path, 80000ull * 512);
        splice(path, 2048, o.empty());
        // 2048 + 70016 - 4096 = 67968. The ext2 then fills sectors 67968-70015, inside the empty
        // outer volume's range.
        const std::uint64_t free_start = 2048 + outer_sectors - 4096;
        splice(path, free_start, inner);
        partition_repair_c t;
        const std::vector<partition_item_s> cut = search_image(path, t);
        ASSERT_EQ(cut.size(), 2u);
        // The outer entry is cut where the ext2 starts, and the ext2 gets its own ordinary entry.
        EXPECT_EQ(cut[0].cut_at, free_start);
        EXPECT_EQ(cut[1], item("ext2", 0x83, free_start, 2048));
    }
}
