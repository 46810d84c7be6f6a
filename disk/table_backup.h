#pragma once
// The backup file a partition-table repair leaves behind: the bytes of every sector range
// it is about to write, as they were, so that `restore-table` (or the window's "Restore a
// table backup") can put them back.
//
// Layout, all numbers little-endian:
//
//   offset  size  field
//        0     8  magic "VTBACKUP"
//        8     4  format version, 1
//       12     4  sector size in bytes (the drive's logical sector)
//       16     8  drive size in sectors
//       24     4  number of ranges
//       28     4  zero
//       32        the ranges, one after the other:
//                   8  first sector
//                   8  sector count
//                   count x sector size bytes: the sectors as they were
//      end     4  CRC-32 (zlib's) of every byte before it
//
// A file of exactly 512 bytes without the magic is a backup as older versions wrote it:
// sector 0 alone, of a drive whose size it does not record.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "disk/drive_item.h"

class raw_disk;

// One stretch of consecutive sectors and their bytes (a whole number of sectors).
struct sector_range_s {
    std::uint64_t first_sector = 0;
    QByteArray bytes;
    bool operator==(const sector_range_s&) const = default;
};

struct table_backup_s {
    std::uint32_t sector_bytes = 512;
    std::uint64_t drive_sectors = 0;  // 0 in an old backup, which does not record it
    QList<sector_range_s> ranges;
    bool old_format = false;  // sector 0 alone, 512 bytes, as older versions saved it
    bool operator==(const table_backup_s&) const = default;
};

// The largest backup file read: far more than the tables and boot records a repair saves.
constexpr qsizetype table_backup_max_bytes = 64 * 1024 * 1024;

QByteArray encode_table_backup(const table_backup_s& backup);
// The backup a file's bytes hold; none, with the reason, when they are truncated, corrupt
// (a CRC that does not hold), of another version, or hold overlapping ranges. `error` may
// be null.
std::optional<table_backup_s> decode_table_backup(const QByteArray& bytes, QString* error);
// Reads and decodes a backup file (at most table_backup_max_bytes).
std::optional<table_backup_s> read_table_backup(const QString& path, QString* error);

// Saves a backup as a new file in `folder` (the working folder when empty) named
// table-backup-DRIVE-TIME.bin (with -N added when taken): written under a hidden temporary
// name, made durable, then given its name without replacing anything, and read back. Never
// through a symbolic link. Returns the path, or an empty string with the reason.
QString save_table_backup(const QString& folder, const QString& drive_path, const table_backup_s& backup,
                          QString* error);

// Empty when the backup fits the drive (`drive_sectors` sectors of `sector_bytes`), else why
// it may not be written there: made of a drive of another size or sector size, or a range
// past the drive's end.
QString backup_mismatch(const table_backup_s& backup, std::uint64_t drive_sectors, std::uint32_t sector_bytes);

// One line per range ("sectors 0-33 (34 sectors, 17408 bytes)"), for the question asked
// before a restore.
QStringList describe_backup_ranges(const table_backup_s& backup);

// The ranges' current bytes on the drive, as a backup of it; none with the reason when a
// range cannot be read whole.
std::optional<table_backup_s> read_current_ranges(raw_disk& disk, const table_backup_s& layout, QString* error);

// Writes each range at its place, makes the writes durable and reads every range back; false
// with the reason when a write fails or a range reads back different.
bool write_ranges_and_verify(raw_disk& disk, const table_backup_s& ranges, QString* error);

// What a restore did: the backup of the sectors it replaced, and the error or a warning.
struct restore_result_s {
    bool written = false;
    QString backup_path;  // the sectors as they were before the restore
    QString error;
    QString warning;  // the system still sees the old table
};

// Writes a backup back onto the drive: refused (nothing written) when it does not fit the
// drive; the sectors it replaces are first saved to a new backup in `backup_folder`, and
// nothing is written without it.
restore_result_s restore_table_backup(const drive_item_s& drive, const table_backup_s& backup,
                                      const QString& backup_folder);
