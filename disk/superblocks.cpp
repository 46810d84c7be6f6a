// Superblock recognisers for ext2/3/4, btrfs, XFS, Linux swap and LUKS.
#include "disk/superblocks.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "disk/le.h"

namespace {

// Reads a big-endian 16-bit value at byte off; the caller keeps off + 1 inside b.
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t off)
{
    return static_cast<std::uint16_t>((b[off] << 8) | b[off + 1]);
}

// Big-endian 32-bit read; each byte is widened to 32 bits before shifting, so the top byte cannot
// reach the sign bit of an int.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t off)
{
    return (std::uint32_t{b[off]} << 24) | (std::uint32_t{b[off + 1]} << 16) | (std::uint32_t{b[off + 2]} << 8) |
           b[off + 3];
}

// Big-endian 64-bit read built from two 32-bit halves, the high half first.
std::uint64_t be64(std::span<const std::uint8_t> b, std::size_t off)
{
    return (std::uint64_t{be32(b, off)} << 32) | be32(b, off + 4);
}

// Zero is excluded; v & (v - 1) clears the lowest set bit, so the result is zero only for a single
// bit, as 4096 & 4095 is.
bool power_of_two(std::uint64_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

// `count` sectors read from `first` on, or nothing when one cannot be read.
std::optional<std::vector<std::uint8_t>> read_run(const sector_reader_t& read, std::int64_t first, int count)
{
    // Reads count sectors of 512 bytes into one buffer, relative to the mark's sector, and gives
    // up at the first sector that fails.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count) * 512);
    for (int k = 0; k < count; ++k)
        if (!read(first + k, std::span<std::uint8_t, 512>(bytes.data() + k * 512, 512)))
            return std::nullopt;
    return bytes;
}

// Copies the 16 bytes at off; b must hold at least off + 16 bytes.
std::array<std::uint8_t, 16> id_at(std::span<const std::uint8_t> b, std::size_t off)
{
    std::array<std::uint8_t, 16> id{};
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(off), 16, id.begin());
    return id;
}

// ext superblock fields.
constexpr std::size_t s_blocks_count_lo = 4;
// Byte offsets within the ext superblock, which starts at the mark's sector and spans 1024 bytes,
// so s_checksum covers its last four.
constexpr std::size_t s_first_data_block = 20;
constexpr std::size_t s_log_block_size = 24;
constexpr std::size_t s_blocks_per_group = 32;
constexpr std::size_t s_inodes_per_group = 40;
constexpr std::size_t s_magic = 56;
constexpr std::size_t s_rev_level = 76;
constexpr std::size_t s_inode_size = 88;
constexpr std::size_t s_block_group_nr = 90;
constexpr std::size_t s_feature_compat = 92;
constexpr std::size_t s_feature_incompat = 96;
constexpr std::size_t s_feature_ro_compat = 100;
constexpr std::size_t s_uuid = 104;
constexpr std::size_t s_blocks_count_hi = 0x150;
constexpr std::size_t s_checksum = 0x3FC;
constexpr std::uint32_t compat_has_journal = 0x4;
constexpr std::uint32_t incompat_extents = 0x40, incompat_64bit = 0x80, incompat_flex_bg = 0x200;
constexpr std::uint32_t ro_compat_ext4 = 0x8 | 0x10 | 0x20 | 0x40;  // huge_file, gdt_csum, dir_nlink, extra_isize
constexpr std::uint32_t ro_compat_metadata_csum = 0x400;

