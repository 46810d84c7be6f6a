#pragma once
// Recognisers for the superblocks of Linux file systems (ext2/3/4, btrfs, XFS), the Linux
// swap header and the LUKS header: each is found by its mark and checked by further fields,
// so that random data is not taken for one, and gives the size it records.
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

// The marks a 512-byte sector may hold, as bits: a quick look at a few bytes, which the
// recognisers below then check in full.
enum superblock_mark_e : unsigned {
    mark_ext = 1,    // 0xEF53 at byte 56 of a superblock's first sector (byte 1080 of the volume)
    mark_btrfs = 2,  // "_BHRfS_M" at byte 64
    mark_xfs = 4,    // "XFSB" at byte 0
    mark_luks = 8,   // "LUKS\xba\xbe" at byte 0
    mark_swap = 16,  // "SWAPSPACE2" at the end of the first 4 KiB page (byte 502 of its 8th sector)
};
unsigned superblock_marks(const std::uint8_t* sector);

// What a recognised superblock says of its file system, counted in 512-byte sectors.
struct superblock_s {
    QString file_system;                // "ext4", "ext3", "ext2", "btrfs", "xfs", "swap" or "LUKS"
    std::int32_t type = 0x83;           // the MBR type byte: 0x83 Linux, 0x82 swap
    std::uint64_t offset = 0;           // from the volume's start to the sector holding the mark
    std::uint64_t length = 0;           // the volume's size as recorded; 0 when not recorded (LUKS)
    bool copy = false;                  // a backup copy kept further in (an ext group or XFS allocation
                                        // group other than 0, a btrfs mirror)
    std::array<std::uint8_t, 16> id{};  // the volume's UUID, which its copies share
};

// Reads the 512-byte sector `relative` sectors from the one holding the mark (negative:
// before it); false when it cannot be read.
using sector_reader_t = std::function<bool(std::int64_t relative, std::span<std::uint8_t, 512> out)>;

// The superblock of the kind `mark` (one bit) in the sector that `read` reads at 0.
std::optional<superblock_s> recognise_superblock(superblock_mark_e mark, const sector_reader_t& read);

// CRC-32C (Castagnoli), as btrfs stores it; ext4 stores its bitwise complement.
std::uint32_t crc32c(std::span<const std::uint8_t> bytes);
