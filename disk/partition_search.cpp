// The partition search: reads the whole drive 256 sectors at a time and recognises the boot
// sectors of NTFS, FAT32 and exFAT and the superblocks of Linux file systems, swap and LUKS
// wherever they lie.
#include <QMutexLocker>

#include <QStringList>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "disk/le.h"
#include "disk/partition_repair.h"
#include "disk/raw_disk.h"
#include "disk/superblocks.h"

namespace {

constexpr std::uint64_t sector_max = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t examined_sectors = partition_repair_c::read_sectors - 1;

// Offsets in a boot sector.
constexpr std::size_t BS_OEMName = 3;
constexpr std::size_t BPB_BytsPerSec = 11;
constexpr std::size_t BPB_SecPerClus = 13;
constexpr std::size_t BPB_RsvdSecCnt = 14;
constexpr std::size_t BPB_NumFATs = 16;
constexpr std::size_t BPB_TotSec16 = 19;  // the total when it fits in 16 bits, else 0
constexpr std::size_t BPB_TotSec32 = 32;  // FAT32 total sector count
constexpr std::size_t BPB_FATSz32 = 36;
constexpr std::size_t BPB_BkBootSec = 50;  // FAT32: the backup boot sector's place, usually 6
constexpr std::size_t BPB_Media = 21;
constexpr std::size_t NTFS_MftCluster = 48;     // 64 bits
constexpr std::size_t BS_FilSysType32 = 82;     // "FAT32   " on a FAT32 volume
constexpr std::size_t NTFS_TotalSectors = 40;   // NTFS total sector count, 64 bits
constexpr std::size_t EXFAT_VolumeLength = 72;  // 64 bits, in the volume's own sectors
constexpr std::size_t EXFAT_VolumeFlags = 106;  // two bytes left out of the boot checksum
constexpr std::size_t EXFAT_BytesPerSectorShift = 108;
constexpr std::size_t EXFAT_PercentInUse = 112;  // left out of the boot checksum
constexpr std::size_t BS_Signature = 510;
constexpr std::size_t NTFS_SerialNumber = 72;  // 64 bits
constexpr std::size_t BS_VolID32 = 67;         // FAT32 volume serial number
constexpr std::size_t EXFAT_VolumeSerialNumber = 100;

// An exFAT boot region: the boot sector, eight extended boot sectors, the OEM parameters,
// a reserved sector, and in sector 11 the checksum of the eleven before it, repeated.
constexpr std::size_t exfat_checksum_sector = 11;
constexpr std::size_t exfat_max_sector_bytes = 4096;
constexpr std::size_t exfat_region_max = (exfat_checksum_sector + 1) * exfat_max_sector_bytes;

bool is_power_of_two(unsigned v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

// A count of sectors of `bytes` bytes as 512-byte sectors, saturating.
std::uint64_t in_512_sectors(std::uint64_t count, std::uint64_t bytes)
{
    const std::uint64_t scale = bytes / 512;
    return count > std::numeric_limits<std::uint64_t>::max() / scale ? std::numeric_limits<std::uint64_t>::max()
                                                                     : count * scale;
}

// NTFS's own sector size; a boot sector that names no usable one counts 512-byte sectors.
std::uint64_t ntfs_sector_bytes(std::span<const std::uint8_t, 512> sector)
{
    const unsigned bytes = le16(sector, BPB_BytsPerSec);
    return bytes >= 512 && bytes <= 4096 && is_power_of_two(bytes) ? bytes : 512;
}

bool has_boot_signature(std::span<const std::uint8_t, 512> s)
{
    return s[BS_Signature] == 0x55 && s[BS_Signature + 1] == 0xAA;
}

// a + b, or the largest sector number when the sum does not fit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b)
{
    return b > sector_max - a ? sector_max : a + b;
}

struct aligned_free {
    void operator()(std::uint8_t* p) const { std::free(p); }
};

// The sector `sector` of the drive; false when it cannot be read.
using sector_source_t = std::function<bool(std::uint64_t sector, std::span<std::uint8_t, 512> out)>;

enum class fs_kind_e { ntfs, fat32, exfat, ext, btrfs, xfs, swap, luks };

}  // namespace

// A file system the search found, in 512-byte sectors, with what it needs to tell its own
// copies and to read its allocation map later.
struct found_volume_s {
    fs_kind_e kind = fs_kind_e::ntfs;
    QString name;
    std::int32_t type = 0;
    std::uint64_t start = 0;
    std::uint64_t length = 0;  // recorded; 0 for none (LUKS: unknown)
    std::uint64_t end = 0;     // the last sector it records, inclusive
    std::uint64_t mark = 0;    // the sector it was recognised by: boot sector or superblock
    // Where the file system keeps a copy of its boot sector near its start (FAT32 at sector
    // 6, exFAT's boot region at 12), in sectors from its start; 0 for none.
    std::uint64_t copy_at = 0;
    std::array<std::uint8_t, 16> id{};  // serial number or UUID, which its copies share
    bool confirmed = false;             // its size is confirmed by a copy at its end (NTFS)
    QString how;                        // found by a copy, when not by its own first sector
    std::uint64_t cut = 0;              // 0, or where a later file system starts inside its extent
    QString cut_by;                     // that file system's name
    QString inside;                     // "inside ext4 at sector N" when it lies in another's used part
    qsizetype row = -1;                 // its row in the found list once published

