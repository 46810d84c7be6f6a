// Every input a fuzzer once found a fault with is kept under regressions/TARGET/ and run
// through its target again; a target aborts when one of its checks fails. The targets are
// also run on real images, so that their checks are known to hold for sound input.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "fuzz/targets.h"
#include "tests/support/fat_images.h"
#include "tests/support/exfat_images.h"
#include "tests/support/ntfs_images.h"

using namespace test_images;

namespace {

int run_target(fuzz_function f, const QByteArray& bytes)
{
    return f(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
}

QByteArray read_all(const QString& path, qint64 limit = -1)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return limit < 0 ? f.readAll() : f.read(limit);
}

}  // namespace

TEST(fuzz_regressions, kept_inputs_run_clean)
{
    const QString root = VANTREL_FUZZ_REGRESSIONS;
    QStringList known;
    for (const fuzz_target_s& t : fuzz_targets())
        known << QString::fromLatin1(t.name.data(), static_cast<qsizetype>(t.name.size()));
    // A folder that names no target would be skipped silently.
    for (const QString& folder : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        EXPECT_TRUE(known.contains(folder)) << folder.toStdString();

    for (const fuzz_target_s& t : fuzz_targets()) {
        QDirIterator it(root + "/" + known[&t - fuzz_targets().data()], QDir::Files);
        while (it.hasNext()) {
            const QString path = it.next();
            SCOPED_TRACE(path.toStdString());
            EXPECT_EQ(run_target(t.run, read_all(path)), 0);
        }
    }
}

TEST(fuzz_targets, hold_on_real_volumes)
{
    QTemporaryDir dir;
    const fat_image_s fat = make_fat_image(dir.path(), "f.img", 12, false, 256, {"-S", "512", "-s", "1"});
    const QString a = make_file(dir.path(), "A long file name.txt", 5000, 1);
    mtools("mmd", fat, {"::/Sub folder"});
    mtools("mcopy", fat, {"-m", a, "::/Sub folder/"});
    mtools("mdel", fat, {"::/Sub folder/A long file name.txt"});
    EXPECT_EQ(run_target(fuzz_fat, read_all(fat.path)), 0);

    const ntfs_image_s ntfs = make_ntfs_image(dir.path(), "n.img", {2, 0, false}, [](const QString& m) {
        write_file(m + "/gone.bin", random_bytes(5000, 1));
        QFile::remove(m + "/gone.bin");
    });
    EXPECT_EQ(run_target(fuzz_ntfs, read_all(ntfs.path, 128 * 1024)), 0);
    EXPECT_EQ(run_target(fuzz_partition_search, read_all(ntfs.path)), 0);
}

TEST(fuzz_targets, exfat_holds_on_a_real_volume)
{
    if (const QString why = exfat_mount_missing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    QTemporaryDir dir;
    const exfat_image_s img = make_exfat_image(
        dir.path(), "e.img", 4, 512,
        [](const QString& m) {
            QDir().mkpath(m + "/Sub folder");
            write_file(m + "/Sub folder/A long file name.txt", random_bytes(5000, 1));
            QDir(m + "/Sub folder").removeRecursively();
        },
        4096);
    EXPECT_EQ(run_target(fuzz_exfat, read_all(img.path, 128 * 1024)), 0);
}

TEST(fuzz_targets, plan_an_extended_partition_whose_chain_loops)
{
    // Five partitions of 100 sectors found; sector 0 holds one extended partition over the
    // last two, whose second EBR links back to the first.
    QByteArray in;
    const auto put = [&](auto v) { in.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(std::int64_t{1000});
    put(std::uint32_t{255});
    put(std::uint32_t{63});
    put(std::uint8_t{5});
    for (const std::uint64_t start : {100, 300, 500, 700, 900}) {
        put(std::uint8_t{1});
        put(start);
        put(start + 99);
    }
    const auto table = [](std::vector<std::array<std::uint32_t, 3>> entries) {
        QByteArray s(512, '\0');
        for (std::size_t e = 0; e < entries.size(); ++e) {
            s[int(446 + e * 16 + 4)] = char(entries[e][0]);
            std::memcpy(s.data() + 446 + e * 16 + 8, &entries[e][1], 4);
            std::memcpy(s.data() + 446 + e * 16 + 12, &entries[e][2], 4);
        }
        s[510] = char(0x55);
        s[511] = char(0xAA);
        return s;
    };
    in += table({{0x05, 650, 400}});
    put(std::uint64_t{1000000});
    put(std::uint32_t{650});         // the sectors below start at 650
    put(std::uint32_t{0xFFFFFFFF});  // every sector can be read
    put(std::uint8_t{1});            // the plan reads the drive
    QByteArray sectors(201 * 512, '\0');
    sectors.replace(0, 512, table({{0x83, 50, 100}, {0x05, 200, 150}}));
    sectors.replace(200 * 512, 512, table({{0x83, 50, 100}, {0x05, 0, 150}}));
    in += sectors;
    EXPECT_EQ(run_target(fuzz_partition_entries, in), 0);
}
