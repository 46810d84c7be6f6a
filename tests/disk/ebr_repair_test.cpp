// The repair of disks with more than four partitions, on images partitioned by sfdisk with
// real FAT32, NTFS and ext4 file systems: after the repair sfdisk finds the table sound and
// every partition in its place, and only sector 0 and the EBRs that change were written.
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

#include "disk/drive_list.h"
#include "disk/partition_repair.h"
#include "disk/table_backup.h"
#include "tests/support/images.h"

using namespace test_images;

namespace {

struct part_s {
    std::uint64_t start;
    std::uint64_t size;
    const char* type;  // sfdisk's type
    char fs;           // f FAT32, n NTFS, e ext4
};

// Primary 1-3 at 2048..., an extended partition 4, logical partitions 5-7: what sfdisk
// lays out with its default alignment (each logical partition 2048 sectors after its EBR).
const part_s layout[] = {
    {2048, 69632, "c", 'f'},   {71680, 40960, "7", 'n'},   {112640, 16384, "83", 'e'},
    {131072, 40960, "7", 'n'}, {174080, 16384, "83", 'e'}, {192512, 16384, "83", 'e'},
};
constexpr std::uint64_t image_sectors = 220000;

QString make_image(const QString& dir)
{
    const QString image = dir + "/six.img";
    make_sparse(image, image_sectors * 512);
    QByteArray script = "label: dos\n";
    for (int i = 0; i < 6; ++i) {
        // The extended partition comes fourth, before the logical ones it holds.
        if (i == 3)
            script += "start=129024, type=5\n";
        script += QStringLiteral("start=%1, size=%2, type=%3\n")
                      .arg(layout[i].start)
                      .arg(layout[i].size)
                      .arg(layout[i].type)
                      .toLatin1();
    }
    sfdisk_output({"--no-reread", "--no-tell-kernel", "-q", image}, script);
    for (int i = 0; i < 6; ++i) {
        const part_s& p = layout[i];
        const QString name = QStringLiteral("p%1").arg(i + 1);
        const QString fs = p.fs == 'f'   ? make_fat32(dir, name, p.size)
                           : p.fs == 'n' ? make_ntfs(dir, name, p.size)
                                         : make_ext(dir, name, p.size);
        splice(image, p.start, fs);
        QFile::remove(fs);
    }
    return image;
}

// sfdisk -d's partitions: number -> {start, size, type}.
std::map<int, std::tuple<std::uint64_t, std::uint64_t, QString>> dump(const QString& image)
{
    std::map<int, std::tuple<std::uint64_t, std::uint64_t, QString>> out;
    const QRegularExpression line(QStringLiteral("(\\d+) : start= *(\\d+), size= *(\\d+), type=(\\w+)"));
    for (const QString& l : sfdisk_output({"-d", image}).split('\n')) {
        const auto m = line.match(l);
        if (m.hasMatch())
            out[m.captured(1).toInt()] = {m.captured(2).toULongLong(), m.captured(3).toULongLong(), m.captured(4)};
    }
    return out;
}

}  // namespace

namespace {

struct repair_case_s {
    const char* name;
    std::vector<std::uint64_t> wiped;  // sectors zeroed after sfdisk wrote its table
    const char* deleted;               // a partition sfdisk deletes, or none
    std::vector<std::uint64_t> ebrs_written;
};

}  // namespace

TEST(ebr_repair, six_partitions_come_back_with_their_chain_of_boot_records)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString made = make_image(dir.path());
    if (HasFatalFailure())
        return;
    const auto expected = dump(made);
    ASSERT_EQ(expected.size(), 7u);  // 1-3, the extended partition 4, 5-7

    const repair_case_s cases[] = {
        {"sector 0 and every boot record wiped", {0, 129024, 172032, 190464}, nullptr, {190464, 172032, 129024}},
        {"sector 0 wiped, the boot records left as they were", {0}, nullptr, {}},
        {"logical partition 6 deleted from the chain", {}, "6", {129024}},
    };
    for (const repair_case_s& c : cases) {
        SCOPED_TRACE(c.name);
        const QString image = dir.filePath("repaired.img");
        QFile::remove(image);
        ASSERT_TRUE(QFile::copy(made, image));
        for (const std::uint64_t s : c.wiped)
            write_at(image, s * 512, QByteArray(512, '\0'));
        if (c.deleted)
            sfdisk_output({"--no-reread", "--no-tell-kernel", "-q", "--delete", image, c.deleted});
        if (HasFatalFailure())
            return;
        const QString before = dir.filePath("before.img");
        QFile::remove(before);
        ASSERT_TRUE(QFile::copy(image, before));

        partition_repair_c r;
        const std::optional<drive_item_s> d = make_drive_item(image);
        ASSERT_TRUE(d);
        r.set_drive(*d);
        r.set_backup_folder(dir.path());
        r.start_search();
        r.wait();
        ASSERT_EQ(r.found_count(), 6);
        ASSERT_EQ(r.write_partition_table(), 0) << r.last_error().toStdString();

        // sfdisk finds the table sound, with every partition at its place.
        // sfdisk -V exits with 0 either way; it says on stdout when it finds nothing wrong.
        const QString verified = sfdisk_output({"-V", image});
        EXPECT_TRUE(verified.contains("No errors detected")) << verified.toStdString();
        const auto now = dump(image);
        for (const int n : {1, 2, 3, 5, 6, 7}) {
            ASSERT_TRUE(now.count(n)) << "partition " << n;
            EXPECT_EQ(now.at(n), expected.at(n)) << "partition " << n;
        }
        ASSERT_TRUE(now.count(4));
        EXPECT_TRUE(std::get<2>(now.at(4)) == "5" || std::get<2>(now.at(4)) == "f");

        // Sector 0 and the boot records that had to change were written, each saved first;
        // every other byte is as it was.
        std::vector<std::uint64_t> written;
        const table_backup_s backup = *read_table_backup(r.last_backup_path(), nullptr);
        for (const sector_range_s& range : backup.ranges) {
            EXPECT_EQ(range.bytes, read_at(before, range.first_sector * 512, range.bytes.size()));
            write_at(before, range.first_sector * 512, read_at(image, range.first_sector * 512, range.bytes.size()));
            written.push_back(range.first_sector);
        }
        std::vector<std::uint64_t> expected_written = c.ebrs_written;
        expected_written.push_back(0);
        EXPECT_EQ(written, expected_written);
        EXPECT_EQ(file_md5(before), file_md5(image));
    }
}
