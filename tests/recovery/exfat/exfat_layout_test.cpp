// exFAT's boot sector and entry sets read from bytes: a real boot sector made by
// mkfs.exfat with one field damaged at a time, and entry sets built field by field.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "disk/le.h"
#include "recovery/exfat/exfat_layout.h"
#include "tests/support/images.h"

using namespace test_images;

namespace {

std::vector<std::uint8_t> bytes_of(const QByteArray& b)
{
    return {b.begin(), b.end()};
}

// A file entry set: file entry, stream extension, name entries; deleted clears the in-use
// bits after the checksum was taken, as a delete does.
std::vector<std::uint8_t> entry_set(const std::u16string& name, std::uint64_t length, std::uint32_t first,
                                    std::uint8_t flags, bool deleted = false)
{
    // Each name entry holds 15 UTF-16 units, so this rounds up. For example, 31 units gives
    // (31+14)/15 = 3 entries.
    const std::size_t names = (name.size() + 14) / 15;
    std::vector<std::uint8_t> s((2 + names) * 32, 0);
    s[0] = exfat_type_file;
    // The secondary count covers the stream extension and every name entry, but not the file entry
    // itself.
    s[FILE_SecondaryCount] = static_cast<std::uint8_t>(1 + names);
    s[FILE_FileAttributes] = 0x20;
    // The fields pack year-1980, month, day, hour, minute and two-second units. So 41, 3, 4, 5, 6
    // and 4 mean 2021-03-04 05:06:08, which is 1614834368 in the tests below.
    put_le32(s, FILE_LastModifiedTimestamp, (41u << 25) | (3u << 21) | (4u << 16) | (5u << 11) | (6u << 5) | 4u);
    // The high bit marks the offset as valid. The seven zero bits below it put the stamp in UTC.
    s[FILE_LastModifiedUtcOffset] = 0x80;
    s[32] = exfat_type_stream;
    s[32 + STREAM_GeneralSecondaryFlags] = flags;
    s[32 + STREAM_NameLength] = static_cast<std::uint8_t>(name.size());
    // Valid length equals data length here, so the whole file counts as written.
    put_le64(s, 32 + STREAM_ValidDataLength, length);
    put_le32(s, 32 + STREAM_FirstCluster, first);
    put_le64(s, 32 + STREAM_DataLength, length);
    for (std::size_t k = 0; k < names; ++k)
        s[(2 + k) * 32] = exfat_type_name;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Unit i lies in name entry i/15 at slot i%15, two bytes per unit. For example, unit 16
        // goes to the third entry of the set (index 3), slot 1.
        const std::size_t at = (2 + i / 15) * 32 + NAME_FileName + 2 * (i % 15);
        s[at] = static_cast<std::uint8_t>(name[i]);
        s[at + 1] = static_cast<std::uint8_t>(name[i] >> 8);
    }
    // The checksum is taken while every in-use bit is still set.
    const std::uint16_t sum = exfat_set_checksum(s);
    s[FILE_SetChecksum] = static_cast<std::uint8_t>(sum);
    s[FILE_SetChecksum + 1] = static_cast<std::uint8_t>(sum >> 8);
    // The parser still accepts the set after this, so its checksum must hold for the set as it was
    // before the bits were cleared.
    if (deleted)
        for (std::size_t k = 0; k < s.size(); k += 32)
            s[k] &= 0x7F;
    return s;
}

}  // namespace

TEST(exfat_layout, boot_sector_of_mkfs_exfat_and_damaged_copies)
{
    QTemporaryDir dir;
    // The image comes out at 64 MiB, which is checked below through volume_bytes.
    const QString path = make_exfat(dir.path(), "boot.img", 64 * 2048);
    const std::vector<std::uint8_t> real = bytes_of(read_at(path, 0, 512));
    const std::optional<exfat_boot_s> boot = parse_exfat_boot_sector(real);
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->sector_bytes, 512u);
    // The cluster heap, starting at heap_offset and holding cluster_count clusters, must end
    // within the volume.
    EXPECT_EQ(std::uint64_t(boot->cluster_count) * boot->cluster_bytes + boot->heap_offset <= boot->volume_bytes, true);
    EXPECT_EQ(boot->volume_bytes, 64ull << 20);
    EXPECT_GE(boot->root_cluster, 2u);

    struct case_s {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    };
    // Each case breaks one field that exFAT bounds. A sector shift of 8 means 256-byte sectors,
    // below the 512 minimum. A cluster shift of 17 with 512-byte sectors gives 2^26 bytes per
    // cluster.
    const case_s cases[] = {
        {"name", [](auto& s) { s[3] = 'N'; }},
        {"signature", [](auto& s) { s[510] = 0; }},
        {"a byte of the zeroed range", [](auto& s) { s[EXFAT_MustBeZero + 10] = 1; }},
        {"sector shift 8", [](auto& s) { s[EXFAT_BytesPerSectorShift] = 8; }},
        {"cluster of 64 MiB", [](auto& s) { s[EXFAT_SectorsPerClusterShift] = 17; }},
        {"three FATs", [](auto& s) { s[EXFAT_NumberOfFats] = 3; }},
        {"FAT inside the boot region", [](auto& s) { put_le32(s, EXFAT_FatOffset, 12); }},
        {"FAT too short", [](auto& s) { put_le32(s, EXFAT_FatLength, 1); }},
        {"heap over the FAT", [&](auto& s) { put_le32(s, EXFAT_ClusterHeapOffset, le32(s, EXFAT_FatOffset)); }},
        {"heap past the volume", [](auto& s) { put_le32(s, EXFAT_ClusterCount, le32(s, EXFAT_ClusterCount) * 2); }},
        {"no clusters", [](auto& s) { put_le32(s, EXFAT_ClusterCount, 0); }},
        {"root cluster 1", [](auto& s) { put_le32(s, EXFAT_FirstClusterOfRootDirectory, 1); }},
        {"root past the heap", [](auto& s) { put_le32(s, EXFAT_FirstClusterOfRootDirectory, 0xFFFFFFF0u); }},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages a fresh copy, so only one field is ever wrong.
        std::vector<std::uint8_t> s = real;
        c.damage(s);
        EXPECT_FALSE(parse_exfat_boot_sector(s));
    }
    // One byte short of a whole sector is refused before any field is read.
    EXPECT_FALSE(parse_exfat_boot_sector(std::span(real).first(511)));
}

