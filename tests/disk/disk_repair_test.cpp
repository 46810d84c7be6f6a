// Whole disks as people bring them: partitioned by sfdisk or sgdisk, holding file systems made
// by their own tools (ext4, btrfs, XFS, swap, LUKS, NTFS, FAT32, exFAT), damaged, searched and
// repaired. Afterwards the partitioning tool finds the table sound and lists every partition
// where it was, the sectors written were saved in the backup first, and every other byte of
// the disk is as it was. Disks of 4096-byte sectors are repaired through a loop device that
// has them.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "disk/drive_list.h"
#include "disk/partition_repair.h"
#include "disk/table_backup.h"
#include "tests/support/images.h"

using namespace test_images;

namespace {

enum class fs_e { ext4, btrfs, xfs, swap, luks, ntfs, fat32, exfat };

struct volume_s {
    fs_e fs;
    std::uint64_t start;     // in the disk's sectors
    std::uint64_t size;      // the partition's sectors; 0: to the disk's end
    std::uint64_t made = 0;  // the file system's own size when it is not the partition's
};

struct layout_s {
    bool gpt;
    std::uint32_t sector_bytes;
    std::uint64_t sectors;
    std::vector<volume_s> volumes;  // in start order
    // MBR: where the extended partition starts, before the volumes from `first_logical` on.
    std::uint64_t extended_start = 0;
    std::size_t first_logical = 4;
};

// The type sfdisk lists for a file system's partition, as the repair writes it.
QString listed_type(fs_e fs, bool gpt)
{
    switch (fs) {
    case fs_e::ext4:
    case fs_e::btrfs:
    case fs_e::xfs:
        return gpt ? "0FC63DAF-8483-4772-8E79-3D69D8477DE4" : "83";
    case fs_e::luks:
        return gpt ? "CA7D7CCB-63ED-4C53-861C-1742536059CC" : "83";
    case fs_e::swap:
        return gpt ? "0657FD6D-A4AB-43C4-84E5-0933C84B4F4F" : "82";
    case fs_e::ntfs:
    case fs_e::exfat:
        return gpt ? "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7" : "7";
    case fs_e::fat32:
        return gpt ? "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7" : "c";
    }
    return {};
}

// sgdisk's code for the same type.
QString sgdisk_code(fs_e fs)
{
    switch (fs) {
    case fs_e::luks:
        return "8309";
    case fs_e::swap:
        return "8200";
    case fs_e::ntfs:
    case fs_e::exfat:
    case fs_e::fat32:
        return "0700";
    default:
        return "8300";
    }
}

// A file system of `sectors` 512-byte sectors for a disk of `sector_bytes` sectors, made by its tool.
QString make_fs(const QString& dir, const QString& name, fs_e fs, std::uint64_t sectors, std::uint32_t sector_bytes)
{
    const QString big = QString::number(sector_bytes);
    switch (fs) {
    case fs_e::ext4:
        return make_ext(dir, name, sectors);
    case fs_e::btrfs:
        return make_volume(dir, name, sectors, "mkfs.btrfs", {"-q", "-f"});
    case fs_e::xfs:
        return make_volume(dir, name, sectors, "mkfs.xfs", {"-q", "-f"});
    case fs_e::swap:
        return make_volume(dir, name, sectors, "mkswap", {"-q"});
    case fs_e::luks:
        return make_luks(dir, name, sectors);
    case fs_e::ntfs:
        return sector_bytes == 512 ? make_ntfs(dir, name, sectors)
                                   : make_volume(dir, name, sectors, "mkntfs",
                                                 {"-F", "-Q", "-q", "-s", big, "-p", "0", "-H", "255", "-S", "63"});
    case fs_e::fat32:
        return sector_bytes == 512 ? make_fat32(dir, name, sectors)
                                   : make_volume(dir, name, sectors, "mkfs.fat", {"-F", "32", "-S", big});
    case fs_e::exfat:
        return make_exfat(dir, name, sectors);
    }
    return {};
}

std::uint64_t partition_size(const layout_s& l, const volume_s& v)
{
    return v.size ? v.size : l.sectors - v.start;
}

// The data partitions sfdisk lists on `disk` (extended entries left out), in start order.
std::vector<listed_partition_s> data_partitions(const QString& disk)
{
    std::vector<listed_partition_s> out;
    for (listed_partition_s p : sfdisk_list(disk))
        if (p.type != "5" && p.type != "f" && p.type != "85") {
            p.uuid.clear();
            out.push_back(p);
        }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    return out;
}

std::vector<listed_partition_s> expected_partitions(const layout_s& l)
{
    std::vector<listed_partition_s> out;
    for (const volume_s& v : l.volumes)
        out.push_back({v.start, partition_size(l, v), listed_type(v.fs, l.gpt), {}});
    return out;
}

// The image as a disk of its own sectors: the file itself, or a loop device of 4096-byte
// sectors over it for the object's life. `path` is empty when no such device could be had.
struct attached_s {
    std::unique_ptr<loop_device_s> loop;
    QString path;
    attached_s(const QString& image, std::uint32_t sector_bytes)
    {
        if (sector_bytes == 512) {
            path = image;
            return;
        }
        loop = std::make_unique<loop_device_s>(image, QStringList{"--sector-size", QString::number(sector_bytes)});
        path = loop->path;
    }
};

// Partitions the image as the layout says and puts each file system in its place. False
// when the layout needs a loop device that this machine does not give.
bool build_disk(const QString& dir, const QString& image, const layout_s& l)
{
    make_sparse(image, l.sectors * l.sector_bytes);
    {
        attached_s disk(image, l.sector_bytes);
        if (disk.path.isEmpty())
            return false;
        if (l.gpt) {
            QStringList args{"-a", "1"};
            for (std::size_t i = 0; i < l.volumes.size(); ++i) {
                const volume_s& v = l.volumes[i];
                args << "-n" << QStringLiteral("%1:%2:+%3").arg(i + 1).arg(v.start).arg(partition_size(l, v)) << "-t"
                     << QStringLiteral("%1:%2").arg(i + 1).arg(sgdisk_code(v.fs));
            }
            const tool_result_s made = run_tool("sgdisk", args << disk.path);
            EXPECT_EQ(made.code, 0) << made.out.toStdString();
        } else {
            QByteArray script = "label: dos\n";
            for (std::size_t i = 0; i < l.volumes.size(); ++i) {
                const volume_s& v = l.volumes[i];
                if (i == l.first_logical)
                    script += QStringLiteral("start=%1, type=5\n").arg(l.extended_start).toLatin1();
                script += QStringLiteral("start=%1, ").arg(v.start).toLatin1();
                if (v.size)
                    script += QStringLiteral("size=%1, ").arg(v.size).toLatin1();
                script += "type=" + listed_type(v.fs, false).toLatin1() + "\n";
            }
            sfdisk_output({"--no-reread", "--no-tell-kernel", "-q", disk.path}, script);
        }
    }
    const std::uint64_t per_sector = l.sector_bytes / 512;
    for (std::size_t i = 0; i < l.volumes.size(); ++i) {
        const volume_s& v = l.volumes[i];
        const std::uint64_t made = v.made ? v.made : partition_size(l, v);
        const QString fs = make_fs(dir, QStringLiteral("v%1").arg(i), v.fs, made * per_sector, l.sector_bytes);
        splice(image, v.start * per_sector, fs);
        QFile::remove(fs);
    }
    return true;
}

void zero(const QString& image, const layout_s& l, std::uint64_t sector, std::uint64_t count = 1)
{
    write_at(image, sector * l.sector_bytes, QByteArray(static_cast<qsizetype>(count * l.sector_bytes), '\0'));
}

// 512-byte sectors, four primary partitions: the exFAT's boot sector claims 48 MiB, over the
// ext4 partition after its own.
const layout_s mbr_four{false,
                        512,
                        220000,
                        {{fs_e::fat32, 2048, 69632},
                         {fs_e::ntfs, 73728, 40960},
                         {fs_e::exfat, 116736, 65536, 98304},
                         {fs_e::ext4, 182272, 32768}}};
// 512-byte sectors, five partitions: three primary ones, then btrfs and LUKS as logical ones
// (each 2048 sectors after its extended boot record, as sfdisk lays them out); LUKS reaches
// to the disk's end, as nothing records its size.
const layout_s mbr_five{false,
                        512,
                        471040,
                        {{fs_e::fat32, 2048, 69632},
                         {fs_e::ntfs, 71680, 40960},
                         {fs_e::swap, 112640, 16384},
                         {fs_e::btrfs, 131072, 262144},
                         {fs_e::luks, 395264, 0}},
                        129024,
                        3};
// 512-byte sectors, a GPT of Linux and Windows partitions; LUKS ends where NTFS starts.
const layout_s gpt_linux{true,
                         512,
                         1150000,
                         {{fs_e::ext4, 2048, 65536},
                          {fs_e::btrfs, 69632, 262144},
                          {fs_e::xfs, 331776, 614400},
                          {fs_e::swap, 948224, 16384},
                          {fs_e::luks, 966656, 65536},
                          {fs_e::ntfs, 1032192, 40960},
                          {fs_e::exfat, 1075200, 65536}}};
// 4096-byte sectors, a GPT, and an MBR whose last two partitions are logical ones.
const layout_s gpt_4k{true,
                      4096,
                      68096,
                      {{fs_e::ext4, 256, 8192},
                       {fs_e::ntfs, 8448, 8192},
                       {fs_e::swap, 16640, 2048},
                       {fs_e::fat32, 18688, 16384},
                       {fs_e::btrfs, 35072, 32768}}};
const layout_s mbr_4k{false,
                      4096,
                      44000,
                      {{fs_e::ext4, 256, 8192},
                       {fs_e::ntfs, 8448, 8192},
                       {fs_e::swap, 16640, 2048},
                       {fs_e::fat32, 18944, 16384},
                       {fs_e::ext4, 35584, 8192}},
                      18688,
                      3};

struct repair_case_s {
    const char* name;
    const layout_s* layout;
    std::function<void(const QString& image, const layout_s& l)> damage;
};

}  // namespace