// Reads the whole 1024-byte superblock and rejects anything whose geometry does not fit together
// before naming the kind, so that a stray 0xEF53 is not taken.
std::optional<superblock_s> ext_superblock(const sector_reader_t& read)
{
    const auto bytes = read_run(read, 0, 2);
    if (!bytes)
        return std::nullopt;
    const std::span<const std::uint8_t> sb(*bytes);
    if (le16(sb, s_magic) != 0xEF53)
        return std::nullopt;
    const std::uint32_t log = le32(sb, s_log_block_size);
    // Caps the block size at 1024 << 6 = 65536, which also keeps the shift below in range.
    if (log > 6)
        return std::nullopt;
    const std::uint64_t block = std::uint64_t{1024} << log;
    const std::uint64_t per_group = le32(sb, s_blocks_per_group);
    const std::uint64_t inodes_per_group = le32(sb, s_inodes_per_group);
    const std::uint64_t first_data = le32(sb, s_first_data_block);
    const std::uint32_t rev = le32(sb, s_rev_level);
    // Blocks per group must be a multiple of 8, and it and inodes per group at most 8 × block, the
    // bits in one block; the first data block must be 1 with 1024-byte blocks and 0 otherwise.
    if (per_group == 0 || per_group % 8 != 0 || per_group > 8 * block || inodes_per_group == 0 ||
        inodes_per_group > 8 * block || first_data != (block == 1024 ? 1u : 0u) || rev > 1)
        return std::nullopt;
    if (rev == 1) {
        const unsigned inode = le16(sb, s_inode_size);
        // Only revision 1 records an inode size; it must be a power of two from 128 up to the
        // block size.
        if (inode < 128 || inode > block || !power_of_two(inode))
            return std::nullopt;
    }
    const std::uint32_t compat = le32(sb, s_feature_compat);
    const std::uint32_t incompat = le32(sb, s_feature_incompat);
    const std::uint32_t ro_compat = le32(sb, s_feature_ro_compat);
    std::uint64_t blocks = le32(sb, s_blocks_count_lo);
    // The high 32 bits of the block count apply only with the 64bit feature.
    if (incompat & incompat_64bit)
        blocks |= std::uint64_t{le32(sb, s_blocks_count_hi)} << 32;
    // More blocks than first_data guarantees at least one group below; 2^48 blocks is the largest
    // size taken.
    if (blocks <= first_data || blocks > (std::uint64_t{1} << 48))
        return std::nullopt;
    // Group count, rounded up: 262144 blocks from block 0 in groups of 32768 give 8; 8193 blocks
    // from block 1 in groups of 8192 give 1.
    const std::uint64_t groups = (blocks - first_data + per_group - 1) / per_group;
    const std::uint64_t group = le16(sb, s_block_group_nr);
    // The group number says whose copy this is, so it must be one of the groups the counts give.
    if (group >= groups)
        return std::nullopt;
    // With metadata checksums the superblock carries its own (CRC-32C, not complemented).
    if ((ro_compat & ro_compat_metadata_csum) && ~crc32c(sb.first(s_checksum)) != le32(sb, s_checksum))
        return std::nullopt;

    superblock_s s;
    // Any of these ext4 features, or metadata checksums, makes ext4; otherwise a journal makes
    // ext3, and neither makes ext2.
    if ((incompat & (incompat_extents | incompat_64bit | incompat_flex_bg)) || (ro_compat & ro_compat_ext4) ||
        (ro_compat & ro_compat_metadata_csum))
        s.file_system = QStringLiteral("ext4");
    else if (compat & compat_has_journal)
        s.file_system = QStringLiteral("ext3");
    else
        s.file_system = QStringLiteral("ext2");
    // The first superblock lies 1024 bytes in; the copy of group g at the start of its
    // first block.
    s.offset = group == 0 ? 2 : (group * per_group + first_data) * (block / 512);
    // With 4096-byte blocks and 32768 per group, group 1's copy sits (32768 + 0) × 8 = 262144
    // sectors in; with 1024-byte blocks and 8192 per group, (8192 + 1) × 2 = 16386.
    s.copy = group != 0;
    // The size in 512-byte sectors: 262144 blocks of 4096 bytes give 2097152.
    s.length = blocks * (block / 512);
    s.id = id_at(sb, s_uuid);
    return s;
}

// btrfs superblock fields.
constexpr std::size_t btrfs_csum = 0;
constexpr std::size_t btrfs_fsid = 32;
constexpr std::size_t btrfs_bytenr = 48;
constexpr std::size_t btrfs_magic = 64;
constexpr std::size_t btrfs_total_bytes = 112;
constexpr std::size_t btrfs_sectorsize = 144;
constexpr std::size_t btrfs_nodesize = 148;
constexpr std::size_t btrfs_csum_type = 196;
constexpr int btrfs_super_sectors = 8;  // 4096 bytes

// Reads the 4096-byte superblock and takes it only when its checksum, its recorded position and
// its sizes agree.
std::optional<superblock_s> btrfs_superblock(const sector_reader_t& read)
{
    const auto bytes = read_run(read, 0, btrfs_super_sectors);
    if (!bytes)
        return std::nullopt;
    const std::span<const std::uint8_t> sb(*bytes);
    // The mark is checked again because recognise_superblock can be called with any mark; the
    // checksum after it covers bytes 32 to 4095 and is compared with the 32 bits at byte 0.
    if (std::memcmp(sb.data() + btrfs_magic, "_BHRfS_M", 8) != 0)
        return std::nullopt;
    // Only CRC-32C superblocks (the default) are checked and taken.
    if (le16(sb, btrfs_csum_type) != 0 || crc32c(sb.subspan(32)) != le32(sb, btrfs_csum))
        return std::nullopt;
    const std::uint64_t at = le64(sb, btrfs_bytenr);  // where this copy lies in the volume
    // The superblock and its mirrors are taken only at 64 KiB, 64 MiB or 256 GiB.
    if (at != 0x10000 && at != (std::uint64_t{64} << 20) && at != (std::uint64_t{256} << 30))
        return std::nullopt;
    const std::uint32_t sector = le32(sb, btrfs_sectorsize);
    const std::uint32_t node = le32(sb, btrfs_nodesize);
    // Sector size must be a power of two from 4096 to 65536, node size a power of two from the
    // sector size to 65536.
    if (!power_of_two(sector) || sector < 4096 || sector > 65536 || !power_of_two(node) || node < sector ||
        node > 65536)
        return std::nullopt;
    const std::uint64_t total = le64(sb, btrfs_total_bytes);
    // The volume must extend past the copy that describes it.
    if (total <= at)
        return std::nullopt;
    superblock_s s;
    s.file_system = QStringLiteral("btrfs");
    // The copy's own position in sectors, as 0x10000 / 512 = 128; copies at the other two
    // positions are marked as mirrors.
    s.offset = at / 512;
    s.copy = at != 0x10000;
    s.length = total / 512;
    s.id = id_at(sb, btrfs_fsid);
    return s;
}

