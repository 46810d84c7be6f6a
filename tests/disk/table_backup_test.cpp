// The repair's backup file: what it holds, and the files it refuses to read.
#include <gtest/gtest.h>

#include <functional>
#include <zlib.h>

#include "disk/le.h"
#include "disk/table_backup.h"

namespace {

// Byte i holds i * 7 + seed, wrapped to a char, so contents differ between seeds and between
// offsets.
QByteArray pattern(int n, int seed)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char(i * 7 + seed);
    return b;
}

// The second range, sectors 966-999, is the last 34 sectors of the 1000-sector drive.
table_backup_s two_ranges()
{
    table_backup_s b;
    b.sector_bytes = 512;
    b.drive_sectors = 1000;
    b.ranges = {{0, pattern(512, 1)}, {966, pattern(34 * 512, 2)}};
    return b;
}

// Sets the CRC at the end again after a change, so that only the change is refused.
QByteArray with_crc(QByteArray b)
{
    // The CRC-32 covers every byte but the last four and is stored little-endian in those four.
    const auto n = static_cast<uInt>(b.size() - 4);
    const auto crc = static_cast<std::uint32_t>(::crc32(0L, reinterpret_cast<const Bytef*>(b.constData()), n));
    put_le32(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(b.data()), b.size()), n, crc);
    return b;
}

}  // namespace

TEST(table_backup, ranges_come_back_as_they_were_saved)
{
    const table_backup_s saved = two_ranges();
    const QByteArray bytes = encode_table_backup(saved);
    // A 32-byte header, 16 bytes before each range's data, then a 4-byte CRC: 32 + 16 + 512 + 16 +
    // 17408 + 4 = 17988.
    EXPECT_EQ(bytes.size(), 32 + 16 + 512 + 16 + 34 * 512 + 4);
    EXPECT_TRUE(bytes.startsWith("VTBACKUP"));
    QString error;
    const std::optional<table_backup_s> read = decode_table_backup(bytes, &error);
    ASSERT_TRUE(read) << error.toStdString();
    EXPECT_EQ(*read, saved);
    EXPECT_EQ(describe_backup_ranges(*read),
              QStringList({"sectors 0-0 (1 sector(s), 512 bytes)", "sectors 966-999 (34 sector(s), 17408 bytes)"}));

    // Sector 0 alone, as older versions saved it: whatever its 512 bytes hold.
    const std::optional<table_backup_s> old = decode_table_backup(pattern(512, 9), &error);
    ASSERT_TRUE(old) << error.toStdString();
    EXPECT_TRUE(old->old_format);
    EXPECT_EQ(old->ranges, (QList<sector_range_s>{{0, pattern(512, 9)}}));
}

TEST(table_backup, damaged_files_are_refused_with_their_reason)
{
    const QByteArray good = encode_table_backup(two_ranges());
    table_backup_s past_end = two_ranges();
    // 990 + 34 = 1024 runs past the drive's 1000 sectors.
    past_end.ranges[1].first_sector = 990;
    table_backup_s overlapping = two_ranges();
    // 4096 bytes cover sectors 960-967, which overlap the range that starts at 966.
    overlapping.ranges.append({960, pattern(4096, 3)});
    struct case_s {
        const char* name;
        std::function<QByteArray()> make;
        const char* reason;
    } cases[] = {
        {"last byte cut", [&] { return good.left(good.size() - 1); }, "truncated"},
        {"cut inside the second range", [&] { return good.left(600); }, "truncated"},
        {"cut inside the header", [&] { return good.left(20); }, "not a partition table backup"},
        {"a data byte changed",
         [&] {
             QByteArray b = good;
             // Byte 100 lies in the first range's data (bytes 48-559), so only the CRC can catch
             // the change.
             b[100] = char(b[100] ^ 0x10);
             return b;
         },
         "CRC-32"},
        {"the drive size changed",
         [&] {
             QByteArray b = good;
             b[16] = char(b[16] + 1);
             return b;
         },
         "CRC-32"},
        {"another version",
         [&] {
             QByteArray b = good;
             // The CRC is set again, so the version check is the one that refuses the file.
             b[8] = 2;
             return with_crc(b);
         },
         "version 2"},
        {"a sector size of 1000",
         [&] {
             QByteArray b = good;
             // Bytes 12-13 become 0x03E8, which is 1000 as little-endian.
             b[12] = char(0xE8);
             b[13] = 3;
             return with_crc(b);
         },
         "sector size"},
        {"a range past the drive", [&] { return encode_table_backup(past_end); }, "past the end"},
        {"overlapping ranges", [&] { return encode_table_backup(overlapping); }, "overlap"},
        {"bytes after the last range", [&] { return with_crc(good.left(good.size() - 4) + "xxxxxxxx"); },
         "follow its last range"},
        {"another file of 513 bytes", [&] { return pattern(513, 4); }, "not a partition table backup"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        // Every case must fail, and its error text must contain the expected reason.
        EXPECT_FALSE(decode_table_backup(c.make(), &error));
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
    }
}

TEST(table_backup, a_backup_fits_only_the_drive_it_was_made_of)
{
    const table_backup_s b = two_ranges();
    // An empty string means the backup fits the drive.
    EXPECT_EQ(backup_mismatch(b, 1000, 512), QString());
    EXPECT_TRUE(backup_mismatch(b, 1001, 512).contains("1000 sectors; this one has 1001"));
    EXPECT_TRUE(backup_mismatch(b, 1000, 4096).contains("512-byte sectors"));
    // An old backup records no size: it fits any drive that has a sector 0.
    table_backup_s old;
    old.old_format = true;
    old.ranges = {{0, pattern(512, 5)}};
    EXPECT_EQ(backup_mismatch(old, 8, 4096), QString());
    // A drive of 0 sectors has no sector 0 for the old backup to fit.
    EXPECT_FALSE(backup_mismatch(old, 0, 512).isEmpty());
}
