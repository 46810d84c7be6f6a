#pragma once
// exFAT's on-disk structures, read from bytes alone: the boot sector and the directory
// entry set that describes one file or folder (a file entry, a stream extension entry and
// the file name entries). Nothing here reads a device, so every check can be tried on a
// damaged copy of a real sector.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// Boot sector fields.
constexpr std::size_t EXFAT_FileSystemName = 3;  // "EXFAT   "
constexpr std::size_t EXFAT_MustBeZero = 11;     // 53 bytes where FAT keeps its BIOS parameters
constexpr std::size_t EXFAT_VolumeLength = 72;   // sectors, 64 bits
constexpr std::size_t EXFAT_FatOffset = 80;      // sectors
constexpr std::size_t EXFAT_FatLength = 84;      // sectors
constexpr std::size_t EXFAT_ClusterHeapOffset = 88;
constexpr std::size_t EXFAT_ClusterCount = 92;
constexpr std::size_t EXFAT_FirstClusterOfRootDirectory = 96;
constexpr std::size_t EXFAT_VolumeFlags = 106;  // bit 0: the active FAT and bitmap
constexpr std::size_t EXFAT_BytesPerSectorShift = 108;
constexpr std::size_t EXFAT_SectorsPerClusterShift = 109;
constexpr std::size_t EXFAT_NumberOfFats = 110;

// Directory entry fields; every entry is 32 bytes, its type in its first byte. The type's
// top bit says the entry is in use: deleting a file clears it in each entry of its set and
// leaves the rest of the entries as they were.
constexpr std::size_t exfat_entry_bytes = 32;
constexpr std::uint8_t exfat_in_use = 0x80;
constexpr std::uint8_t exfat_type_end = 0x00;     // no entry here or after
constexpr std::uint8_t exfat_type_bitmap = 0x81;  // the allocation bitmap
constexpr std::uint8_t exfat_type_file = 0x85;
constexpr std::uint8_t exfat_type_stream = 0xC0;
constexpr std::uint8_t exfat_type_name = 0xC1;

constexpr std::size_t FILE_SecondaryCount = 1;
constexpr std::size_t FILE_SetChecksum = 2;
constexpr std::size_t FILE_FileAttributes = 4;
constexpr std::size_t FILE_CreateTimestamp = 8;
constexpr std::size_t FILE_LastModifiedTimestamp = 12;
constexpr std::size_t FILE_LastAccessedTimestamp = 16;
constexpr std::size_t FILE_Create10msIncrement = 20;
constexpr std::size_t FILE_LastModified10msIncrement = 21;
constexpr std::size_t FILE_CreateUtcOffset = 22;
constexpr std::size_t FILE_LastModifiedUtcOffset = 23;
constexpr std::size_t FILE_LastAccessedUtcOffset = 24;
constexpr std::size_t STREAM_GeneralSecondaryFlags = 1;  // bit 1: NoFatChain
constexpr std::size_t STREAM_NameLength = 3;
constexpr std::size_t STREAM_ValidDataLength = 8;
constexpr std::size_t STREAM_FirstCluster = 20;
constexpr std::size_t STREAM_DataLength = 24;
constexpr std::size_t NAME_FileName = 2;  // 15 UTF-16 characters
constexpr std::size_t BITMAP_Flags = 1;
constexpr std::size_t BITMAP_FirstCluster = 20;
constexpr std::size_t BITMAP_DataLength = 24;

constexpr std::uint16_t exfat_attr_folder = 0x10;
constexpr std::uint8_t exfat_no_fat_chain = 0x02;

// FAT values: 0 free; 2 to ClusterCount + 1 the next cluster; these mark a bad cluster and
// the end of a chain (any value from 0xFFFFFFF8 up).
constexpr std::uint32_t exfat_fat_bad = 0xFFFFFFF7;
constexpr std::uint32_t exfat_fat_end = 0xFFFFFFF8;

struct exfat_boot_s {
    std::uint32_t sector_bytes = 0;
    std::uint32_t cluster_bytes = 0;
    std::uint64_t volume_bytes = 0;  // what the file system says it spans
    std::uint64_t fat_offset = 0;    // bytes from the volume's start, of the active FAT
    std::uint64_t heap_offset = 0;   // bytes from the volume's start, of cluster 2
    std::uint32_t cluster_count = 0;
    std::uint32_t root_cluster = 0;
    std::uint8_t active_fat = 0;  // which FAT and bitmap are in use (TexFAT keeps two)
};

// The boot sector's fields, when they make a file system that can be read: the name, the
// zeroed range, sizes within the format's limits, the FAT and the cluster heap after the
// boot region and not overlapping, the root folder among the clusters.
std::optional<exfat_boot_s> parse_exfat_boot_sector(std::span<const std::uint8_t> sector);

// One file or folder as its entry set describes it.
struct exfat_set_s {
    std::uint8_t entries = 0;  // slots the set takes, the file entry among them
    bool deleted = false;      // the in-use bit is clear in every entry of the set
    std::uint16_t attributes = 0;
    std::int64_t created = 0;  // seconds since 1970 UTC; 0 when the field is no date
    std::int64_t modified = 0;
    std::int64_t accessed = 0;
    bool no_fat_chain = false;       // the clusters follow one another; the FAT says nothing of them
    std::uint64_t valid_length = 0;  // bytes written; those after it up to the size read as zeros
    std::uint64_t data_length = 0;
    std::uint32_t first_cluster = 0;
    std::u16string name;

    bool folder() const { return (attributes & exfat_attr_folder) != 0; }
};

// The entry set that begins at area[0], when it is one: a file entry, then a stream
// extension and the name entries its name length needs, all in use or all deleted, within
// the secondary count, and the set's checksum right (over the entries as they were written,
// with the in-use bits that a delete cleared set again). A set cut short by the end of
// area is no set.
std::optional<exfat_set_s> parse_exfat_entry_set(std::span<const std::uint8_t> area);

// The checksum of an entry set (its bytes, the checksum field itself left out).
std::uint16_t exfat_set_checksum(std::span<const std::uint8_t> set);

// Seconds since 1970 UTC of an exFAT time stamp with its 10 ms increment and UTC offset
// byte; an offset not marked valid takes the stamp as local time. 0 for a stamp whose
// month or day is out of range.
std::int64_t exfat_time(std::uint32_t stamp, std::uint8_t ten_ms, std::uint8_t utc_offset);
