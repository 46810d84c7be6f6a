/*
 * Turns raw exFAT bytes into checked values. parse_exfat_boot_sector validates a boot sector and
 * converts its sector counts into byte offsets, and parse_exfat_entry_set validates a file's entry
 * set and reads its fields. The entry set parser compares the stored checksum against
 * exfat_set_checksum and turns each time stamp into seconds with exfat_time. Each function reads
 * only the span it is given and returns nullopt (or 0 for a time) when a field does not fit, so
 * callers can try them on any bytes of a damaged device.
 */
#include "recovery/exfat/exfat_layout.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

#include "disk/le.h"

std::optional<exfat_boot_s> parse_exfat_boot_sector(std::span<const std::uint8_t> s)
{
    // The 512-byte minimum covers every fixed offset read below, the 0x55 0xAA signature at 510
    // included.
    if (s.size() < 512 || std::memcmp(s.data() + EXFAT_FileSystemName, "EXFAT   ", 8) != 0 || s[510] != 0x55 ||
        s[511] != 0xAA)
        return std::nullopt;
    if (std::any_of(s.begin() + EXFAT_MustBeZero, s.begin() + EXFAT_MustBeZero + 53, [](std::uint8_t b) { return b; }))
        return std::nullopt;
    const unsigned sector_shift = s[EXFAT_BytesPerSectorShift];
    const unsigned cluster_shift = s[EXFAT_SectorsPerClusterShift];
    // Sectors of 512 to 4096 bytes; clusters of at most 32 MiB.
    if (sector_shift < 9 || sector_shift > 12 || sector_shift + cluster_shift > 25)
        return std::nullopt;
    const std::uint8_t fats = s[EXFAT_NumberOfFats];
    if (fats != 1 && fats != 2)
        return std::nullopt;
    exfat_boot_s b;
    // Both sizes are powers of two, e.g. shifts 9 and 3 give 512-byte sectors and 4096-byte
    // clusters.
    b.sector_bytes = 1u << sector_shift;
    b.cluster_bytes = 1u << (sector_shift + cluster_shift);
    const std::uint64_t volume_sectors = le64(s, EXFAT_VolumeLength);
    const std::uint64_t fat_sectors = le32(s, EXFAT_FatOffset);
    const std::uint64_t fat_length = le32(s, EXFAT_FatLength);
    const std::uint64_t heap_sectors = le32(s, EXFAT_ClusterHeapOffset);
    b.cluster_count = le32(s, EXFAT_ClusterCount);
    b.root_cluster = le32(s, EXFAT_FirstClusterOfRootDirectory);
    // Bit 0 of the flags picks the second FAT, and it is read only when there are two.
    b.active_fat = fats == 2 ? (le16(s, EXFAT_VolumeFlags) & 1) : 0;
    // The boot region and its backup take the first 24 sectors; each FAT holds an entry of
    // four bytes for every cluster and the two reserved ones; the heap follows the FATs and
    // ends within the volume.
    if (fat_sectors < 24 || b.cluster_count == 0 || b.cluster_count > 0xFFFFFFF5u ||
        fat_length * b.sector_bytes < (std::uint64_t{b.cluster_count} + 2) * 4 ||
        heap_sectors < fat_sectors + fat_length * fats || volume_sectors > (std::uint64_t{1} << 52) ||
        heap_sectors + (std::uint64_t{b.cluster_count} << cluster_shift) > volume_sectors)
        return std::nullopt;
    // Cluster numbers start at 2, so the last one is cluster_count + 1.
    if (b.root_cluster < 2 || b.root_cluster > b.cluster_count + 1)
        return std::nullopt;
    // The cap of 2^52 sectors keeps this shift of at most 12 bits within 64 bits.
    b.volume_bytes = volume_sectors << sector_shift;
    // With active_fat 1 the FAT read is the second one, which begins fat_length sectors after the
    // first.
    b.fat_offset = (fat_sectors + b.active_fat * fat_length) << sector_shift;
    b.heap_offset = heap_sectors << sector_shift;
    return b;
}

std::uint16_t exfat_set_checksum(std::span<const std::uint8_t> set)
{
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < set.size(); ++i) {
        // The two checksum bytes are skipped so the stored value never feeds into its own sum.
        if (i == FILE_SetChecksum || i == FILE_SetChecksum + 1)
            continue;
        // Rotate right by one bit, then add the byte; e.g. sum 3 and byte 0 give 0x8000 + 1 =
        // 0x8001.
        sum = static_cast<std::uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
    }
    return sum;
}

