// The files the program writes in its working folder (the NTFS engine's log, the settings,
// the repair's backup of the sectors it writes) are never written through a symbolic link planted at
// their names: the line is not logged, the settings are not saved, the repair refuses.
#include <QDateTime>
#include <QFileInfo>

#include <functional>

#include "disk/drive_list.h"
#include "disk/partition_repair.h"
#include "recovery/ntfs/ntfs_recovery.h"
#include "tests/settings/settings_folder.h"
#include "tests/support/images.h"

using namespace test_images;

namespace {

class written_files : public settings_folder_c {};

// The names a backup of `image` may take from a second ago to a minute on.
QStringList backup_names(const QString& image)
{
    QStringList names;
    const QDateTime now = QDateTime::currentDateTime();
    for (int s = -1; s <= 60; ++s)
        names << QStringLiteral("table-backup-%1-%2.bin")
                     .arg(QFileInfo(image).fileName(), now.addSecs(s).toString(QStringLiteral("yyyyMMdd-HHmmss")));
    return names;
}

}  // namespace

TEST_F(written_files, a_symbolic_link_at_the_name_is_never_followed)
{
    // A disk with a FAT32 volume and no partition table, which the repair would write.
    const QString disk = dir_.filePath("disk.img");
    make_sparse(disk, 40 * cylinder_bytes);
    splice(disk, 2048, make_fat32(dir_.path(), "a.fat", 140000));
    const QByteArray disk_md5 = file_md5(disk);
    const QString zeros = dir_.filePath("zeros.img");
    make_sparse(zeros, 4 << 20);

    struct case_s {
        const char* what;
        QStringList names;
        // Does what writes the file; false when it did not end as it should.
        std::function<bool()> act;
    } cases[] = {
        {"the log of a failed NTFS scan",
         {"Quennet.log"},
         [&] {
             volume_item_s volume;
             volume.volume_path = zeros + "@p0";
             volume.file_system = "NTFS";
             ntfs_recovery_c engine;
             engine.set_volume(volume);
             engine.start();
             engine.wait();
             return !engine.scan_failure().isEmpty();
         }},
        {"the settings",
         {"Orvane.ini"},
         [&] {
             qputenv(installer_variable, "2");  // written at load while the file holds no language
             load_settings();
             qunsetenv(installer_variable);
             recovery_folder = "/mnt/rescue";
             return save_settings() == 0 && language == "Deutsch";
         }},
        {"the repair's backup", backup_names(disk),
         [&] {
             partition_repair_c repair;
             const std::optional<drive_item_s> drive = make_drive_item(disk);
             if (!drive)
                 return false;
             repair.set_drive(*drive);
             repair.set_backup_folder(dir_.path());
             repair.start_search();
             repair.wait();
             const bool refused = repair.write_partition_table() == -1;
             EXPECT_TRUE(repair.last_error().contains("symbolic link")) << repair.last_error().toStdString();
             return refused && file_md5(disk) == disk_md5;
         }},
    };
    // The link points at a file that is there, or at nothing (a write through it would make one).
    for (const bool target_there : {true, false}) {
        for (const case_s& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (target_there ? ", target there" : ", target missing"));
            const QString target = dir_.filePath("target");
            QFile::remove(target);
            if (target_there)
                write_file("target", "untouched\n");
            for (const QString& name : c.names)
                ASSERT_TRUE(QFile::link(target, dir_.filePath(name)));
            EXPECT_TRUE(c.act());
            EXPECT_EQ(QFileInfo::exists(target), target_there);
            if (target_there) {
                EXPECT_EQ(read_file("target"), "untouched\n");
            }
            for (const QString& name : c.names) {
                EXPECT_TRUE(QFileInfo(dir_.filePath(name)).isSymLink()) << name.toStdString();
                QFile::remove(dir_.filePath(name));
            }
            clear_values();
        }
    }
}
