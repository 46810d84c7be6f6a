// The NTFS engine over images made by mkntfs and filled through an ntfs-3g mount.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <unistd.h>

#include "disk/drive_list.h"
#include "disk/le.h"
#include "recovery/ntfs/ntfs_recovery.h"
#include "recovery/ntfs/ntfs_results.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/images.h"
#include "tests/support/ntfs_images.h"
#include "volumes/volume_enumeration.h"

using namespace test_images;

namespace {

class ntfs_engine : public engine_fixture {};

// Pairs a row the engine lists with the path of the tree folder it was found under, so a test can
// check name and place together.
struct shown_s {
    QString folder;
    recovery_item_s row;
};

}  // namespace

TEST_F(ntfs_engine, deleted_files_in_live_and_deleted_folders)
{
    const QByteArray small = random_bytes(300, 1);     // resident
    const QByteArray large = random_bytes(200000, 2);  // non-resident
    const QByteArray doc = random_bytes(5000, 3);
    // The lambda works on the mounted image at m. Files are written and then removed, so their
    // records remain as deleted entries, while keep.txt and docs/live.txt stay live.
    const ntfs_image_s img = make_ntfs_image(dir_.path(), "ntfs.img", {32, 2, false}, [&](const QString& m) {
        write_file(m + "/keep.txt", "stays");
        write_file(m + "/small.bin", small);
        make_folder(m + "/docs");
        write_file(m + "/docs/report.bin", large);
        write_file(m + "/docs/live.txt", "live");
        make_folder(m + "/old");
        write_file(m + "/old/doc.bin", doc);
        QFile::remove(m + "/small.bin");
        QFile::remove(m + "/docs/report.bin");
        QFile::remove(m + "/old/doc.bin");
        // The old folder is removed after its file, so doc.bin's parent is itself deleted; it is
        // still expected under "/old" below, so a deleted folder whose record is intact keeps its
        // name.
        QDir(m + "/old").removeRecursively();
    });
    // The image's digest is taken before the engine touches it and compared at the end, so
    // scanning and recovering must leave the image byte for byte unchanged.
    const QByteArray before = file_md5(img.path);
    const volume_item_s volume = use({img.path}, img.volume_path);
    // The name is built from the volume's disk and partition numbers, following the pattern
    // checked in device_name_of_disk_and_partition.
    EXPECT_EQ(ntfs_recovery_c::device_name(volume), "/dev/hda2");

    recovery_session_c& session = scan(volume);
    ntfs_recovery_c& engine = session.ntfs_engine();
    EXPECT_GT(engine.get_read_count(), engine.get_found_count());  // live files are read, not kept
    EXPECT_NE(le32(engine.ntfs_scan_context, NTFS_CTX_Open), 0u);  // kept open for recover_item

    std::vector<shown_s> list;
    // The tree can be null, as the FAT volume test shows, so it is checked before walking.
    const auto tree = ntfs_folder_tree(engine);
    ASSERT_TRUE(tree);
    // walk hands each folder node with its full path, and every row of that node's entry is
    // recorded against that path.
    tree->walk([&](const auto& node, const QString& path) {
        for (const recovery_item_s& r : ntfs_folder_rows(*node.entry))
            list.push_back({path, r});
    });
    struct expect_s {
        const char* folder;
        const char* name;
        QByteArray bytes;
    };
    // Only the three deleted files are expected. keep.txt and live.txt are live, so listing either
    // one would break the exact count checked next.
    const expect_s expected[] = {{"/", "small.bin", small}, {"/docs", "report.bin", large}, {"/old", "doc.bin", doc}};
    ASSERT_EQ(list.size(), std::size(expected));
    for (const expect_s& e : expected) {
        SCOPED_TRACE(e.name);
        const auto it = std::find_if(list.begin(), list.end(),
                                     [&](const shown_s& s) { return s.folder == e.folder && s.row.name == e.name; });
        ASSERT_NE(it, list.end());
        EXPECT_EQ(it->row.size, std::uint64_t(e.bytes.size()));
        EXPECT_TRUE(it->row.flags & ntfs_flag_deleted);
        const QString out = dir_.filePath("out.bin");
        // out.bin is reused across iterations. Recovering the 5000 byte doc.bin after the 200000
        // byte report.bin only matches if recover_item replaces the file rather than writing over
        // its start.
        write_at(out, 0, "old content that must go");
        ASSERT_EQ(engine.recover_item(it->row.id, out), 0);
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), e.bytes);
        QString path;
        EXPECT_EQ(engine.get_item_path(it->row.id, path), 0);
        // For the root folder "/" nothing is inserted, giving volume_path + "/small.bin"; for
        // "/docs" the result is volume_path + "/docs/report.bin".
        EXPECT_EQ(path, img.volume_path + (QString(e.folder) == "/" ? "" : e.folder) + "/" + e.name);
    }
    QString nowhere;
    // An id that no scanned entry has makes get_item_path return -1.
    EXPECT_EQ(engine.get_item_path(999999, nowhere), -1);

    // A second scan closes and reopens the context, and finds the same.
    const std::int64_t found = engine.get_found_count();
    // Scanning again on the same session must not add duplicate entries: the found count stays as
    // it was.
    scan(session, volume);
    EXPECT_EQ(engine.get_found_count(), found);
    // reset empties entry_table, so nothing from the scan survives it.
    engine.reset();
    EXPECT_TRUE(engine.entry_table.empty());

    EXPECT_EQ(file_md5(img.path), before);
}