    // A copy of this file system's boot sector or superblock, or another mark of it: the
    // same start, or the same kind and identity within its extent.
    bool holds_copy(const found_volume_s& other) const
    {
        const bool same_id = kind == other.kind &&
                             std::any_of(id.begin(), id.end(), [](std::uint8_t b) { return b != 0; }) && id == other.id;
        const bool at_copy = kind == other.kind && copy_at != 0 && other.mark >= start && other.mark - start == copy_at;
        return other.start == start || at_copy || (same_id && other.start <= end && start <= other.end);
    }

    partition_item_s item(std::uint64_t unit) const
    {
        partition_item_s p;
        p.file_system = name;
        p.type = type;
        p.start_sector = start / unit;
        p.end_sector = end / unit;
        p.sector_bytes = static_cast<std::uint32_t>(unit * 512);
        QStringList notes;
        if (!how.isEmpty())
            notes << how;
        if (cut != 0) {
            p.cut_at = cut / unit;
            notes << QStringLiteral("cut at sector %1 where %2 starts").arg(p.cut_at).arg(cut_by);
        }
        if (!inside.isEmpty()) {
            p.inside_used = true;
            notes << inside;
        }
        p.note = notes.join(QStringLiteral("; "));
        return p;
    }
};

namespace {

using volume_s = found_volume_s;

// A volume from the boot sector fields common to NTFS, FAT32 and exFAT.
volume_s boot_volume(fs_kind_e kind, std::uint64_t start, std::uint64_t length, std::span<const std::uint8_t, 512> boot,
                     std::size_t serial_at, std::size_t serial_bytes)
{
    volume_s v;
    v.kind = kind;
    v.name = kind == fs_kind_e::ntfs    ? QStringLiteral("NTFS")
             : kind == fs_kind_e::fat32 ? QStringLiteral("FAT32")
                                        : QStringLiteral("exFAT");
    v.type = kind == fs_kind_e::fat32 ? 12 : 7;
    v.start = start;
    v.length = length;
    v.end = length == 0 ? 0 : saturating_add(start, length - 1);
    v.confirmed = kind == fs_kind_e::ntfs;
    std::copy_n(boot.begin() + static_cast<std::ptrdiff_t>(serial_at), serial_bytes, v.id.begin());
    return v;
}

// The Linux file system, swap or LUKS volume whose mark of kind `mark` lies in sector
// `sector`, when its superblock checks out.
std::optional<volume_s> superblock_volume(superblock_mark_e mark, std::uint64_t sector, const sector_source_t& read)
{
    const std::optional<superblock_s> sb =
        recognise_superblock(mark, [&](std::int64_t relative, std::span<std::uint8_t, 512> out) {
            if (relative < 0 && static_cast<std::uint64_t>(-relative) > sector)
                return false;
            return read(sector + static_cast<std::uint64_t>(relative), out);
        });
    if (!sb || sb->offset > sector)
        return std::nullopt;
    volume_s v;
    v.kind = mark == mark_ext     ? fs_kind_e::ext
             : mark == mark_btrfs ? fs_kind_e::btrfs
             : mark == mark_xfs   ? fs_kind_e::xfs
             : mark == mark_swap  ? fs_kind_e::swap
                                  : fs_kind_e::luks;
    v.name = sb->file_system;
    v.type = sb->type;
    v.start = sector - sb->offset;
    v.length = sb->length;
    v.end = sb->length == 0 ? v.start : saturating_add(v.start, sb->length - 1);
    v.mark = sector;
    v.id = sb->id;
    if (sb->copy)
        v.how = QStringLiteral("found by its backup superblock");
    return v;
}

// Whether the sector `sector` (inside `outer`'s extent) is marked in use in `outer`'s
// allocation map: the ext block bitmap, the exFAT allocation bitmap or the FAT. Sectors of
// the file system's own structures before its data count as used; sectors past its
// allocated area, and file systems whose map is not read, as free.
bool in_use(const volume_s& outer, std::uint64_t sector, const sector_source_t& read)
{
    std::array<std::uint8_t, 512> s{};
    const std::uint64_t rel = sector - outer.start;
    // Bit `bit` of the bitmap that starts at sector `first` (counted from the volume's start).
    const auto bit_set = [&](std::uint64_t first, std::uint64_t bit) {
        return read(outer.start + first + bit / 4096, s) && (s[(bit / 8) % 512] >> (bit % 8) & 1);
    };
    switch (outer.kind) {
    case fs_kind_e::ext: {
        std::array<std::uint8_t, 1024> sb{};
        if (!read(outer.mark, std::span<std::uint8_t, 512>(sb.data(), 512)) ||
            !read(outer.mark + 1, std::span<std::uint8_t, 512>(sb.data() + 512, 512)))
            return false;
        const std::uint64_t block = std::uint64_t{1024} << le32(sb, 24);
        const std::uint64_t per_group = le32(sb, 32);
        const std::uint64_t first_data = le32(sb, 20);
        const bool wide = le32(sb, 96) & 0x80;  // 64-bit block numbers
        const std::uint64_t desc_size = wide && le16(sb, 254) >= 64 ? le16(sb, 254) : 32;
        const std::uint64_t b = rel * 512 / block;
        if (b < first_data)
            return true;
        const std::uint64_t group = (b - first_data) / per_group;
        // The group descriptors follow the superblock's block, at the first superblock and
        // at each copy.
        const std::uint64_t sb_block = (outer.mark - outer.start) * 512 / block;
        const std::uint64_t desc = (sb_block + 1) * block + group * desc_size;
        if (!read(outer.start + desc / 512, s))
            return false;
        const std::size_t d = desc % 512;
        std::uint64_t bitmap = le32(s, d);
        if (wide && desc_size >= 64)
            bitmap |= std::uint64_t{le32(s, d + 0x20)} << 32;
        if (le16(s, d + 0x12) & 0x2)  // block bitmap not initialised: the group is unused
            return false;
        return bit_set(bitmap * block / 512, (b - first_data) % per_group);
    }
    case fs_kind_e::exfat: {
        if (!read(outer.start, s))
            return false;
        const std::uint64_t scale = std::uint64_t{1} << (s[108] - 9);
        const std::uint64_t cluster = (std::uint64_t{1} << s[109]) * scale;
        const std::uint64_t heap = le32(s, 88) * scale;
        const std::uint64_t count = le32(s, 92);
        const std::uint64_t root = le32(s, 96);
        if (rel < heap)
            return true;
        const std::uint64_t c = (rel - heap) / cluster;
        if (c >= count || root < 2)
            return false;
        // The allocation bitmap's entry (type 0x81) lies at the start of the root folder.
        const std::uint64_t root_first = heap + (root - 2) * cluster;
        for (std::uint64_t k = 0; k < std::min<std::uint64_t>(cluster, 8); ++k) {
            if (!read(outer.start + root_first + k, s))
                return false;
            for (std::size_t e = 0; e < 512; e += 32)
                if (s[e] == 0x81 && le32(s, e + 20) >= 2)
                    return bit_set(heap + (le32(s, e + 20) - 2) * cluster, c);
        }
        return false;
    }
    case fs_kind_e::fat32: {
        if (!read(outer.start, s))
            return false;
        const std::uint64_t scale = le16(s, 11) / 512;
        const std::uint64_t cluster = s[13] * scale;
        const std::uint64_t reserved = le16(s, 14) * scale;
        const std::uint64_t data = reserved + s[16] * le32(s, 36) * scale;
        const std::uint64_t total = partition_repair_c::fat32_total_sectors(s) * scale;
        if (rel < data)
            return true;
        if (cluster == 0 || rel >= total)
            return false;
        const std::uint64_t entry = ((rel - data) / cluster + 2) * 4;
        return read(outer.start + reserved + entry / 512, s) && (le32(s, entry % 512) & 0x0FFFFFFF) != 0;
    }
    default:
        return false;
    }
}

// Settles the claims of the volume just found (the last one) against those found before:
// one whose recorded extent it starts in holds it as a file where that one's map marks its
// first sector in use ("inside ext4 at sector N"); otherwise that one is cut where it
// starts, and LUKS, whose size is not recorded, ends before it. A volume whose start a
// copy placed back before earlier ones settles with them the same way, the other way
// round. Returns the indexes of the volumes changed.
std::vector<std::size_t> settle_claims(std::vector<volume_s>& volumes, const sector_source_t& read, std::uint64_t unit)
{
    std::vector<std::size_t> changed;
    const std::size_t last = volumes.size() - 1;
    const auto contains = [](const volume_s& outer, const volume_s& inner) {
        return inner.start > outer.start && inner.start <= outer.end && outer.inside.isEmpty();
    };
    const auto file_of = [&](volume_s& inner, const volume_s& outer) {
        if (outer.kind == fs_kind_e::luks || !in_use(outer, inner.start, read))
            return false;
        inner.inside = QStringLiteral("inside %1 at sector %2").arg(outer.name).arg(outer.start / unit);
        return true;
    };
    const auto cut = [&](volume_s& outer, const volume_s& inner) {
        if (outer.kind == fs_kind_e::luks) {
            outer.end = inner.start - 1;
        } else if (outer.cut == 0 || inner.start < outer.cut) {
            outer.cut = inner.start;
            outer.cut_by = inner.name;
        }
    };
    // First the volumes it may be a file of: a file of another cuts nothing.
    for (std::size_t k = 0; k < last; ++k) {
        if (contains(volumes[k], volumes[last]) && file_of(volumes[last], volumes[k])) {
            changed.push_back(last);
            return changed;
        }
    }
    for (std::size_t k = 0; k < last; ++k) {
        if (contains(volumes[k], volumes[last])) {
            cut(volumes[k], volumes[last]);
            changed.push_back(k);
        } else if (contains(volumes[last], volumes[k]) && volumes[k].inside.isEmpty()) {
            if (file_of(volumes[k], volumes[last]))
                changed.push_back(k);
            else
                cut(volumes[last], volumes[k]);
        }
    }
    return changed;
}

}  // namespace

QString partition_item_s::type_guid() const
{
    if (file_system == QLatin1String("NTFS") || file_system == QLatin1String("FAT32") ||
        file_system == QLatin1String("exFAT"))
        return QStringLiteral("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
    if (file_system == QLatin1String("swap"))
        return QStringLiteral("0657FD6D-A4AB-43C4-84E5-0933C84B4F4F");
    if (file_system == QLatin1String("LUKS"))
        return QStringLiteral("CA7D7CCB-63ED-4C53-861C-1742536059CC");
    if (file_system.startsWith(QLatin1String("ext")) || file_system == QLatin1String("btrfs") ||
        file_system == QLatin1String("xfs"))
        return QStringLiteral("0FC63DAF-8483-4772-8E79-3D69D8477DE4");
    return {};
}

QList<partition_item_s> table_candidates(const QList<partition_item_s>& found)
{
    QList<partition_item_s> out;
    for (partition_item_s p : found) {
        if (p.inside_used)
            continue;
        if (p.cut_at > p.start_sector && p.cut_at <= p.end_sector)
            p.end_sector = p.cut_at - 1;
        out.append(p);
    }
    std::stable_sort(out.begin(), out.end(), [](const partition_item_s& a, const partition_item_s& b) {
        return a.start_sector < b.start_sector;
    });
    return out;
}

std::optional<found_volume_s> partition_repair_c::boot_sector_volume(raw_disk& disk, std::uint64_t sector,
                                                                     const std::uint8_t* held, std::size_t held_bytes)
{
    const std::span<const std::uint8_t, 512> sec(held, 512);
    std::optional<volume_s> v;
    if (is_ntfs_boot_sector(sec)) {
        // NTFS counts its sectors without the backup boot sector it keeps right after them.
        v = boot_volume(fs_kind_e::ntfs, sector,
                        in_512_sectors(saturating_add(le64(sec, NTFS_TotalSectors), 1), ntfs_sector_bytes(sec)), sec,
                        NTFS_SerialNumber, 8);
        if (const std::optional<std::uint64_t> real = ntfs_start_by_backup(disk, sector, sec))
            v->start = *real;
    } else if (fat32_at(disk, sector, held, held_bytes)) {
        v = boot_volume(fs_kind_e::fat32, sector, in_512_sectors(fat32_total_sectors(sec), le16(sec, BPB_BytsPerSec)),
                        sec, BS_VolID32, 4);
        v->copy_at = std::uint64_t{le16(sec, BPB_BkBootSec)} * (le16(sec, BPB_BytsPerSec) / 512);
        if (const std::optional<std::uint64_t> real = fat32_start_by_backup(disk, sector, sec))
            v->start = *real;
    } else if (const std::size_t bytes = exfat_sector_bytes(sec);
               bytes != 0 && exfat_region_holds(disk, sector, held, held_bytes)) {
        v = boot_volume(fs_kind_e::exfat, sector, in_512_sectors(le64(sec, EXFAT_VolumeLength), bytes), sec,
                        EXFAT_VolumeSerialNumber, 4);
        v->copy_at = (exfat_checksum_sector + 1) * (bytes / 512);
    } else {
        return std::nullopt;
    }
    v->mark = sector;
    if (v->start != sector) {
        v->how = QStringLiteral("found by its backup boot sector");
        v->end = v->length == 0 ? 0 : saturating_add(v->start, v->length - 1);
    }
    return v;
}

bool partition_repair_c::is_ntfs_boot_sector(std::span<const std::uint8_t, 512> sector)
{
    return has_boot_signature(sector) && std::memcmp(sector.data() + BS_OEMName, "NTFS    ", 8) == 0;
}

bool partition_repair_c::is_fat32_boot_sector(std::span<const std::uint8_t, 512> sector,
                                              std::span<const std::uint8_t, 512> next_sector)
{
    // A FAT32 boot sector is told by its structure, not by its OEM name, which every
    // formatter fills in its own way. The FSInfo sector that follows it ends in the same
    // signature.
    if (!has_boot_signature(sector) || !has_boot_signature(next_sector))
        return false;
    if (std::memcmp(sector.data() + BS_FilSysType32, "FAT32   ", 8) != 0)
        return false;
    const unsigned bytes_per_sector = le16(sector, BPB_BytsPerSec);
    return (bytes_per_sector == 512 || bytes_per_sector == 1024 || bytes_per_sector == 2048 ||
            bytes_per_sector == 4096) &&
           is_power_of_two(sector[BPB_SecPerClus]) && le16(sector, BPB_RsvdSecCnt) >= 1 &&
           (sector[BPB_NumFATs] == 1 || sector[BPB_NumFATs] == 2) && le32(sector, BPB_FATSz32) != 0 &&
           fat32_total_sectors(sector) != 0;
}

std::uint32_t partition_repair_c::fat32_total_sectors(std::span<const std::uint8_t, 512> sector)
{
    // A formatter puts a total that fits in 16 bits in the old field, as FAT12 and FAT16 do
    // (a FAT32 of 4096-byte sectors below 256 MiB has one), and leaves the 32-bit one 0.
    const std::uint16_t small = le16(sector, BPB_TotSec16);
    return small != 0 ? small : le32(sector, BPB_TotSec32);
}

std::size_t partition_repair_c::exfat_sector_bytes(std::span<const std::uint8_t, 512> sector)
{
    if (!has_boot_signature(sector) || std::memcmp(sector.data() + BS_OEMName, "EXFAT   ", 8) != 0)
        return 0;
    const unsigned shift = sector[EXFAT_BytesPerSectorShift];
    return shift >= 9 && shift <= 12 ? std::size_t{1} << shift : 0;
}

bool partition_repair_c::is_exfat_boot_region(std::span<const std::uint8_t> region)
{
    if (region.size() < 512)
        return false;
    const std::size_t bytes = exfat_sector_bytes(region.first<512>());
    if (bytes == 0 || region.size() < (exfat_checksum_sector + 1) * bytes)
        return false;
    std::uint32_t sum = 0;
    for (std::size_t k = 0; k < exfat_checksum_sector * bytes; ++k) {
        if (k == EXFAT_VolumeFlags || k == EXFAT_VolumeFlags + 1 || k == EXFAT_PercentInUse)
            continue;
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + region[k];
    }
    for (std::size_t k = exfat_checksum_sector * bytes; k < (exfat_checksum_sector + 1) * bytes; k += 4)
        if (le32(region, k) != sum)
            return false;
    return true;
}

// Reads `count` sectors from `sector` on. When the drive fails the whole read, each sector
// is read on its own: the readable ones are kept, the unreadable ones read as zeros (which
// hold no boot sector) and are recorded as bad. Returns the bytes read, short at the end of
// the drive, or -1 when the position cannot be set.
std::int64_t partition_repair_c::read_block(raw_disk& disk, std::uint64_t sector, std::size_t count, std::uint8_t* buf)
{
    if (!disk.seek(sector * 512))
        return -1;
    std::int64_t got = disk.read(buf, count * 512);
    if (got >= 0)
        return got;

    got = 0;
    for (std::size_t s = 0; s < count; ++s) {
        std::uint8_t* one = buf + s * 512;
        if (!disk.seek((sector + s) * 512))
            return -1;
        const std::int64_t r = disk.read(one, 512);
        if (r == 512) {
            got += 512;
            continue;
        }
        if (r >= 0)
            break;  // the end of the drive
        std::memset(one, 0, 512);
        got += 512;
        QMutexLocker g(&lock_);
        const std::uint64_t bad = sector + s;
        if (!bad_.isEmpty() && bad_.last().first_sector + bad_.last().sector_count > bad)
            continue;  // read again after a refill, already counted
        if (!bad_.isEmpty() && bad_.last().first_sector + bad_.last().sector_count == bad)
            ++bad_.last().sector_count;
        else
            bad_.append({bad, 1});
    }
    return got;
}

int partition_repair_c::scan_drive(const drive_item_s& drive)
{
    {
        QMutexLocker g(&lock_);
        found_.clear();
        bad_.clear();
    }
    stopped_ = false;
    bytes_read_ = 0;

    raw_disk disk;
    if (!disk.open(drive.path, device_access::read))
        return -1;

    const std::uint64_t size = drive.size;
    // The search walks the drive in 512-byte sectors and reports the drive's own sectors:
    // `unit` of ours make one of a 4K-sector drive.
    const std::uint64_t unit = drive_sector_bytes(drive) / 512;
    // i x 512 is not below size.
    const auto past_end = [size](std::uint64_t sector) { return size == 0 || sector > (size - 1) / 512; };

    void* raw = nullptr;
    if (::posix_memalign(&raw, 4096, buffer_sectors * 512) != 0)
        return -1;
    std::unique_ptr<std::uint8_t, aligned_free> holder(static_cast<std::uint8_t*>(raw));
    std::uint8_t* const held = holder.get();
    // The buffer holds the sectors [held_first, held_first + held_count). Each window of 256
    // sectors is examined from it; only a window that reaches past it makes the next read.
    std::uint64_t held_first = 0;
    std::uint64_t held_count = 0;
    // One sector, from the buffer when it holds it.
    const sector_source_t read_any = [&](std::uint64_t sector, std::span<std::uint8_t, 512> out) {
        if (sector >= held_first && sector < held_first + held_count) {
            std::memcpy(out.data(), held + (sector - held_first) * 512, 512);
            return true;
        }
        return read_sector(disk, sector, out);
    };

    std::vector<volume_s> volumes;  // what was found, beside the rows of found_
    const auto publish = [&](volume_s& v) {
        partition_item_s item = v.item(unit);
        if (v.row < 0) {
            v.row = found_count();
            append_found(item);
        } else {
            QMutexLocker g(&lock_);
            found_[v.row] = item;
        }
        emit partition_found();
    };

    std::uint64_t i = 0;  // the first sector of the window
    for (;;) {
        if (stop_requested_.load()) {
            stopped_ = true;
            return 0;  // progress keeps its last value; the drive closes with `disk`
        }

        if (i < held_first || i + read_sectors > held_first + held_count) {
            // A window that lies wholly in a hole of an image file reads as zeros and holds
            // no boot sector: step over every such window at once, landing exactly where
            // reading them one by one would have.
            const std::uint64_t data = disk.next_data(i * 512);
            const std::uint64_t data_sector = data / 512;
            if (data_sector >= i + read_sectors) {
                const std::uint64_t windows = (data_sector - i - read_sectors) / examined_sectors + 1;
                i = saturating_add(i, windows * examined_sectors);
                if (past_end(i))
                    break;
                progress_ = static_cast<double>(i) * 512.0 / static_cast<double>(size);
                continue;
            }

            // Reads start on a 4 KiB boundary, as unbuffered devices want them.
            held_first = i & ~std::uint64_t{7};
            const std::int64_t got = read_block(disk, held_first, buffer_sectors, held);
            held_count = got > 0 ? static_cast<std::uint64_t>(got) / 512 : 0;
            if (got > 0)
                bytes_read_ += static_cast<std::uint64_t>(got);
            // A window of fewer than 256 sectors at the end of the drive is not examined.
            if (i + read_sectors > held_first + held_count)
                break;
        }
        std::uint8_t* const buf = held + (i - held_first) * 512;
        const std::size_t buf_bytes = static_cast<std::size_t>(held_first + held_count - i) * 512;

        std::size_t hit = examined_sectors;
        std::optional<volume_s> found;
        for (std::size_t j = 0; j < examined_sectors; ++j) {
            const std::uint8_t* const at = buf + j * 512;
            const unsigned marks = superblock_marks(at);
            if (at[BS_Signature] != 0x55 && marks == 0)
                continue;
            if (at[BS_Signature] == 0x55)
                found = boot_sector_volume(disk, i + j, at, buf_bytes - j * 512);
            for (unsigned bit = 1; !found && bit <= marks; bit <<= 1)
                if (marks & bit)
                    found = superblock_volume(static_cast<superblock_mark_e>(bit), i + j, read_any);
            if (found) {
                hit = j;
                break;
            }
        }

        if (hit == examined_sectors) {
            // The window's last sector, examined only as the one after sector 254, becomes
            // the first of the next window.
            i += examined_sectors;
        } else {
            if (past_end(i))
                break;
            volume_s& v = *found;
            // Unless the drive's end says otherwise, LUKS reaches to it (its payload's size is
            // not recorded) until a partition is found after it.
            if (v.kind == fs_kind_e::luks && size >= 512)
                v.end = std::max(v.start, (size - 1) / 512);
            const bool known =
                std::any_of(volumes.begin(), volumes.end(), [&](const volume_s& other) { return other.holds_copy(v); });
            if ((v.length == 0 && v.kind != fs_kind_e::luks) || v.start % unit != 0 || known) {
                // A boot sector that claims no sectors is no partition, nor is one that does
                // not start on one of the drive's own sectors, nor a copy of a file system
                // already found; moving on past it (not past a start that a copy placed
                // further back) keeps the search from finding it again forever.
                i = v.mark + 1;
            } else {
                // The next place to look: after a volume whose size is confirmed (NTFS, by
                // the copy of its boot sector after its last one), else right after its mark,
                // since the size that other file systems record may reach past their
                // partition, over file systems that lie behind it.
                i = v.confirmed ? saturating_add(v.end, 1) : v.mark + 1;
                volumes.push_back(v);
                std::vector<std::size_t> changed = settle_claims(volumes, read_any, unit);
                publish(volumes.back());
                for (const std::size_t k : changed)
                    if (k + 1 != volumes.size())
                        publish(volumes[k]);
                if (i > static_cast<std::uint64_t>(INT64_MAX) / 512)
                    break;
            }
        }

        if (past_end(i))
            break;
        progress_ = static_cast<double>(i) * 512.0 / static_cast<double>(size);
    }

    progress_ = 1.0;
    return 0;
}

bool partition_repair_c::read_sector(raw_disk& disk, std::uint64_t sector, std::span<std::uint8_t, 512> out)
{
    // A whole 4 KiB block at a 4 KiB boundary, as unbuffered devices want it.
    alignas(4096) std::uint8_t block[4096];
    const std::uint64_t first = sector & ~std::uint64_t{7};
    if (first > static_cast<std::uint64_t>(INT64_MAX) / 512 || !disk.seek(first * 512) ||
        disk.read(block, sizeof block) < static_cast<std::int64_t>((sector - first + 1) * 512))
        return false;
    std::memcpy(out.data(), block + (sector - first) * 512, 512);
    return true;
}

std::optional<std::uint64_t> partition_repair_c::ntfs_start_by_backup(raw_disk& disk, std::uint64_t sector,
                                                                      std::span<const std::uint8_t, 512> boot)
{
    // NTFS keeps a copy of its boot sector in the sector after the ones it counts. The copy
    // and the original name the MFT by the same cluster number, counted from the volume's
    // start: where an MFT record lies there counted from this sector, it is the original;
    // where one lies there counted from `total` sectors back, it is the copy.
    const std::uint64_t bytes = ntfs_sector_bytes(boot);
    const unsigned spc_byte = boot[BPB_SecPerClus];
    const std::uint64_t per_cluster = spc_byte <= 0x80 ? spc_byte : std::uint64_t{1} << (256 - spc_byte);
    const std::uint64_t total = le64(boot, NTFS_TotalSectors);
    const std::uint64_t mft_cluster = le64(boot, NTFS_MftCluster);
    if (per_cluster == 0 || total == 0 || total > sector_max / bytes || mft_cluster >= total / per_cluster)
        return std::nullopt;
    const std::uint64_t mft = mft_cluster * per_cluster * bytes / 512;  // 512-byte sectors from the start
    const std::uint64_t volume = total * bytes / 512;
    const auto mft_record_at = [&](std::uint64_t start) {
        std::array<std::uint8_t, 512> s{};
        return read_sector(disk, start + mft, s) && std::memcmp(s.data(), "FILE", 4) == 0;
    };
    if (volume > sector || mft_record_at(sector) || !mft_record_at(sector - volume))
        return std::nullopt;
    return sector - volume;
}

std::optional<std::uint64_t> partition_repair_c::fat32_start_by_backup(raw_disk& disk, std::uint64_t sector,
                                                                       std::span<const std::uint8_t, 512> boot)
{
    // A FAT32 boot sector names the place of its copy (sector 6 as formatters write it). The
    // first FAT starts after the reserved sectors with the media byte and three bytes of
    // ones: where it lies there counted from this sector, it is the original; where it lies
    // there counted from the copy's place back, it is the copy.
    const std::uint64_t scale = le16(boot, BPB_BytsPerSec) / 512;
    const std::uint64_t backup = le16(boot, BPB_BkBootSec) * scale;
    const std::uint64_t reserved = le16(boot, BPB_RsvdSecCnt) * scale;
    if (backup == 0 || backup >= reserved || backup > sector)
        return std::nullopt;
    const auto fat_at = [&](std::uint64_t start) {
        std::array<std::uint8_t, 512> s{};
        return read_sector(disk, start + reserved, s) && s[0] == boot[BPB_Media] && s[1] == 0xFF && s[2] == 0xFF &&
               (s[3] & 0x0F) == 0x0F;
    };
    if (fat_at(sector) || !fat_at(sector - backup))
        return std::nullopt;
    return sector - backup;
}

bool partition_repair_c::fat32_at(raw_disk& disk, std::uint64_t sector, const std::uint8_t* held,
                                  std::size_t held_bytes)
{
    // The FSInfo sector follows the boot sector in the volume's own sectors: 4096 bytes on
    // for a volume made for 4K-sector disks. It is taken from the buffer when it lies there,
    // else read on its own; the next block's read sets the position again.
    const std::span<const std::uint8_t, 512> boot(held, 512);
    if (!has_boot_signature(boot) || std::memcmp(held + BS_FilSysType32, "FAT32   ", 8) != 0)
        return false;
    const unsigned bytes = le16(boot, BPB_BytsPerSec);
    if (bytes < 512 || bytes > 4096 || !is_power_of_two(bytes))
        return false;
    if (bytes + 512 <= held_bytes)
        return is_fat32_boot_sector(boot, std::span<const std::uint8_t, 512>(held + bytes, 512));
    alignas(4096) std::uint8_t next[4096];
    const std::uint64_t next_sector = sector + bytes / 512;
    // Read a whole 4 KiB block at a 4 KiB boundary, as unbuffered devices want it.
    const std::uint64_t block = next_sector & ~std::uint64_t{7};
    if (!disk.seek(block * 512) || disk.read(next, sizeof next) != static_cast<std::int64_t>(sizeof next))
        return false;
    return is_fat32_boot_sector(boot, std::span<const std::uint8_t, 512>(next + (next_sector - block) * 512, 512));
}

bool partition_repair_c::exfat_region_holds(raw_disk& disk, std::uint64_t sector, const std::uint8_t* held,
                                            std::size_t held_bytes)
{
    // The boot region is checked from the buffer when it lies there whole; otherwise it is
    // read on its own. The next block's read sets the position again.
    const std::size_t bytes = exfat_sector_bytes(std::span<const std::uint8_t, 512>(held, 512));
    const std::size_t region = (exfat_checksum_sector + 1) * bytes;
    if (region <= held_bytes)
        return is_exfat_boot_region(std::span<const std::uint8_t>(held, region));
    std::vector<std::uint8_t> own(exfat_region_max);
    if (!disk.seek(sector * 512) || disk.read(own.data(), region) != static_cast<std::int64_t>(region))
        return false;
    return is_exfat_boot_region(std::span<const std::uint8_t>(own.data(), region));
}

void partition_repair_c::append_found(const partition_item_s& item)
{
    QMutexLocker g(&lock_);
    found_.append(item);
}
