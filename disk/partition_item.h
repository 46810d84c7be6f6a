#pragma once
// One partition found by the partition search.
#include <QList>
#include <QMetaType>
#include <QString>
#include <cstdint>

struct partition_item_s {
    // "NTFS", "FAT32", "exFAT", "ext4" (or "ext3", "ext2"), "btrfs", "xfs", "swap" or "LUKS"
    QString file_system;
    // Partition type byte for a table entry: 7 NTFS and exFAT, 12 FAT32, 0x83 the Linux file
    // systems and LUKS, 0x82 swap.
    std::int32_t type = 0;
    // In the drive's own sectors (512 bytes, or 4096 on a 4K-sector disk), as its partition
    // table counts them.
    std::uint64_t start_sector = 0;  // the boot sector, counted from sector 0 of the drive
    std::uint64_t end_sector = 0;    // the last sector the file system records, inclusive
    // How it was found when not by its own first sector ("found by its backup boot sector"),
    // and what another file system found on the drive makes of it ("cut at sector N where
    // NTFS starts", "inside ext4 at sector N"), joined by "; ".
    QString note = {};
    // Not 0: a later file system starts at this sector, inside the extent this one records
    // (a file system made larger than its partition, or an old one left inside a new one),
    // so an entry for this one ends before it.
    std::uint64_t cut_at = 0;
    // The file system lies in the used part of another one found around it (a disk image
    // stored as a file of it): it is listed but never written as a partition.
    bool inside_used = false;
    // The drive's sector size in bytes, the unit of start_sector, end_sector and cut_at.
    std::uint32_t sector_bytes = 512;

    // The GPT partition type GUID that fits the file system: Microsoft basic data for NTFS,
    // FAT32 and exFAT, Linux file system data, Linux swap, or LUKS; empty for none.
    QString type_guid() const;

    bool operator==(const partition_item_s&) const = default;
};

Q_DECLARE_METATYPE(partition_item_s)

// The found partitions that a partition table may hold, in start order: those that lie in
// the used part of another left out, and those that a later one cuts ending before it.
QList<partition_item_s> table_candidates(const QList<partition_item_s>& found);