// Deleted files whose folder's record is gone are shown below "(lost folders)/record N", N
// the number their parent reference names, under their own names, and are written whole.
// Gone: the record damaged (its update sequence number no longer matches at the end of its
// first 512 bytes), or used again by ntfs-3g for a file or for a new folder, whose sequence
// number is past the one the files name. A file deleted in the root stays where it was.
TEST_F(ntfs_engine, deleted_files_whose_folder_record_is_gone_are_under_lost_folders)
{
    // Each value is one way the photos folder's record stops naming that folder; its integer value
    // also names the case's own image file.
    enum class gone { damaged_live, damaged_deleted, reused_by_file, reused_by_folder };
    struct case_s {
        const char* what;
        gone how;
    };
    const case_s cases[] = {
        {"the live folder's record damaged", gone::damaged_live},
        {"the deleted folder's record damaged", gone::damaged_deleted},
        {"the deleted folder's record used again for a file", gone::reused_by_file},
        {"the deleted folder's record used again for a new folder", gone::reused_by_folder},
    };
    const QByteArray one = random_bytes(3000, 11), two = random_bytes(70000, 12), kept = random_bytes(400, 13);
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        // make_folder returns the record number the folder got, which is also the N of the lost
        // folder path and, for the damage cases, the record that gets corrupted.
        std::uint64_t folder = 0;
        const ntfs_image_s img =
            make_ntfs_image(dir_.path(), QString("lost%1.img").arg(int(c.how)), {}, [&](const QString& m) {
                folder = make_folder(m + "/photos");
                write_file(m + "/photos/one.bin", one);
                write_file(m + "/photos/two.bin", two);
                write_file(m + "/kept.bin", kept);
                QFile::remove(m + "/photos/one.bin");
                QFile::remove(m + "/photos/two.bin");
                QFile::remove(m + "/kept.bin");
                // In damaged_live the folder stays live, so only corrupting its record can lose
                // it.
                if (c.how != gone::damaged_live)
                    QDir(m + "/photos").removeRecursively();
            });
        if (c.how == gone::damaged_live || c.how == gone::damaged_deleted) {
            // The two bytes at offset 510 are the last two of the record's first 512 bytes. XOR
            // with 0xFF always changes the first one, so the update sequence check must fail.
            const std::uint64_t at = mft_record_offset(img, folder) + 510;
            QByteArray usn = read_at(img.path, at, 2);
            usn[0] = char(usn[0] ^ 0xFF);
            write_at(img.path, at, usn);
        } else {
            std::uint64_t taken = 0;
            // A second mount creates new.txt or folder new after the deletion; the case only tests
            // reuse if ntfs-3g put it in the freed folder record, hence the ASSERT.
            change_ntfs_image(img, [&](const QString& m) {
                taken = c.how == gone::reused_by_file ? write_file(m + "/new.txt", "new") : make_folder(m + "/new");
            });
            ASSERT_EQ(taken, folder) << "ntfs-3g gave the new file another record";
        }

        ntfs_recovery_c& engine = scan(use({img.path}, img.volume_path)).ntfs_engine();
        std::vector<shown_s> list;
        // A null tree just leaves the list empty, so the count and lookups report failures instead
        // of crashing.
        if (const auto tree = ntfs_folder_tree(engine))
            tree->walk([&](const auto& node, const QString& path) {
                for (const recovery_item_s& r : ntfs_folder_rows(*node.entry))
                    list.push_back({path, r});
            });
        // If make_folder returned 64, the files are expected under "/(lost folders)/record 64".
        const QString lost = QString("/(lost folders)/record %1").arg(folder);
        const struct {
            QString folder;
            const char* name;
            QByteArray bytes;
        } expected[] = {{"/", "kept.bin", kept}, {lost, "one.bin", one}, {lost, "two.bin", two}};
        // EXPECT rather than ASSERT lets the loop still report each missing file, and the dump
        // below prints every shown row when the count is off.
        EXPECT_EQ(list.size(), std::size(expected));
        for (const auto& e : expected) {
            SCOPED_TRACE(e.name);
            const auto it = std::find_if(list.begin(), list.end(), [&](const shown_s& s) {
                return s.folder == e.folder && s.row.name == e.name;
            });
            if (it == list.end()) {
                ADD_FAILURE() << "not shown in " << e.folder.toStdString();
                continue;
            }
            const QString out = dir_.filePath("out.bin");
            ASSERT_EQ(engine.recover_item(it->row.id, out), 0);
            QFile f(out);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), e.bytes);
            QString path;
            EXPECT_EQ(engine.get_item_path(it->row.id, path), 0);
            // A file under a lost folder gets that synthetic folder in its path, after
            // volume_path.
            EXPECT_EQ(path, img.volume_path + (e.folder == "/" ? QString() : e.folder) + "/" + e.name);
        }
        if (list.size() != std::size(expected))
            for (const shown_s& s : list)
                ADD_FAILURE() << "shown: " << s.folder.toStdString() << " " << s.row.name.toStdString();
    }
}