// XFS superblock fields (big-endian), and the allocation group header after it.
constexpr std::size_t xfs_blocksize = 4;
constexpr std::size_t xfs_dblocks = 8;
constexpr std::size_t xfs_uuid = 32;
constexpr std::size_t xfs_agblocks = 84;
constexpr std::size_t xfs_agcount = 88;
constexpr std::size_t xfs_sectsize = 102;
constexpr std::size_t xfs_blocklog = 120;
constexpr std::size_t xfs_sectlog = 121;
constexpr std::size_t xfs_agf_seqno = 8;

std::optional<superblock_s> xfs_superblock(const sector_reader_t& read)
{
    // Only the first sector is read; every superblock field used lies within it.
    std::array<std::uint8_t, 512> sb{};
    if (!read(0, sb) || std::memcmp(sb.data(), "XFSB", 4) != 0)
        return std::nullopt;
    const std::uint32_t block = be32(sb, xfs_blocksize);
    const std::uint32_t sector = be16(sb, xfs_sectsize);
    const std::uint64_t blocks = be64(sb, xfs_dblocks);
    const std::uint64_t ag_blocks = be32(sb, xfs_agblocks);
    const std::uint64_t ag_count = be32(sb, xfs_agcount);
    // Block and sector sizes must equal 1 shifted by their recorded logarithms, with the shift
    // capped at 31 so a bad byte cannot shift past the width. The block count must leave the last
    // group non-empty without exceeding the groups: 4 groups of 1000 blocks allow 3001 to 4000.
    if (block < 512 || block > 65536 || block != (std::uint32_t{1} << std::min<unsigned>(sb[xfs_blocklog], 31)) ||
        sector < 512 || sector > 32768 || sector != (std::uint32_t{1} << std::min<unsigned>(sb[xfs_sectlog], 31)) ||
        ag_blocks == 0 || ag_count == 0 || blocks == 0 || blocks > ag_count * ag_blocks ||
        blocks <= (ag_count - 1) * ag_blocks)
        return std::nullopt;
    // Each allocation group starts with a copy of the superblock and, one sector on, its
    // free-space header, which holds the group's number.
    std::array<std::uint8_t, 512> agf{};
    // The header sits one sector of the recorded size on, so with 4096-byte sectors it is read 8
    // sectors after the mark.
    if (!read(sector / 512, agf) || std::memcmp(agf.data(), "XAGF", 4) != 0)
        return std::nullopt;
    const std::uint64_t group = be32(agf, xfs_agf_seqno);
    // The group number says whose copy this is and must be below the group count.
    if (group >= ag_count)
        return std::nullopt;
    superblock_s s;
    s.file_system = QStringLiteral("xfs");
    // Group g starts g × ag_blocks blocks in: group 2 of 1000 blocks of 4096 bytes gives 2 × 1000
    // × 8 = 16000 sectors.
    s.offset = group * ag_blocks * (block / 512);
    s.copy = group != 0;
    s.length = blocks * (block / 512);
    s.id = id_at(sb, xfs_uuid);
    return s;
}

// The swap header: its mark ends the first 4 KiB page; the fields lie 1024 bytes in.
constexpr std::int64_t swap_mark_sector = 7;
constexpr std::int64_t swap_header_sector = 2;
// Works out to 637 entries of 4 bytes, the most bad pages accepted.
constexpr std::uint32_t swap_max_bad_pages = (4096 - 1024 - 512 - 10) / 4;

