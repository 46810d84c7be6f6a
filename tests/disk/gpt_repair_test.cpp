// GPT repairs on images partitioned by sgdisk: a wiped table, a deleted entry and a damaged
// primary header are rebuilt so that sgdisk finds nothing wrong, every partition is listed
// at its place, nothing outside the written sectors changes, and the backup undoes it all.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include "disk/drive_list.h"
#include "disk/gpt_table.h"
#include "disk/partition_repair.h"
#include "disk/table_backup.h"
#include "tests/support/images.h"

using namespace test_images;

namespace {

constexpr std::uint64_t disk_sectors = 262144;  // 128 MiB

const QString basic_data = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
const QString linux_data = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";

// Three file systems in a GPT made by sgdisk: FAT32, NTFS and ext4, with data between them.
struct gpt_disk_fixture_s {
    QTemporaryDir dir;
    QString image;
    std::vector<listed_partition_s> made;  // as sfdisk lists the intact table
    QString disk_id;

    void build()
    {
        ASSERT_TRUE(dir.isValid());
        image = dir.filePath("gpt.img");
        make_sparse(image, disk_sectors * 512);
        // Alignment 1: the entries are exactly the sizes asked for, the sizes the file systems get.
        const tool_result_s made_table =
            run_tool("sgdisk", {"-a", "1", "-n", "1:2048:+69984", "-t", "1:0700", "-n", "2:80000:+40960", "-t",
                                "2:0700", "-n", "3:130000:+65536", "-t", "3:8300", image});
        ASSERT_EQ(made_table.code, 0) << made_table.out.toStdString();
        splice(image, 2048, make_fat32(dir.path(), "a.fat", 69984));
        write_at(image, 75000ull * 512, QByteArray(4096, 'x'));
        splice(image, 80000, make_ntfs(dir.path(), "b.ntfs", 40960));
        const QString ext = dir.filePath("c.ext4");
        make_sparse(ext, 65536ull * 512);
        run(tool("mkfs.ext4"), {"-q", "-F", ext});
        splice(image, 130000, ext);
        made = sfdisk_list(image, &disk_id);
        ASSERT_EQ(made.size(), 3u);
        const std::uint64_t sizes[] = {69984, 40960, 65536};
        for (std::size_t i = 0; i < 3; ++i)
            ASSERT_EQ(made[i].size, sizes[i]) << i;
    }
};

}  // namespace

TEST(gpt_repair, damaged_tables_are_rebuilt_from_the_header_found_and_the_partitions_found)
{
    struct case_s {
        const char* name;
        std::function<void(gpt_disk_fixture_s&)> damage;
        bool disk_guid_kept;  // a valid header was there to take it from
        int entries_kept;     // old entries written again with their own GUIDs
    } cases[] = {
        {"both headers zeroed",
         [](gpt_disk_fixture_s& f) {
             write_at(f.image, 512, QByteArray(512, '\0'));
             write_at(f.image, (disk_sectors - 1) * 512, QByteArray(512, '\0'));
         },
         false, 0},
        {"one entry deleted",
         [](gpt_disk_fixture_s& f) {
             ASSERT_EQ(run_tool("sgdisk", {"-d", "2", f.image}).code, 0);
         },
         true, 2},
        {"primary header damaged",
         [](gpt_disk_fixture_s& f) { write_at(f.image, 512 + 40, QByteArray("\x01\x02", 2)); }, true, 3},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        gpt_disk_fixture_s f;
        f.build();
        if (HasFatalFailure())
            return;
        c.damage(f);
        if (HasFatalFailure())
            return;
        const QString damaged = f.dir.filePath("damaged.img");
        ASSERT_TRUE(QFile::copy(f.image, damaged));

        partition_repair_c r;
        r.set_drive(*make_drive_item(f.image));
        r.set_backup_folder(f.dir.path());
        r.start_search();
        r.wait();
        ASSERT_EQ(r.write_partition_table(), 0) << r.last_error().toStdString();
        const table_plan_s& plan = r.last_plan();
        EXPECT_EQ(plan.kind, table_kind_e::gpt);
        EXPECT_EQ(plan.written, (QList<sector_span_s>{{0, 1}, {1, 33}, {disk_sectors - 33, 33}}));

        const tool_result_s verify = run_tool("sgdisk", {"-v", f.image});
        EXPECT_TRUE(verify.out.contains("No problems found")) << verify.out.toStdString();
        QString disk_id;
        const std::vector<listed_partition_s> now = sfdisk_list(f.image, &disk_id);
        ASSERT_EQ(now.size(), 3u);
        int same_guid = 0;
        for (std::size_t i = 0; i < now.size(); ++i) {
            EXPECT_EQ(now[i].start, f.made[i].start) << i;
            EXPECT_EQ(now[i].size, f.made[i].size) << i;
            EXPECT_EQ(now[i].type, i < 2 ? basic_data : linux_data) << i;
            same_guid += now[i].uuid == f.made[i].uuid;
        }
        EXPECT_EQ(same_guid, c.entries_kept);
        EXPECT_EQ(disk_id == f.disk_id, c.disk_guid_kept);
        EXPECT_TRUE(equal_outside(f.image, damaged, plan.written));

        // The backup holds exactly the written sectors as they were: restoring it gives the
        // damaged disk back.
        QString error;
        const std::optional<table_backup_s> backup = read_table_backup(r.last_backup_path(), &error);
        ASSERT_TRUE(backup) << error.toStdString();
        ASSERT_EQ(backup->ranges.size(), 3);
        for (qsizetype k = 0; k < 3; ++k) {
            EXPECT_EQ(backup->ranges[k].first_sector, plan.written[k].first_sector);
            EXPECT_EQ(backup->ranges[k].bytes,
                      read_at(damaged, plan.written[k].first_sector * 512, plan.written[k].sector_count * 512));
        }
        ASSERT_TRUE(restore_table_backup(*make_drive_item(f.image), *backup, f.dir.path()).written);
        EXPECT_EQ(file_md5(f.image), file_md5(damaged));
    }
}

// A disk without a table whose partition ends past 2^32 sectors, which a master boot record
// cannot describe, gets a GPT.
TEST(gpt_repair, a_disk_without_a_table_gets_a_gpt_when_a_partition_ends_past_2_to_the_32)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString image = dir.filePath("large.img");
    const std::uint64_t start = (1ull << 32) - 2048;
    const std::uint64_t sectors = (1ull << 32) + 65536;
    make_sparse(image, sectors * 512);
    splice(image, start, make_ntfs(dir.path(), "n.ntfs", 40960));

    partition_repair_c r;
    r.set_drive(*make_drive_item(image));
    r.set_backup_folder(dir.path());
    r.start_search();
    r.wait();
    ASSERT_EQ(r.found_count(), 1);
    ASSERT_EQ(r.write_partition_table(), 0) << r.last_error().toStdString();
    EXPECT_EQ(r.last_plan().kind, table_kind_e::gpt);
    EXPECT_TRUE(r.last_plan().gpt.new_disk_guid);
    EXPECT_EQ(r.last_plan().written, (QList<sector_span_s>{{0, 1}, {1, 33}, {sectors - 33, 33}}));

    const tool_result_s verify = run_tool("sgdisk", {"-v", image});
    EXPECT_TRUE(verify.out.contains("No problems found")) << verify.out.toStdString();
    const std::vector<listed_partition_s> now = sfdisk_list(image);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].start, start);
    EXPECT_EQ(now[0].size, 40960u);
    EXPECT_EQ(now[0].type, basic_data);
}
