/*
 * Stores a set of sector ranges, with the drive's sector size and sector count, in a file laid out
 * as a 32-byte header, then a 16-byte header and the bytes of each range, then a CRC-32 of all of
 * that. decode_table_backup checks that layout strictly, and also accepts a bare 512-byte file as
 * an old backup of sector 0. save_table_backup writes the file under a fresh name and reads it
 * back. restore_table_backup checks the backup against the drive, reads and saves what the restore
 * will overwrite, then writes, flushes and reads back the backup's ranges before asking the system
 * to reread the partition table.
 */
#include "disk/table_backup.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <unistd.h>

#include "disk/byte_view.h"
#include "disk/le.h"
#include "disk/no_link_file.h"
#include "disk/raw_disk.h"

namespace {

// The file's first 8 bytes; a 512-byte file without them is read as an old backup.
constexpr char backup_magic[8] = {'V', 'T', 'B', 'A', 'C', 'K', 'U', 'P'};
constexpr std::uint32_t backup_version = 1;
// Header offsets: magic 0–7, version 8, sector size 12, drive sectors 16–23, range count 24; bytes
// 28–31 stay zero.
constexpr std::size_t BK_Magic = 0;
constexpr std::size_t BK_Version = 8;
constexpr std::size_t BK_SectorBytes = 12;
constexpr std::size_t BK_DriveSectors = 16;
constexpr std::size_t BK_RangeCount = 24;
constexpr std::size_t BK_HeaderSize = 32;
// First sector and sector count, each 8 bytes little-endian.
constexpr std::size_t BK_RangeHeader = 16;  // first sector, sector count
constexpr std::size_t BK_CrcSize = 4;
constexpr std::size_t old_backup_bytes = 512;

bool valid_sector_bytes(std::uint32_t b)
{
    // Powers of two from 512 to 65536.
    return b >= 512 && b <= 65536 && (b & (b - 1)) == 0;
}

QString errno_text(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

// Writes the whole buffer, continuing after partial writes and retrying after EINTR; a write of 0
// bytes counts as failure so the loop cannot spin.
bool write_all(int fd, const QByteArray& bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

}  // namespace

// One range of 2 sectors of 512 bytes encodes to 32 + 16 + 1024 + 4 = 1076 bytes.
QByteArray encode_table_backup(const table_backup_s& backup)
{
    QByteArray out(BK_HeaderSize, '\0');
    std::memcpy(out.data() + BK_Magic, backup_magic, sizeof backup_magic);
    put_le32(bytes_of(out), BK_Version, backup_version);
    put_le32(bytes_of(out), BK_SectorBytes, backup.sector_bytes);
    put_le64(bytes_of(out), BK_DriveSectors, backup.drive_sectors);
    put_le32(bytes_of(out), BK_RangeCount, static_cast<std::uint32_t>(backup.ranges.size()));
    for (const sector_range_s& r : backup.ranges) {
        QByteArray head(BK_RangeHeader, '\0');
        put_le64(bytes_of(head), 0, r.first_sector);
        // The count is the range's length divided by the sector size, so a range's bytes are
        // expected to be whole sectors.
        put_le64(bytes_of(head), 8, static_cast<std::uint64_t>(r.bytes.size()) / backup.sector_bytes);
        out += head;
        out += r.bytes;
    }
    QByteArray crc(BK_CrcSize, '\0');
    // The CRC covers the header and every range and goes last.
    put_le32(bytes_of(crc), 0, crc32_of(bytes_of(out)));
    return out + crc;
}

// error may be null; on failure it receives the reason.
std::optional<table_backup_s> decode_table_backup(const QByteArray& bytes, QString* error)
{
    const auto fail = [&](const QString& why) -> std::optional<table_backup_s> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const std::size_t size = static_cast<std::size_t>(bytes.size());
    // Exactly 512 bytes without the magic is an old backup of sector 0, kept whole as one range; a
    // 512-byte file with the magic goes on to the new format.
    if (size == old_backup_bytes && !bytes.startsWith(QByteArray(backup_magic, sizeof backup_magic))) {
        table_backup_s old;
        old.old_format = true;
        old.ranges.append({0, bytes});
        return old;
    }
    // Header plus CRC, 36 bytes, is the least a new backup can be; this also keeps body_end from
    // wrapping below.
    if (size < BK_HeaderSize + BK_CrcSize || !bytes.startsWith(QByteArray(backup_magic, sizeof backup_magic)))
        return fail(
            QStringLiteral("it is not a partition table backup (no backup header, and not an old backup of "
                           "sector 0 of 512 bytes)"));
    const auto b = bytes_of(bytes);
    // The header is checked before the CRC, so that a file cut short says so rather than
    // being called corrupt.
    if (le32(b, BK_Version) != backup_version)
        return fail(QStringLiteral("it is a backup of format version %1, which this version cannot read")
                        .arg(le32(b, BK_Version)));
    table_backup_s backup;
    backup.sector_bytes = le32(b, BK_SectorBytes);
    backup.drive_sectors = le64(b, BK_DriveSectors);
    if (!valid_sector_bytes(backup.sector_bytes))
        return fail(QStringLiteral("it is corrupt (a sector size of %1 bytes)").arg(backup.sector_bytes));
    const std::uint32_t count = le32(b, BK_RangeCount);
    // at never passes body_end in the loop, so body_end − at never wraps.
    const std::size_t body_end = size - BK_CrcSize;
    std::size_t at = BK_HeaderSize;
    for (std::uint32_t k = 0; k < count; ++k) {
        if (body_end - at < BK_RangeHeader)
            return fail(QStringLiteral("it is truncated: range %1 of %2 is missing").arg(k + 1).arg(count));
        const std::uint64_t first = le64(b, at);
        const std::uint64_t sectors = le64(b, at + 8);
        at += BK_RangeHeader;
        // Dividing the remaining bytes, not multiplying the count, keeps a huge count from
        // overflowing; a zero count is rejected.
        if (sectors == 0 || sectors > (body_end - at) / backup.sector_bytes)
            return fail(QStringLiteral("it is truncated: range %1 of %2 (%3 sectors from sector %4) is cut short")
                            .arg(k + 1)
                            .arg(count)
                            .arg(sectors)
                            .arg(first));
        // Written as a subtraction so first + sectors cannot overflow: on a drive of 1000 sectors
        // a range from 990 may hold at most 10.
        if (first > backup.drive_sectors || sectors > backup.drive_sectors - first)
            return fail(
                QStringLiteral("it is corrupt: range %1 lies past the end of the drive it was made of").arg(k + 1));
        const std::size_t n = static_cast<std::size_t>(sectors) * backup.sector_bytes;
        backup.ranges.append({first, bytes.mid(static_cast<qsizetype>(at), static_cast<qsizetype>(n))});
        at += n;
    }
    // Bytes between the last range and the CRC make the file corrupt.
    if (at != body_end)
        return fail(QStringLiteral("it is corrupt: %1 bytes follow its last range").arg(body_end - at));
    if (crc32_of(b.first(body_end)) != le32(b, body_end))
        return fail(QStringLiteral("it is corrupt: its CRC-32 does not match its contents"));
    // Each range becomes a half-open span [first, end); sorted by start, neighbours overlap only
    // when one starts before the previous ends, so [0,34) then [34,40) pass but [0,34) then
    // [33,40) fail.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (const sector_range_s& r : backup.ranges)
        spans.emplace_back(r.first_sector,
                           r.first_sector + static_cast<std::uint64_t>(r.bytes.size()) / backup.sector_bytes);
    std::sort(spans.begin(), spans.end());
    for (std::size_t k = 1; k < spans.size(); ++k)
        if (spans[k].first < spans[k - 1].second)
            return fail(QStringLiteral("it is corrupt: two of its ranges overlap"));
    return backup;
}

// error must not be null here. The size is checked first, and at most one byte past the limit is
// read.
std::optional<table_backup_s> read_table_backup(const QString& path, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return std::nullopt;
    }
    if (f.size() > table_backup_max_bytes) {
        *error = QStringLiteral("%1 is not a partition table backup: it is larger than any backup").arg(path);
        return std::nullopt;
    }
    const QByteArray bytes = f.read(table_backup_max_bytes + 1);
    QString why;
    std::optional<table_backup_s> backup = decode_table_backup(bytes, &why);
    if (!backup)
        *error = QStringLiteral("%1 cannot be restored: %2").arg(path, why);
    return backup;
}

// Returns the saved path, or an empty string with error set. An empty folder means the current
// directory; the name joins the drive's file name with the local time as yyyyMMdd-HHmmss.
QString save_table_backup(const QString& folder, const QString& drive_path, const table_backup_s& backup,
                          QString* error)
{
    const QDir dir(folder.isEmpty() ? QDir::currentPath() : folder);
    const QString stem = QStringLiteral("table-backup-%1-%2")
                             .arg(QFileInfo(drive_path).fileName(),
                                  QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QByteArray bytes = encode_table_backup(backup);
    // ELOOP is reported as a symbolic link at the name, any other errno by its system text.
    const auto failed = [&](const QString& path, int e) {
        *error = e == ELOOP
                     ? QStringLiteral(
                           "cannot save the sectors to be written to %1: it is a symbolic link, which is "
                           "not followed")
                           .arg(path)
                     : QStringLiteral("cannot save the sectors to be written to %1: %2").arg(path, errno_text(e));
        return QString();
    };

    // The hidden temporary file is made new, never through a link, and reaches the disk before
    // it gets its name, so that a backup by that name is always whole.
    QString temp = dir.filePath(QStringLiteral(".%1.part").arg(stem));
    int fd = -1;
    // While the name exists, -1, -2 and so on are tried, up to 9999; any other error stops at
    // once.
    for (int n = 1; (fd = open_no_link(temp, no_link_mode::create_new)) < 0 && errno == EEXIST && n < 10000; ++n)
        temp = dir.filePath(QStringLiteral(".%1-%2.part").arg(stem).arg(n));
    if (fd < 0)
        return failed(temp, errno);
    const QByteArray temp_name = QFile::encodeName(temp);
    const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
    // errno is kept before close() can change it.
    const int why = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temp_name.constData());
        return failed(temp, why);
    }
    // link() never replaces what is at the name, a symbolic link included.
    QString path = dir.filePath(stem + QStringLiteral(".bin"));
    int linked = -1;
    // Tries stem.bin, then stem-1.bin and so on while the name is taken by something other than a
    // symbolic link.
    for (int n = 1; (linked = ::link(temp_name.constData(), QFile::encodeName(path).constData())) != 0 &&
                    errno == EEXIST && !is_symbolic_link(path) && n < 10000;
         ++n)
        path = dir.filePath(QStringLiteral("%1-%2.bin").arg(stem).arg(n));
    // A symbolic link at the name refuses the backup, as it does at the temporary name.
    const int link_errno = linked != 0 && errno == EEXIST && is_symbolic_link(path) ? ELOOP : errno;
    ::unlink(temp_name.constData());
    // The temporary name is removed in both cases; on success the file remains under its final
    // name only.
    if (linked != 0)
        return failed(path, link_errno);
    // Syncing the directory makes the new name durable; a failure here is not reported.
    const int dfd = ::open(QFile::encodeName(dir.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }

    // Read back: what is on the disk under that name is what the repair relies on.
    QString read_error;
    const std::optional<table_backup_s> again = read_table_backup(path, &read_error);
    // Re-encoding what was read and comparing it with the bytes written checks the file byte for
    // byte, not only that it decodes.
    if (!again || encode_table_backup(*again) != bytes) {
        *error = QStringLiteral("the backup %1 reads back different from what was written%2")
                     .arg(path, read_error.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(read_error));
        return {};
    }
    return path;
}

// Returns the first reason the backup does not fit this drive, or an empty string. Old-format
// backups carry no geometry, so only their bounds are checked.
QString backup_mismatch(const table_backup_s& backup, std::uint64_t drive_sectors, std::uint32_t sector_bytes)
{
    if (!backup.old_format) {
        if (backup.sector_bytes != sector_bytes)
            return QStringLiteral("the backup was made of a drive of %1-byte sectors; this one has %2-byte sectors")
                .arg(backup.sector_bytes)
                .arg(sector_bytes);
        if (backup.drive_sectors != drive_sectors)
            return QStringLiteral("the backup was made of a drive of %1 sectors; this one has %2")
                .arg(backup.drive_sectors)
                .arg(drive_sectors);
    }
    const std::uint64_t drive_bytes = drive_sectors * sector_bytes;
    for (const sector_range_s& r : backup.ranges) {
        // Ends are compared in bytes: a range from sector 2 of 512-byte sectors holding 1024 bytes
        // ends at byte 2048.
        const std::uint64_t end = r.first_sector * backup.sector_bytes + static_cast<std::uint64_t>(r.bytes.size());
        if (end > drive_bytes)
            return QStringLiteral("the backup holds sectors past the end of this drive");
    }
    return {};
}

QStringList describe_backup_ranges(const table_backup_s& backup)
{
    QStringList lines;
    for (const sector_range_s& r : backup.ranges) {
        const std::uint64_t count = static_cast<std::uint64_t>(r.bytes.size()) / backup.sector_bytes;
        // The last sector is inclusive: 34 sectors from 0 read as sectors 0-33.
        lines << QStringLiteral("sectors %1-%2 (%3 sector(s), %4 bytes)")
                     .arg(r.first_sector)
                     .arg(r.first_sector + count - 1)
                     .arg(count)
                     .arg(r.bytes.size());
    }
    return lines;
}

// Copies layout so each range keeps its length, then fills it from the disk at first_sector ×
// layout's sector size; the copy is always new format so it can be saved.
std::optional<table_backup_s> read_current_ranges(raw_disk& disk, const table_backup_s& layout, QString* error)
{
    table_backup_s now = layout;
    now.old_format = false;
    for (sector_range_s& r : now.ranges) {
        const std::uint64_t offset = r.first_sector * layout.sector_bytes;
        if (!disk.seek(offset) ||
            disk.read(r.bytes.data(), static_cast<std::size_t>(r.bytes.size())) != r.bytes.size()) {
            *error = QStringLiteral("cannot read the %1 bytes at byte %2 that would be written")
                         .arg(r.bytes.size())
                         .arg(offset);
            return std::nullopt;
        }
    }
    return now;
}

// Writes every range, flushes, then reads each back and compares; the first failure stops it, with
// earlier ranges already written.
bool write_ranges_and_verify(raw_disk& disk, const table_backup_s& ranges, QString* error)
{
    for (const sector_range_s& r : ranges.ranges) {
        const std::uint64_t offset = r.first_sector * ranges.sector_bytes;
        if (!disk.seek(offset) ||
            disk.write(r.bytes.constData(), static_cast<std::size_t>(r.bytes.size())) != r.bytes.size()) {
            *error = QStringLiteral("writing sectors from %1 failed").arg(r.first_sector);
            return false;
        }
    }
    if (!disk.flush()) {
        *error = QStringLiteral("the written sectors could not be made durable");
        return false;
    }
    for (const sector_range_s& r : ranges.ranges) {
        QByteArray check(r.bytes.size(), '\0');
        if (!disk.seek(r.first_sector * ranges.sector_bytes) ||
            disk.read(check.data(), static_cast<std::size_t>(check.size())) != check.size() || check != r.bytes) {
            *error = QStringLiteral("what was written at sector %1 reads back different").arg(r.first_sector);
            return false;
        }
    }
    return true;
}

restore_result_s restore_table_backup(const drive_item_s& drive, const table_backup_s& backup,
                                      const QString& backup_folder)
{
    restore_result_s result;
    raw_disk disk;
    if (!disk.open(drive.path, device_access::read_write, &result.error))
        return result;
    const auto sector_bytes = static_cast<std::uint32_t>(drive_sector_bytes(drive));
    // A device size of 0 falls back to the size recorded for the drive.
    const std::uint64_t device_bytes = disk.device_size() ? disk.device_size() : drive.size;
    const std::uint64_t drive_sectors = device_bytes / sector_bytes;
    if (const QString why = backup_mismatch(backup, drive_sectors, sector_bytes); !why.isEmpty()) {
        result.error = why + QStringLiteral("; nothing written");
        return result;
    }

    // What the restore replaces is saved first, in whole sectors of this drive, so that the
    // restore itself can be undone.
    table_backup_s layout;
    layout.sector_bytes = sector_bytes;
    layout.drive_sectors = drive_sectors;
    for (const sector_range_s& r : backup.ranges) {
        // Each range is widened to whole sectors of this drive: 1024 bytes from sector 1 of 512
        // bytes span bytes 512 to 1535, which on 4096-byte sectors is sector 0 alone, 4096 bytes.
        const std::uint64_t begin = r.first_sector * backup.sector_bytes;
        const std::uint64_t first = begin / sector_bytes;
        const std::uint64_t last = (begin + static_cast<std::uint64_t>(r.bytes.size()) - 1) / sector_bytes;
        layout.ranges.append({first, QByteArray(static_cast<qsizetype>((last - first + 1) * sector_bytes), '\0')});
    }
    const std::optional<table_backup_s> before = read_current_ranges(disk, layout, &result.error);
    if (!before)
        return result;
    // An empty path means the undo backup failed; nothing has been written yet.
    result.backup_path = save_table_backup(backup_folder, drive.path, *before, &result.error);
    if (result.backup_path.isEmpty())
        return result;

    if (!write_ranges_and_verify(disk, backup, &result.error)) {
        // The message names where the old sectors are saved, since some ranges may already be
        // written.
        result.error +=
            QStringLiteral(" on %1; the sectors as they were are saved in %2").arg(drive.path, result.backup_path);
        return result;
    }
    // The restore counts as written even if the system does not reread the table; that only sets a
    // warning.
    result.written = true;
    QString why;
    if (!disk.reread_partition_table(&why))
        result.warning = QStringLiteral(
                             "the system still sees the old partition table of %1 (%2); it will read the "
                             "restored one when the disk is attached again or the computer restarts")
                             .arg(drive.path, why);
    return result;
}