TEST(exfat_layout, entry_sets_live_deleted_and_damaged)
{
    // The name is between 31 and 45 units long, which needs three name entries.
    const std::u16string name = u"Отчёт за 2025 год — final version.docx";  // three name entries
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted);
        // This length needs more than 32 bits, so it checks that both 64-bit length fields are
        // read whole.
        const std::vector<std::uint8_t> s = entry_set(name, 5000000000ull, 77, exfat_no_fat_chain | 1, deleted);
        const std::optional<exfat_set_s> set = parse_exfat_entry_set(s);
        ASSERT_TRUE(set);
        EXPECT_EQ(set->deleted, deleted);
        // Five entries: one file entry, one stream extension and three name entries.
        EXPECT_EQ(set->entries, 5);
        EXPECT_EQ(set->name, name);
        EXPECT_EQ(set->data_length, 5000000000ull);
        EXPECT_EQ(set->valid_length, 5000000000ull);
        EXPECT_EQ(set->first_cluster, 77u);
        EXPECT_TRUE(set->no_fat_chain);
        EXPECT_FALSE(set->folder());
        EXPECT_EQ(set->modified, 1614834368);  // 2021-03-04 05:06:08 UTC
    }

    struct case_s {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    };
    // Apart from the checksum case, each break leaves the checksum matching but makes the set
    // inconsistent. A name length of 60 needs four name entries where there are three. A secondary
    // count of 18 reaches past the bytes given.
    const case_s cases[] = {
        {"checksum", [](auto& s) { s[32 + STREAM_FirstCluster] ^= 1; }},
        {"file entry deleted, the rest in use", [](auto& s) { s[0] &= 0x7F; }},
        {"no stream entry", [](auto& s) { s[32] = exfat_type_name; }},
        {"secondary count 1", [](auto& s) { s[FILE_SecondaryCount] = 1; }},
        {"secondary count past the end", [](auto& s) { s[FILE_SecondaryCount] = 18; }},
        {"name longer than its entries", [](auto& s) { s[32 + STREAM_NameLength] = 60; }},
        {"name length 0", [](auto& s) { s[32 + STREAM_NameLength] = 0; }},
        {"not a file entry", [](auto& s) { s[0] = exfat_type_bitmap; }},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> s = entry_set(name, 10, 5, 1);
        c.damage(s);
        EXPECT_FALSE(parse_exfat_entry_set(s));
    }
    const std::vector<std::uint8_t> whole = entry_set(name, 10, 5, 1);
    // Dropping the last name entry leaves fewer entries than the secondary count declares.
    EXPECT_FALSE(parse_exfat_entry_set(std::span(whole).first(whole.size() - 32)));
}

TEST(exfat_layout, time_stamps)
{
    const std::uint32_t stamp = (41u << 25) | (3u << 21) | (4u << 16) | (5u << 11) | (6u << 5) | 4u;
    struct case_s {
        std::uint32_t stamp;
        std::uint8_t ten_ms;
        std::uint8_t offset;
        std::int64_t seconds;
    };
    // The hundredths byte adds 1.5 s and is truncated to whole seconds. The low seven offset bits
    // are signed quarter-hours: 8 is +2 h, which is subtracted to get UTC, and 0x7C is -4, or -1
    // h, which is added. A stamp with an impossible month or day yields 0.
    const case_s cases[] = {
        {stamp, 0, 0x80, 1614834368},                          // UTC
        {stamp, 150, 0x80, 1614834369},                        // 1.5 s more
        {stamp, 0, 0x80 | 8, 1614834368 - 2 * 3600},           // UTC+2: two hours earlier in UTC
        {stamp, 0, 0x80 | 0x7C, 1614834368 + 3600},            // UTC-1
        {(41u << 25) | (13u << 21) | (4u << 16), 0, 0x80, 0},  // month 13
        {(41u << 25) | (3u << 21), 0, 0x80, 0},                // day 0
    };
    for (const case_s& c : cases)
        EXPECT_EQ(exfat_time(c.stamp, c.ten_ms, c.offset), c.seconds) << std::hex << c.stamp << " " << int(c.offset);
}
