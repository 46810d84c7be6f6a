#pragma once
// Helpers that build disk images for tests: sparse image files, real FAT32 and NTFS file
// systems made by mkfs.fat and mkntfs, and spliced into an image at a chosen sector.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <ostream>
#include <vector>

#include "disk/partition_item.h"
#include "disk/partition_table.h"

// Readable partitions in test failure messages.
void PrintTo(const partition_item_s& p, std::ostream* os);

namespace test_images {

constexpr std::uint64_t cylinder_bytes = 255ull * 63 * 512;  // one cylinder of the made-up geometry

// Creates (or truncates to) a sparse file of the given size.
void make_sparse(const QString& path, std::uint64_t bytes);

// Writes bytes into a file at an offset, without truncating it.
void write_at(const QString& path, std::uint64_t offset, const QByteArray& bytes);
QByteArray read_at(const QString& path, std::uint64_t offset, std::size_t n);

// Copies the file system in `part` into `image` at sector `sector`, leaving holes where
// the source has only zeros so that images of many GiB stay small on disk.
void splice(const QString& image, std::uint64_t sector, const QString& part);

// A FAT32 file system of `sectors` sectors made by mkfs.fat, with the OEM name set to `oem`
// (8 bytes, padded with spaces); an empty oem keeps the formatter's own.
QString make_fat32(const QString& dir, const QString& name, std::uint64_t sectors, const QByteArray& oem = "MSWIN4.1");

// An exFAT file system of `sectors` sectors made by mkfs.exfat.
QString make_exfat(const QString& dir, const QString& name, std::uint64_t sectors);

// An NTFS file system of `sectors` sectors made by mkntfs. Its boot sector counts
// sectors - 1 sectors: the last one holds the backup boot sector.
QString make_ntfs(const QString& dir, const QString& name, std::uint64_t sectors);

// A file of `sectors` sectors formatted by `program` with `args` before its path.
QString make_volume(const QString& dir, const QString& name, std::uint64_t sectors, const QString& program,
                    const QStringList& args);
// A LUKS2 volume made by cryptsetup luksFormat with a test key (kept in `dir`), its key
// derivation made cheap.
QString make_luks(const QString& dir, const QString& name, std::uint64_t sectors);
// An ext4 file system made by mkfs.ext4 -q -F with `args`.
QString make_ext(const QString& dir, const QString& name, std::uint64_t sectors, const QStringList& args = {});

// Runs sfdisk with `args`, `input` on its standard input; its standard output, and the test
// fails unless it exits with 0.
QString sfdisk_output(const QStringList& args, const QByteArray& input = {});

// The path of a tool from the sbin folders or PATH; fails the test when it is missing.
QString tool(const QString& name);

// Runs a program and fails the test unless it exits with 0.
void run(const QString& program, const QStringList& args);

// A tool's exit code (-1 when it did not end normally) and what it printed on both streams.
struct tool_result_s {
    int code = -1;
    QString out;
};
tool_result_s run_tool(const QString& name, const QStringList& args);

// One partition of a table as sfdisk lists it, in the table's own sectors.
struct listed_partition_s {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    QString type;  // "83", "7", ... on an MBR disk; the type GUID on a GPT disk
    QString uuid;  // GPT: the partition's own GUID
    bool operator==(const listed_partition_s&) const = default;
};
// The partitions of the table of `image` (an image file or a device) in sfdisk's order, and
// the disk's identifier.
std::vector<listed_partition_s> sfdisk_list(const QString& image, QString* disk_id = nullptr);

// Whether files `a` and `b` are of one size and hold the same bytes outside the sectors of
// `spans` (sectors of `sector_bytes` bytes).
bool equal_outside(const QString& a, const QString& b, const QList<sector_span_s>& spans,
                   std::uint64_t sector_bytes = 512);

// Attaches an image to a free loop device for the object's life, writable (a read-only one
// over a failing file is failing_mount.h's loop_device_c); losetup options such as
// --sector-size go first. path is empty when none could be had.
struct loop_device_s {
    QString path;
    explicit loop_device_s(const QString& image, const QStringList& options = {});
    ~loop_device_s();
    loop_device_s(const loop_device_s&) = delete;
    loop_device_s& operator=(const loop_device_s&) = delete;
};

// MD5 of a whole file, for before-and-after comparisons.
QByteArray file_md5(const QString& path);

// A 512-byte boot sector: 55 AA at its end and an OEM name at offset 3.
QByteArray boot_sector(const QByteArray& oem);
QByteArray ntfs_boot_sector(std::uint64_t total_sectors);
// A FAT32 boot sector with the fields a formatter writes: 512-byte sectors, 8 per cluster,
// 32 reserved, two FATs of 100 sectors, "FAT32   " as the file-system name.
QByteArray fat32_boot_sector(std::uint32_t total_sectors, const QByteArray& oem = "MSWIN4.1");

}  // namespace test_images