std::optional<superblock_s> swap_header(const sector_reader_t& read)
{
    std::array<std::uint8_t, 512> mark{};
    std::array<std::uint8_t, 512> header{};
    // The header sector is read relative to the mark: 2 − 7 = −5, five sectors before it.
    if (!read(0, mark) || std::memcmp(mark.data() + 502, "SWAPSPACE2", 10) != 0 ||
        !read(swap_header_sector - swap_mark_sector, header))
        return std::nullopt;
    const std::uint32_t version = le32(header, 0);
    const std::uint32_t last_page = le32(header, 4);
    const std::uint32_t bad_pages = le32(header, 8);
    // Only version 1 is taken; a last page below 9 or too many bad pages rejects the header.
    if (version != 1 || last_page < 9 || bad_pages > swap_max_bad_pages)
        return std::nullopt;
    superblock_s s;
    s.file_system = QStringLiteral("swap");
    s.type = 0x82;
    s.offset = swap_mark_sector;
    // Pages run from 0 to last_page, 8 sectors each: last_page 262143 gives 2097152 sectors.
    s.length = (std::uint64_t{last_page} + 1) * 8;
    // The id is the 16 bytes at byte 12 of the header sector.
    s.id = id_at(header, 12);
    return s;
}

// LUKS header fields (big-endian).
constexpr std::size_t luks_version = 6;
constexpr std::size_t luks1_payload_offset = 104;
constexpr std::size_t luks1_key_bytes = 108;
constexpr std::size_t luks2_hdr_size = 8;
constexpr std::size_t luks2_hdr_offset = 256;
constexpr std::size_t luks_uuid = 168;  // 40 bytes of text: 36 characters and NULs

// Recognises LUKS1 and LUKS2 headers by version-specific fields and the UUID's text form; length
// is left at 0.
std::optional<superblock_s> luks_header(const sector_reader_t& read)
{
    std::array<std::uint8_t, 512> h{};
    if (!read(0, h) || std::memcmp(h.data(), "LUKS\xba\xbe", 6) != 0)
        return std::nullopt;
    const unsigned version = be16(h, luks_version);
    if (version == 1) {
        const std::uint32_t key = be32(h, luks1_key_bytes);
        // LUKS1 needs a non-zero payload offset and a key of 16, 24, 32, 48 or 64 bytes.
        if (be32(h, luks1_payload_offset) == 0 || (key != 16 && key != 24 && key != 32 && key != 48 && key != 64))
            return std::nullopt;
    } else if (version == 2) {
        const std::uint64_t size = be64(h, luks2_hdr_size);
        // LUKS2 needs a header size that is a power of two from 16 KiB to 4 MiB, and a recorded
        // header offset of 0, so only a header at the volume's start is taken.
        if (!power_of_two(size) || size < 16384 || size > (std::uint64_t{4} << 20) || be64(h, luks2_hdr_offset) != 0)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // The UUID as text: hex digits and four dashes.
    for (std::size_t k = 0; k < 36; ++k) {
        const char c = static_cast<char>(h[luks_uuid + k]);
        // Dashes fall at indexes 8, 13, 18 and 23, between groups of 8, 4, 4, 4 and 12 hex digits.
        const bool dash = k == 8 || k == 13 || k == 18 || k == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    superblock_s s;
    s.file_system = QStringLiteral("LUKS");
    // The id holds the first 16 characters of the UUID text, not its binary form.
    s.id = id_at(h, luks_uuid);
    return s;
}

}  // namespace

// Tests every mark against the same sector, which needs 512 readable bytes since bytes up to 511
// are looked at; one byte is compared before each memcmp to skip it cheaply. Several bits may be
// set at once.
unsigned superblock_marks(const std::uint8_t* s)
{
    unsigned marks = 0;
    // 0x53 followed by 0xEF is 0xEF53 stored little-endian.
    if (s[56] == 0x53 && s[57] == 0xEF)
        marks |= mark_ext;
    if (s[64] == '_' && std::memcmp(s + 64, "_BHRfS_M", 8) == 0)
        marks |= mark_btrfs;
    if (s[0] == 'X' && std::memcmp(s, "XFSB", 4) == 0)
        marks |= mark_xfs;
    if (s[0] == 'L' && std::memcmp(s, "LUKS\xba\xbe", 6) == 0)
        marks |= mark_luks;
    if (s[502] == 'S' && std::memcmp(s + 502, "SWAPSPACE2", 10) == 0)
        marks |= mark_swap;
    return marks;
}

// Passes one mark to its recogniser; a value with no bit or with more than one bit matches no case
// and gives nothing.
std::optional<superblock_s> recognise_superblock(superblock_mark_e mark, const sector_reader_t& read)
{
    switch (mark) {
    case mark_ext:
        return ext_superblock(read);
    case mark_btrfs:
        return btrfs_superblock(read);
    case mark_xfs:
        return xfs_superblock(read);
    case mark_luks:
        return luks_header(read);
    case mark_swap:
        return swap_header(read);
    }
    return std::nullopt;
}

// Table-driven reflected CRC with polynomial 0x82F63B78, started from all ones and complemented at
// the end; empty input gives 0.
std::uint32_t crc32c(std::span<const std::uint8_t> bytes)
{
    // The table is built once, on first call: each byte value run through eight shift-and-xor
    // steps.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t b : bytes)
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