std::int64_t exfat_time(std::uint32_t stamp, std::uint8_t ten_ms, std::uint8_t utc_offset)
{
    std::tm t{};
    // Bits 25 to 31 count years from 1980, and tm_year counts from 1900, hence 80; seconds are
    // kept in two-second units.
    t.tm_year = 80 + static_cast<int>(stamp >> 25);
    t.tm_mon = static_cast<int>((stamp >> 21) & 15) - 1;
    t.tm_mday = static_cast<int>((stamp >> 16) & 31);
    t.tm_hour = static_cast<int>((stamp >> 11) & 31);
    t.tm_min = static_cast<int>((stamp >> 5) & 63);
    // An increment of 100 to 199 adds the odd second; larger values are ignored.
    t.tm_sec = static_cast<int>(stamp & 31) * 2 + (ten_ms < 200 ? ten_ms / 100 : 0);
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday == 0 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59)
        return 0;
    std::int64_t seconds = 0;
    if (utc_offset & 0x80) {
        // Seven bits, signed, in steps of 15 minutes: local time is UTC plus the offset.
        const int quarters = (utc_offset & 0x40) ? static_cast<int>(utc_offset & 0x7F) - 128 : (utc_offset & 0x7F);
        // timegm reads the fields as UTC, unlike mktime below.
        const std::time_t utc = timegm(&t);
        if (utc == static_cast<std::time_t>(-1))
            return 0;
        seconds = static_cast<std::int64_t>(utc) - std::int64_t{quarters} * 15 * 60;
    } else {
        // Marking no daylight saving lets mktime take the fields as standard local time.
        t.tm_isdst = 0;
        const std::time_t local = std::mktime(&t);
        if (local == static_cast<std::time_t>(-1))
            return 0;
        seconds = static_cast<std::int64_t>(local);
    }
    return seconds;
}

std::optional<exfat_set_s> parse_exfat_entry_set(std::span<const std::uint8_t> area)
{
    if (area.size() < 3 * exfat_entry_bytes)
        return std::nullopt;
    const std::uint8_t type = area[0];
    // OR-ing in the in-use bit accepts both the live 0x85 and the deleted 0x05.
    if ((type | exfat_in_use) != exfat_type_file)
        return std::nullopt;
    exfat_set_s set;
    set.deleted = !(type & exfat_in_use);
    const unsigned secondary = area[FILE_SecondaryCount];
    // Eighteen secondaries fit a stream entry and 17 name entries, 255 characters.
    if (secondary < 2 || secondary > 18 || area.size() < (secondary + 1) * exfat_entry_bytes)
        return std::nullopt;
    set.entries = static_cast<std::uint8_t>(secondary + 1);
    const std::span<const std::uint8_t> stream = area.subspan(exfat_entry_bytes, exfat_entry_bytes);
    const std::uint8_t in_use_bit = set.deleted ? 0 : exfat_in_use;
    if (stream[0] != ((exfat_type_stream & ~exfat_in_use) | in_use_bit))
        return std::nullopt;
    const unsigned name_length = stream[STREAM_NameLength];
    // Rounds up, e.g. a 16-character name takes two name entries.
    const unsigned name_entries = (name_length + 14) / 15;
    if (name_length == 0 || name_entries + 1 > secondary)
        return std::nullopt;
    for (unsigned k = 0; k < name_entries; ++k)
        if (area[(2 + k) * exfat_entry_bytes] != ((exfat_type_name & ~exfat_in_use) | in_use_bit))
            return std::nullopt;
    // Further secondary entries (vendor extensions) are passed over, but they must be
    // secondary entries in the same state as the rest.
    for (unsigned k = 2 + name_entries; k <= secondary; ++k) {
        const std::uint8_t t = area[k * exfat_entry_bytes];
        // Bit 0x40 marks a secondary entry.
        if ((t & 0x40) == 0 || (t & exfat_in_use) != in_use_bit)
            return std::nullopt;
    }
    // The checksum was taken over the entries as written, in use.
    std::array<std::uint8_t, 19 * exfat_entry_bytes> copy{};
    const std::size_t bytes = set.entries * exfat_entry_bytes;
    std::memcpy(copy.data(), area.data(), bytes);
    for (std::size_t k = 0; k < set.entries; ++k)
        copy[k * exfat_entry_bytes] |= exfat_in_use;
    if (exfat_set_checksum({copy.data(), bytes}) != le16(area, FILE_SetChecksum))
        return std::nullopt;

    set.attributes = le16(area, FILE_FileAttributes);
    set.created =
        exfat_time(le32(area, FILE_CreateTimestamp), area[FILE_Create10msIncrement], area[FILE_CreateUtcOffset]);
    set.modified = exfat_time(le32(area, FILE_LastModifiedTimestamp), area[FILE_LastModified10msIncrement],
                              area[FILE_LastModifiedUtcOffset]);
    // The access time has no 10 ms field, so 0 is passed.
    set.accessed = exfat_time(le32(area, FILE_LastAccessedTimestamp), 0, area[FILE_LastAccessedUtcOffset]);
    set.no_fat_chain = (stream[STREAM_GeneralSecondaryFlags] & exfat_no_fat_chain) != 0;
    set.data_length = le64(stream, STREAM_DataLength);
    // A valid length past the data length is clamped, so no more is read than the file's size.
    set.valid_length = std::min(le64(stream, STREAM_ValidDataLength), set.data_length);
    set.first_cluster = le32(stream, STREAM_FirstCluster);
    set.name.reserve(name_length);
    for (unsigned i = 0; i < name_length; ++i)
        set.name.push_back(
            static_cast<char16_t>(le16(area, (2 + i / 15) * exfat_entry_bytes + NAME_FileName + 2 * (i % 15))));
    // A name ends at a NUL when one comes before its length.
    if (const auto nul = set.name.find(u'\0'); nul != std::u16string::npos)
        set.name.resize(nul);
    // A name whose first character is NUL leaves no name, and the set is rejected.
    if (set.name.empty())
        return std::nullopt;
    return set;
}
