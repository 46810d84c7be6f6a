// A disk with unreadable sectors under a file: the FAT, NTFS and deep-scan engines, run
// through the command line over a FUSE-served image that fails reads at chosen byte ranges
// (read directly and through a read-only loop device), must write every readable byte at
// its own offset, zeros exactly where the reads failed, list those ranges, and keep the
// file's full size.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/failing_mount.h"
#include "tests/support/fat_images.h"
#include "tests/support/images.h"
#include "tests/support/ntfs_images.h"
#include "tests/support/raw_image.h"

using namespace test_images;

namespace {

constexpr std::uint64_t sector = 512;

enum class source_e { fat12, fat16, fat32, ntfs, deep };

struct source_case_s {
    const char* name;
    source_e source;
};

void PrintTo(const source_case_s& c, std::ostream* os)
{
    *os << c.name;
}

// A volume image (a whole image, no partition table) with one file whose bytes lie in one
// run at data_start: deleted on a file system, or found by its content.
struct damaged_source_s {
    QString image;
    QByteArray content;
    std::uint64_t data_start = 0;
};

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_all(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Where the file's bytes start in the image: its first 4 KiB are random, so they occur once.
std::uint64_t locate(const QString& image, const QByteArray& content)
{
    const qsizetype at = read_all(image).indexOf(content.left(4096));
    EXPECT_GE(at, 0) << "the file's bytes are not in one run in the image";
    return static_cast<std::uint64_t>(std::max<qsizetype>(at, 0));
}

damaged_source_s make_source(const QString& dir, source_e source)
{
    damaged_source_s s;
    s.content = random_bytes(300000 + 123, static_cast<int>(source) + 5);
    if (source == source_e::ntfs) {
        const ntfs_image_s img = make_ntfs_image(dir, "ntfs.img", {}, [&](const QString& mount) {
            write_file(mount + "/damaged.bin", s.content);
            QFile::remove(mount + "/damaged.bin");
        });
        s.image = img.path;
    } else if (source == source_e::deep) {
        // A BMP, whose header gives its size; its pixels are the random bytes.
        raw_fixtures::raw_image raw(9);
        raw_fixtures::rng& g = raw.generator();
        raw.filler(40, 40);
        s.content = raw_fixtures::bmp(g, 400, 250);
        raw.add("bmp", s.content);
        raw.filler(40, 40);
        raw.write();
        s.image = dir + "/deep.img";
        QFile::copy(raw.image_path(), s.image);
    } else {
        const int bits = source == source_e::fat12 ? 12 : source == source_e::fat16 ? 16 : 32;
        // Clusters of 4 KiB, 2 KiB and 512 bytes.
        const QStringList mkfs{"-s", bits == 12 ? "8" : bits == 16 ? "4" : "1"};
        const fat_image_s img = make_fat_image(dir, "fat.img", bits, false,
                                               bits == 32   ? 36000
                                               : bits == 16 ? 16384
                                                            : 8192,
                                               mkfs);
        const QString file = dir + "/DAMAGED.BIN";
        write_all(file, s.content);
        mtools("mcopy", img, {file, "::/DAMAGED.BIN"});
        mtools("mdel", img, {"::/DAMAGED.BIN"});
        s.image = img.path;
    }
    s.data_start = locate(s.image, s.content);
    return s;
}

// The failing ranges of the image, relative to the file's first byte: ranges that start
// and end inside 4 KiB pages (one not even on a sector boundary), or whole aligned pages.
// A sector 8 KiB before the image's end fails too, where file-system probes look for RAID
// signatures: a damaged sector there must not hide the volume's own file system.
std::vector<byte_range_s> failing_ranges(std::uint64_t data_start, std::uint64_t image_bytes, bool aligned)
{
    const auto page_after = [&](std::uint64_t at) { return (data_start + at + 4095) / 4096 * 4096; };
    const byte_range_s probed{image_bytes - 8192, image_bytes - 8192 + sector};
    if (aligned)
        return {{page_after(5 * 4096), page_after(5 * 4096) + 4096},
                {page_after(40 * 4096), page_after(40 * 4096) + 8192},
                probed};
    return {{data_start + 5 * 4096 + 1536, data_start + 5 * 4096 + 2560},
            {data_start + 30 * 4096 + 700, data_start + 30 * 4096 + 1300},
            probed};
}

// The ranges of the file that read as zeros: each failing range inside the file widened to
// whole sectors, as the device reads them, and moved to the file's offsets.
std::vector<byte_range_s> file_ranges(const std::vector<byte_range_s>& bad, std::uint64_t data_start,
                                      std::uint64_t file_bytes)
{
    std::vector<byte_range_s> out;
    for (const byte_range_s& r : bad)
        if (r.first < data_start + file_bytes && r.last > data_start)
            out.push_back(
                {r.first / sector * sector - data_start, (r.last + sector - 1) / sector * sector - data_start});
    std::sort(out.begin(), out.end(), [](const byte_range_s& a, const byte_range_s& b) { return a.first < b.first; });
    return out;
}

struct cli_run_s {
    int code = -1;
    QJsonObject json;
    QString err;
};

cli_run_s cli(const QStringList& args, bool with_disks)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (with_disks)
        env.remove("VANTREL_IMAGES_ONLY");
    else
        env.insert("VANTREL_IMAGES_ONLY", "1");
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(VANTREL_CLI, args);
    cli_run_s r;
    if (!p.waitForFinished(300000))
        return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.json = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

std::vector<byte_range_s> ranges_of(const QJsonArray& list)
{
    std::vector<byte_range_s> out;
    for (const QJsonValue& v : list) {
        const auto first = static_cast<std::uint64_t>(v["offset"].toInteger());
        out.push_back({first, first + static_cast<std::uint64_t>(v["length"].toInteger())});
    }
    return out;
}

std::string text(const std::vector<byte_range_s>& ranges)
{
    std::string s;
    for (const byte_range_s& r : ranges)
        s += std::to_string(r.first) + "-" + std::to_string(r.last) + " ";
    return s;
}

class unreadable_sectors : public ::testing::TestWithParam<source_case_s> {};

TEST_P(unreadable_sectors, never_shift_a_file)
{
    QTemporaryDir dir;
    const source_e source = GetParam().source;
    const damaged_source_s src = make_source(dir.path(), source);
    ASSERT_FALSE(src.image.isEmpty());
    const bool deep = source == source_e::deep;
    for (const bool aligned : {false, true}) {
        const std::vector<byte_range_s> bad =
            failing_ranges(src.data_start, static_cast<std::uint64_t>(QFileInfo(src.image).size()), aligned);
        const std::vector<byte_range_s> expected =
            file_ranges(bad, src.data_start, static_cast<std::uint64_t>(src.content.size()));
        QByteArray wanted = src.content;
        for (const byte_range_s& r : expected)
            wanted.replace(static_cast<qsizetype>(r.first), static_cast<qsizetype>(r.last - r.first),
                           QByteArray(static_cast<qsizetype>(r.last - r.first), '\0'));
        failing_mount_c mount(src.image, bad);
        if (!mount.error().isEmpty())
            GTEST_SKIP() << mount.error().toStdString();
        for (const bool through_loop : {false, true}) {
            SCOPED_TRACE(std::string(aligned ? "aligned" : "unaligned") + (through_loop ? ", loop device" : ", file"));
            std::unique_ptr<loop_device_c> loop;
            QString volume = mount.file() + "@p0";
            if (through_loop) {
                loop = std::make_unique<loop_device_c>(mount.file());
                if (loop->path().isEmpty())
                    GTEST_SKIP() << loop->error().toStdString();
                volume = loop->path();
            }
            const QString out = dir.filePath(QStringLiteral("out-%1-%2").arg(aligned).arg(through_loop));
            QStringList args{"recover", volume, "--out", out, "--json"};
            if (deep)
                args << "--deep";
            if (!through_loop)
                args << "--image" << mount.file();
            const cli_run_s r = cli(args, through_loop);
            const QJsonArray partial = r.json["partial"].toArray();
            ASSERT_EQ(partial.size(), 1) << r.err.toStdString() << QJsonDocument(r.json).toJson().toStdString();
            const QJsonObject file = partial[0].toObject();
            EXPECT_EQ(file["size"].toInteger(), src.content.size());
            EXPECT_EQ(text(ranges_of(file["unreadable"].toArray())), text(expected));
            const QByteArray got = read_all(out + "/" + file["path"].toString());
            ASSERT_EQ(got.size(), wanted.size());
            // The first differing byte says more than two dumps of 300 KB.
            const auto diff = std::mismatch(got.begin(), got.end(), wanted.begin());
            EXPECT_EQ(diff.first, got.end())
                << "the recovered file differs first at byte " << (diff.first - got.begin());
            if (!deep)
                continue;
            // The deep scan says which ranges of the volume it skipped: every failing one,
            // in whole sectors, also those where no file lies; recover --json as scan does.
            EXPECT_EQ(text(ranges_of(r.json["unreadable"].toArray())), text(file_ranges(bad, 0, UINT64_MAX)));
            QStringList scan{"scan", volume, "--deep", "--json"};
            if (!through_loop)
                scan << "--image" << mount.file();
            const cli_run_s listed = cli(scan, through_loop);
            EXPECT_EQ(text(ranges_of(listed.json["unreadable"].toArray())), text(file_ranges(bad, 0, UINT64_MAX)));
            EXPECT_TRUE(listed.err.contains(QStringLiteral("unreadable: %1 byte(s) in 3 place(s) skipped")
                                                .arg(aligned ? 4096 + 8192 + 512 : 1024 + 1024 + 512)))
                << listed.err.toStdString();
        }
    }
}

// A volume whose file system the probe cannot recognise because its first structure is
// unreadable or damaged is scanned by its content, and the scan says which file system its
// boot sector names and why it could not be read. A volume without one says nothing.
TEST(damaged_file_system, a_scan_by_content_says_which_file_system_it_could_not_read)
{
    QTemporaryDir dir;
    const ntfs_image_s ntfs = make_ntfs_image(
        dir.path(), "ntfs.img", {}, [](const QString& mount) { write_file(mount + "/kept.txt", text_bytes(5000, 3)); });
    const QByteArray boot = read_all(ntfs.path).left(512);
    ASSERT_EQ(boot.size(), 512);
    const auto u8 = [&](int at) { return static_cast<std::uint64_t>(static_cast<std::uint8_t>(boot[at])); };
    const std::uint64_t mft = (u8(0x30) | u8(0x31) << 8 | u8(0x32) << 16) * (u8(0x0B) | u8(0x0C) << 8) * u8(0x0D);

    // The same volume with MFT record 0's signature overwritten.
    const QString zeroed = dir.filePath("zeroed-mft.img");
    ASSERT_TRUE(QFile::copy(ntfs.path, zeroed));
    {
        QFile f(zeroed);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(static_cast<qint64>(mft)));
        ASSERT_EQ(f.write(QByteArray(4, '\0')), 4);
    }
    const QString blank = dir.filePath("blank.img");
    write_all(blank, random_bytes(1 << 20, 4));

    struct damage_case_s {
        const char* name;
        QString image;
        std::vector<byte_range_s> bad;
        QString file_system;  // empty: nothing to say
        QString reason;
    };
    const damage_case_s cases[] = {
        {"MFT record 0 unreadable", ntfs.path, {{mft, mft + 1024}}, "NTFS", "its MFT record 0 cannot be read"},
        {"MFT record 0 damaged", zeroed, {}, "NTFS", "its MFT record 0 is damaged"},
        {"no file system", blank, {}, "", ""},
    };
    for (const damage_case_s& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<failing_mount_c> mount;
        QString image = c.image;
        if (!c.bad.empty()) {
            mount = std::make_unique<failing_mount_c>(c.image, c.bad);
            if (!mount->error().isEmpty())
                GTEST_SKIP() << mount->error().toStdString();
            image = mount->file();
        }
        const cli_run_s r = cli({"scan", image + "@p0", "--image", image, "--json"}, false);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(r.json["engine"].toString(), "deep") << r.err.toStdString();
        const QJsonObject damage = r.json["damaged_file_system"].toObject();
        EXPECT_EQ(damage["file_system"].toString(), c.file_system);
        EXPECT_EQ(damage["reason"].toString(), c.reason);
        const QString line = QStringLiteral("the %1 file system on it cannot be read (%2); scanned by content")
                                 .arg(c.file_system, c.reason);
        EXPECT_EQ(r.err.contains(line), !c.file_system.isEmpty()) << r.err.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(, unreadable_sectors,
                         ::testing::Values(source_case_s{"fat12", source_e::fat12},
                                           source_case_s{"fat16", source_e::fat16},
                                           source_case_s{"fat32", source_e::fat32},
                                           source_case_s{"ntfs", source_e::ntfs},
                                           source_case_s{"deep_scan", source_e::deep}),
                         [](const ::testing::TestParamInfo<source_case_s>& info) { return info.param.name; });

}  // namespace
