/*
 * Checks whether a volume's file system looks damaged: it reads the 512-byte boot sector and, for
 * one that names NTFS, checks its geometry and reads MFT record 0, which must begin with "FILE".
 * Anything unrecognized or implausible yields no damage, so damage is reported only for a sensible
 * NTFS boot sector whose record 0 cannot be read or lacks that signature.
 */
#include "recovery/file_system_damage.h"

#include <array>
#include <cstring>
#include <vector>

#include "disk/block_device.h"
#include "disk/le.h"

namespace {

// A short read counts as a failure just like an error.
bool read_exactly(block_device& volume, std::uint64_t off, std::uint8_t* buf, std::size_t n)
{
    return volume.read_at(off, buf, n) == static_cast<std::int64_t>(n);
}

bool power_of_two_in(unsigned v, unsigned low, unsigned high)
{
    // v & (v - 1) clears the lowest set bit, so it is zero only for a single bit: 512 & 511 == 0,
    // but 768 & 767 != 0.
    return v >= low && v <= high && (v & (v - 1)) == 0;
}

file_system_damage_s ntfs_damage(block_device& volume, std::span<const std::uint8_t, 512> boot)
{
    const unsigned sector_bytes = le16(boot, 0x0B);
    const unsigned cluster_sectors = boot[0x0D];
    if (!power_of_two_in(sector_bytes, 256, 4096) || !power_of_two_in(cluster_sectors, 1, 128))
        return {};
    const std::uint64_t cluster_bytes = std::uint64_t{sector_bytes} * cluster_sectors;
    // The record size is given in clusters, or as a power of two when the byte is negative.
    const auto size_code = static_cast<std::int8_t>(boot[0x40]);
    // For example, byte 0xF6 is -10, giving 1 << 10 = 1024 bytes; byte 2 with 4096-byte clusters
    // gives 8192. Codes below -31 give 0, which the next check rejects.
    const std::uint64_t record_bytes = size_code > 0
                                           ? cluster_bytes * static_cast<std::uint64_t>(size_code)
                                           : (size_code >= -31 ? std::uint64_t{1} << -size_code : std::uint64_t{0});
    const std::uint64_t mft_cluster = le64(boot, 0x30);
    if (record_bytes < 256 || record_bytes > 65536 || mft_cluster == 0 || mft_cluster > volume.size() / cluster_bytes)
        return {};
    std::vector<std::uint8_t> record(record_bytes);
    if (!read_exactly(volume, mft_cluster * cluster_bytes, record.data(), record.size()))
        return {file_system_damage_e::mft_unreadable, QStringLiteral("NTFS")};
    if (std::memcmp(record.data(), "FILE", 4) != 0)
        return {file_system_damage_e::mft_damaged, QStringLiteral("NTFS")};
    return {};
}

}  // namespace

QString file_system_damage_s::reason() const
{
    switch (damage) {
    case file_system_damage_e::mft_unreadable:
        return QStringLiteral("its MFT record 0 cannot be read");
    case file_system_damage_e::mft_damaged:
        return QStringLiteral("its MFT record 0 is damaged");
    case file_system_damage_e::none:
        break;
    }
    return {};
}

QString file_system_damage_s::text() const
{
    if (!found())
        return {};
    // For example: "the NTFS file system on it cannot be read (its MFT record 0 is damaged)".
    return QStringLiteral("the %1 file system on it cannot be read (%2)").arg(file_system, reason());
}

file_system_damage_s find_file_system_damage(block_device& volume)
{
    std::array<std::uint8_t, 512> boot{};
    // Without the 0x55 0xAA signature this is no boot sector the code knows, so no damage is
    // reported.
    if (!read_exactly(volume, 0, boot.data(), boot.size()) || boot[510] != 0x55 || boot[511] != 0xAA)
        return {};
    if (std::memcmp(boot.data() + 3, "NTFS    ", 8) == 0)
        return ntfs_damage(volume, boot);
    return {};
}
