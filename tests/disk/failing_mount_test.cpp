// The damaged disk that tests use: a FUSE server over an image that fails reads touching
// chosen byte ranges, read directly and through a read-only loop device.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

#include "disk/block_device.h"
#include "tests/support/failing_mount.h"

using namespace test_images;

TEST(failing_mount, fails_exactly_the_sectors_that_touch_a_bad_range_directly_and_through_a_loop_device)
{
    QTemporaryDir dir;
    const QString image = dir.filePath("disk.img");
    QByteArray bytes(4 << 20, '\0');
    std::mt19937 g(7);
    for (char& c : bytes)
        c = static_cast<char>(g());
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    // One range inside a 4 KiB page and across two sectors' worth, one page-aligned.
    const std::vector<byte_range_s> bad{{2199040, 2199040 + 1024}, {3395584, 3395584 + 4096}};
    failing_mount_c mount(image, bad);
    if (!mount.error().isEmpty())
        GTEST_SKIP() << mount.error().toStdString();
    loop_device_c loop(mount.file());
    if (loop.path().isEmpty())
        GTEST_SKIP() << loop.error().toStdString();

    for (const QString& path : {mount.file(), loop.path()}) {
        SCOPED_TRACE(path.toStdString());
        std::unique_ptr<block_device> dev = open_block_device(path, device_access::read);
        ASSERT_TRUE(dev);
        EXPECT_EQ(dev->size(), static_cast<std::uint64_t>(bytes.size()));
        for (const byte_range_s& r : bad) {
            // Sector by sector from 8 KiB before the range to 8 KiB after it.
            for (std::uint64_t at = r.first - 8192; at < r.last + 8192; at += 512) {
                alignas(4096) char sector[512];
                const bool touches = at < r.last && at + 512 > r.first;
                const std::int64_t got = dev->read_at(at, sector, sizeof sector);
                if (touches) {
                    EXPECT_EQ(got, -1) << "sector at " << at;
                } else {
                    ASSERT_EQ(got, 512) << "sector at " << at;
                    EXPECT_EQ(QByteArray(sector, 512), bytes.mid(static_cast<qsizetype>(at), 512)) << at;
                }
            }
            std::vector<char> span(65536);
            EXPECT_EQ(dev->read_at(r.first - 4096, span.data(), span.size()), -1);
        }
    }
    // A writer is refused: the served image stays as it was.
    EXPECT_FALSE(QFile(mount.file()).open(QIODevice::ReadWrite));
}