TEST_F(ntfs_engine, a_volume_the_library_cannot_open_is_logged)
{
    const QString cwd = QDir::currentPath();
    // The current directory is switched to dir_ because the log is expected in the current
    // directory; it is restored once both scans are done.
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    const QString fat = make_fat32(dir_.path(), "fat.img", 70016);
    // An engine used on its own, without a session, so scan runs the NTFS engine directly.
    ntfs_recovery_c engine;
    volume_item_s volume = use({fat}, fat + "@p0");
    // The NTFS engine on a FAT volume, which a session would hand to the FAT engine.
    scan(engine, volume);
    EXPECT_TRUE(engine.entry_table.empty());
    EXPECT_FALSE(ntfs_folder_tree(engine));
    volume.disk_number = 7;  // no such drive
    scan(engine, volume);
    QDir::setCurrent(cwd);

    QFile log(dir_.filePath("Quennet.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    ASSERT_GE(lines.size(), 2);
    // Each of the two failed scans is expected to log one startup failure line with a negative
    // return value, as the first two lines of the log.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(lines[i].contains("  [ntfs_recovery:105] ntfs_scan_startup failed with return value (-"))
            << lines[i].toStdString();
    }
}

// device_name turns disk 0 into "hda" and disk 1 into "hdb", then appends the partition number
// unchanged, including 0.
TEST(ntfs_engine_names, device_name_of_disk_and_partition)
{
    volume_item_s v;
    v.disk_number = 1;
    v.partition_number = 2;
    EXPECT_EQ(ntfs_recovery_c::device_name(v), "/dev/hdb2");
    v.disk_number = 0;
    v.partition_number = 0;
    EXPECT_EQ(ntfs_recovery_c::device_name(v), "/dev/hda0");
}