TEST(disk_repair, damaged_disks_get_a_sound_table_with_every_partition_in_its_place)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto gpt_headers = [](const QString& image, const layout_s& l) {
        zero(image, l, 1);
        zero(image, l, l.sectors - 1);
    };
    const auto sector0 = [](const QString& image, const layout_s& l) { zero(image, l, 0); };
    const auto chain = [](const QString& image, const layout_s& l) {
        zero(image, l, 0);
        zero(image, l, l.extended_start);
        const std::uint64_t gap = l.sector_bytes == 512 ? 2048 : 256;
        for (std::size_t i = l.first_logical + 1; i < l.volumes.size(); ++i)
            zero(image, l, l.volumes[i].start - gap);
    };
    const repair_case_s cases[] = {
        {"MBR: the table wiped", &mbr_four, sector0},
        {"MBR: the table wiped, the first sectors of NTFS and FAT32 zeroed", &mbr_four,
         [](const QString& image, const layout_s& l) {
             zero(image, l, 0);
             zero(image, l, l.volumes[0].start);
             zero(image, l, l.volumes[1].start);
         }},
        {"MBR: the first sector of NTFS zeroed, its entry live", &mbr_four,
         [](const QString& image, const layout_s& l) { zero(image, l, l.volumes[1].start); }},
        {"MBR of five partitions: sector 0 and every extended boot record wiped", &mbr_five, chain},
        {"MBR of five partitions: sector 0 wiped, the chain of boot records left", &mbr_five, sector0},
        {"GPT: both headers wiped", &gpt_linux, gpt_headers},
        {"GPT: one entry deleted", &gpt_linux,
         [](const QString& image, const layout_s&) {
             ASSERT_EQ(run_tool("sgdisk", {"-d", "2", image}).code, 0);
         }},
        {"GPT: the primary header damaged, the backup used", &gpt_linux,
         [](const QString& image, const layout_s& l) {
             write_at(image, l.sector_bytes + 40, QByteArray("\x01\x02", 2));
         }},
        {"GPT of 4096-byte sectors: both headers wiped", &gpt_4k, gpt_headers},
        {"MBR of 4096-byte sectors: sector 0 and every extended boot record wiped", &mbr_4k, chain},
    };

    std::map<const layout_s*, QString> built;
    QStringList skipped;
    for (const repair_case_s& c : cases) {
        SCOPED_TRACE(c.name);
        const layout_s& l = *c.layout;
        if (!built.count(&l)) {
            const QString image = dir.filePath(QStringLiteral("layout%1.img").arg(built.size()));
            if (!build_disk(dir.path(), image, l)) {
                skipped << c.name;
                continue;
            }
            attached_s disk(image, l.sector_bytes);
            ASSERT_EQ(data_partitions(disk.path), expected_partitions(l));
            built[&l] = image;
        }
        if (HasFatalFailure())
            return;
        const QString image = dir.filePath("disk.img");
        const QString before = dir.filePath("before.img");
        QFile::remove(image);
        QFile::remove(before);
        run("cp", {"--sparse=always", built[&l], image});
        c.damage(image, l);
        if (HasFatalFailure())
            return;
        run("cp", {"--sparse=always", image, before});

        QList<sector_span_s> written;
        {
            attached_s disk(image, l.sector_bytes);
            ASSERT_FALSE(disk.path.isEmpty());
            const std::optional<drive_item_s> drive = make_drive_item(disk.path);
            ASSERT_TRUE(drive);
            ASSERT_EQ(drive_sector_bytes(*drive), l.sector_bytes);
            partition_repair_c r;
            r.set_drive(*drive);
            r.set_backup_folder(dir.path());
            ASSERT_EQ(r.scan_drive(*drive), 0);
            // What is found counts in the drive's own sectors, and says how large they are.
            for (qsizetype i = 0; i < r.found_count(); ++i)
                EXPECT_EQ(r.found_at(i).sector_bytes, l.sector_bytes) << r.found_at(i).file_system.toStdString();
            ASSERT_EQ(r.write_partition_table(), 0) << r.last_error().toStdString();
            EXPECT_EQ(r.last_plan().kind, l.gpt ? table_kind_e::gpt : table_kind_e::mbr);

            // The partitioning tool finds nothing wrong (sfdisk -V exits with 0 either way; its
            // text says whether it found errors) and lists every partition in its place.
            if (l.gpt) {
                const tool_result_s v = run_tool("sgdisk", {"-v", disk.path});
                EXPECT_TRUE(v.out.contains("No problems found")) << v.out.toStdString();
            } else {
                const tool_result_s v = run_tool("sfdisk", {"-V", disk.path});
                EXPECT_TRUE(v.out.contains("No errors detected")) << v.out.toStdString();
            }
            EXPECT_EQ(data_partitions(disk.path), expected_partitions(l));

            // Each written range was saved as it was, and none lies in a partition.
            QString error;
            const std::optional<table_backup_s> backup = read_table_backup(r.last_backup_path(), &error);
            ASSERT_TRUE(backup) << error.toStdString();
            for (const sector_range_s& range : backup->ranges) {
                const std::uint64_t count = std::uint64_t(range.bytes.size()) / l.sector_bytes;
                EXPECT_EQ(range.bytes, read_at(before, range.first_sector * l.sector_bytes, range.bytes.size()));
                for (const volume_s& v : l.volumes)
                    EXPECT_TRUE(range.first_sector + count <= v.start ||
                                range.first_sector >= v.start + partition_size(l, v))
                        << "sector " << range.first_sector << " lies in the partition at " << v.start;
                written.append({range.first_sector, count});
            }
            if (l.gpt) {
                const std::uint64_t array = 128 * 128 / l.sector_bytes;
                EXPECT_EQ(written, (QList<sector_span_s>{{0, 1}, {1, array + 1}, {l.sectors - array - 1, array + 1}}));
            }
        }
        EXPECT_TRUE(equal_outside(image, before, written, l.sector_bytes));
    }
    if (!skipped.isEmpty())
        GTEST_SKIP() << "this machine gives no loop device with 4096-byte sectors for: "
                     << skipped.join("; ").toStdString();
}
