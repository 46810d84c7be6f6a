// The FAT engine on FAT12, FAT16 and FAT32 images made by mkfs.fat and mtools.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <thread>

#include "disk/device_registry.h"
#include "disk/le.h"
#include "recovery/fat/fat_recovery.h"
#include "recovery/fat/fat_results.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fat_images.h"
#include "tests/support/images.h"
#include "volumes/volume_enumeration.h"

using namespace test_images;

namespace {

class fat_engine : public engine_fixture {};

struct shown_s {
    QString folder;
    recovery_item_s row;
};

std::vector<shown_s> shown(const fat_recovery_c& engine)
{
    std::vector<shown_s> out;
    if (const auto tree = fat_folder_tree(engine))
        tree->walk([&](const auto& node, const QString& path) {
            for (const recovery_item_s& r : fat_folder_rows(*node.entry))
                out.push_back({path, r});
        });
    return out;
}

const shown_s* find(const std::vector<shown_s>& list, const QString& folder, const QString& name)
{
    for (const shown_s& s : list)
        if (s.folder == folder && s.row.name == name)
            return &s;
    return nullptr;
}

struct layout_case_s {
    int bits;
    bool partitioned;
    int kib;
    QStringList mkfs;
};

}  // namespace

TEST_F(fat_engine, deleted_files_and_folders_on_every_fat_type)
{
    const layout_case_s cases[] = {
        {12, false, 4096, {}},           {12, true, 4096, {}},           {16, false, 32768, {}}, {16, true, 32768, {}},
        {32, false, 36000, {"-s", "1"}}, {32, true, 36000, {"-s", "1"}},
    };
    const QString src = dir_.filePath("src");
    QDir().mkpath(src);
    const QString abc = make_file(src, "ABC.TXT", 5000, 1);
    const QString report = make_file(src, "REPORT.TXT", 3000, 2, "2020-02-29 23:59:58");
    const QString alpha = make_file(src, "ALPHA.TXT", 1500, 3);
    const QString bravo = make_file(src, "BRAVO.TXT", 700, 4);
    const QString keep = make_file(src, "KEEP.TXT", 100, 5);
    const QString empty = make_file(src, "EMPTY.TXT", 0, 6);

    for (const layout_case_s& c : cases) {
        SCOPED_TRACE(QString("FAT%1 %2").arg(c.bits).arg(c.partitioned ? "partitioned" : "whole").toStdString());
        const fat_image_s img = make_fat_image(dir_.path(), QString("fat%1%2.img").arg(c.bits).arg(c.partitioned),
                                               c.bits, c.partitioned, c.kib, c.mkfs);
        mtools("mcopy", img, {"-m", abc, keep, empty, "::/"});
        mtools("mmd", img, {"::/LIVE", "::/DOCS", "::/OLD"});
        mtools("mcopy", img, {"-m", keep, "::/LIVE/ONLY.TXT"});
        mtools("mcopy", img, {"-m", report, keep, "::/DOCS/"});
        mtools("mcopy", img, {"-m", alpha, bravo, "::/OLD/"});
        mtools("mdel", img, {"::/ABC.TXT", "::/EMPTY.TXT", "::/DOCS/REPORT.TXT"});
        mtools("mdeltree", img, {"::/OLD"});
        const QByteArray before = file_md5(img.path);

        fat_recovery_c& engine = scan(use({img.path}, img.volume_path)).fat_engine();
        const std::vector<shown_s> list = shown(engine);

        struct expect_s {
            const char* folder;
            const char* name;
            QString source;
        };
        const expect_s expected[] = {
            {"/", "#BC.TXT", abc},
            {"/DOCS", "#EPORT.TXT", report},
            {"/#LD", "#LPHA.TXT", alpha},
            {"/#LD", "#RAVO.TXT", bravo},
        };
        EXPECT_EQ(list.size(), std::size(expected));
        for (const expect_s& e : expected) {
            SCOPED_TRACE(e.name);
            const shown_s* s = find(list, e.folder, e.name);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->row.size, std::uint64_t(QFileInfo(e.source).size()));
            EXPECT_TRUE(s->row.flags & fat_attr_deleted);
            EXPECT_EQ(s->row.date1, QFileInfo(e.source).lastModified().toSecsSinceEpoch());
            const QString out = dir_.filePath("out.bin");
            ASSERT_EQ(engine.recover_item(s->row.id, out), 0);
            EXPECT_EQ(file_md5(out), file_md5(e.source));
        }
        // Live folders with only live files are walked but not shown.
        for (const auto& [cluster, entry] : engine.entry_table) {
            if (entry.name == "LIVE") {
                EXPECT_EQ(entry.has_content, 0);
            }
        }

        // Unknown ids write nothing.
        const QString none = dir_.filePath("none.bin");
        EXPECT_EQ(engine.recover_item(0xFFFFFF, none), -1);
        EXPECT_FALSE(QFile::exists(none));
        QString path;
        EXPECT_EQ(engine.get_item_path(0xFFFFFF, path), -1);

        EXPECT_EQ(file_md5(img.path), before);  // nothing written to the source
    }
}

// Deleting a file marks its long-name parts too but leaves their characters: the files and
// folders come back under their long names. The root of a FAT32 volume with 512-byte
// clusters holds 16 entries per cluster, so the longer names' parts span clusters.
TEST_F(fat_engine, deleted_files_and_folders_keep_their_long_names)
{
    const fat_image_s img = make_fat_image(dir_.path(), "names.img", 32, false, 36000, {"-s", "1"});
    const QString src = dir_.filePath("src");
    QDir().mkpath(src);
    const QString hundred = QString("a hundred characters ").repeated(5).left(96) + ".txt";
    // The longest names: 254 and 255 characters take all 20 long-name parts.
    const QString longest = QString("the longest name ").repeated(15).left(251) + ".txt";
    const QString one_less = QString("one character less ").repeated(14).left(250) + ".txt";
    struct file_s {
        QString folder;  // in the image and as shown
        QString name;    // on disk
        QString shown;   // after the scan
    };
    const file_s files[] = {
        {"/", "Thirteen1.txt", "Thirteen1.txt"},                            // one part, no NUL
        {"/", "Twenty-six characters!.txt", "Twenty-six characters!.txt"},  // two parts, no NUL
        {"/", hundred, hundred},
        {"/", longest, longest},
        {"/", one_less, one_less},
        {"/", "photo1.jpg", "#hoto1.jpg"},  // lower case in the 8.3 entry's flags: no long name
        {"/", "A part overwritten.doc", "#PARTO~1.DOC"},
        {"/Old Photos", "beach day.jpg", "beach day.jpg"},
    };
    mtools("mmd", img, {"::/Old Photos"});
    QStringList sources;
    int seed = 1;
    for (const file_s& f : files) {
        sources << make_file(src, f.name, 3000 + seed * 100, seed);
        mtools("mcopy", img, {"-m", sources.back(), "::" + f.folder});
        ++seed;
    }
    for (const file_s& f : files)
        if (f.folder == "/")
            mtools("mdel", img, {"::/" + f.name});
    mtools("mdeltree", img, {"::/Old Photos"});
    // Another entry took the place of the long-name part right before the 8.3 entry.
    const std::uint64_t at = patch_entry(img, "?PARTO~1DOC", [](QByteArray&) {});
    ASSERT_NE(at, 0u);
    QByteArray part = read_at(img.path, at - 32, 32);
    ASSERT_EQ(part[11], 0x0F);
    part[13] = char(part[13] ^ 0x5A);
    write_at(img.path, at - 32, part);

    fat_recovery_c& engine = scan(use({img.path}, img.volume_path)).fat_engine();
    const std::vector<shown_s> list = shown(engine);
    EXPECT_EQ(list.size(), std::size(files));
    for (int i = 0; i < std::ssize(files); ++i) {
        SCOPED_TRACE(files[i].shown.toStdString());
        const shown_s* s = find(list, files[i].folder, files[i].shown);
        if (!s) {
            ADD_FAILURE() << "not shown";
            continue;
        }
        const QString out = dir_.filePath("out.bin");
        EXPECT_EQ(engine.recover_item(s->row.id, out), 0);
        EXPECT_EQ(file_md5(out), file_md5(sources[i]));
    }
    if (HasFailure())
        for (const shown_s& s : list)
            ADD_FAILURE() << "shown: " << s.folder.toStdString() << " " << s.row.name.toStdString();
}

// A deleted folder's FAT chain is freed: its directory is read on into the clusters after
// its first one while they are free and hold directory entries. With 512-byte clusters a
// cluster holds 16 entries, so 40 files with long names fill several clusters.
TEST_F(fat_engine, a_deleted_folder_is_read_past_its_first_cluster)
{
    const fat_image_s img = make_fat_image(dir_.path(), "span.img", 32, false, 36000, {"-s", "1"});
    const QString src = dir_.filePath("src");
    QDir().mkpath(src);
    // Empty files first make the folder's directory grow cluster by cluster with nothing
    // between them, as it does when a folder is filled before its files' data is written.
    QStringList empties, files;
    for (int i = 0; i < 40; ++i) {
        empties << make_file(src, QString("Empty placeholder %1.txt").arg(i), 0, i);
        files << make_file(src, QString("Holiday picture %1.jpg").arg(i), 700 + i, i);
    }
    mtools("mmd", img, {"::/Pictures"});
    mtools("mcopy", img, QStringList{"-m"} + empties + QStringList{"::/Pictures/"});
    // A live file right after the folder's directory: the read must stop before its cluster.
    const QString after = make_file(src, "After.bin", 2000, 99);
    mtools("mcopy", img, {"-m", after, "::/"});
    mtools("mdel", img, {"::/Pictures/Empty*"});
    mtools("mcopy", img, QStringList{"-m"} + files + QStringList{"::/Pictures/"});
    mtools("mdeltree", img, {"::/Pictures"});

    fat_recovery_c& engine = scan(use({img.path}, img.volume_path)).fat_engine();
    const std::vector<shown_s> list = shown(engine);
    int found = 0;
    for (int i = 0; i < 40; ++i) {
        const shown_s* s = find(list, "/Pictures", QFileInfo(files[i]).fileName());
        if (!s)
            continue;
        ++found;
        const QString out = dir_.filePath("out.bin");
        EXPECT_EQ(engine.recover_item(s->row.id, out), 0);
        EXPECT_EQ(file_md5(out), file_md5(files[i]));
    }
    EXPECT_EQ(found, 40);
    EXPECT_EQ(list.size(), 40u);
}

// A folder that grew while other files were written has its directory in clusters apart
// from one another; once it is deleted, its freed chain no longer leads from its first
// cluster to the others. Each later cluster is found among the free ones by the entries it
// holds and shown below "(lost folders)" with its files' names. Free clusters whose bytes
// come close to directory entries without being them are not taken for folders.
TEST_F(fat_engine, a_deleted_folders_later_clusters_are_lost_folders)
{
    struct image_case_s {
        fat_image_s img;
        std::uint32_t last_cluster_mark;  // the lowest bad-cluster or end-of-chain value
    };
    const image_case_s images[] = {
        {make_fat_image(dir_.path(), "pieces16.img", 16, false, 8192, {"-s", "1"}), 0xFFF7},
        {make_fat_image(dir_.path(), "pieces32.img", 32, false, 36000, {"-s", "1"}), 0x0FFFFFF7},
    };
    const QString src = dir_.filePath("src");
    QDir().mkpath(src);
    // Three batches of files with long names of one part (two entries each): the first fills the
    // folder's first cluster after "." and "..", the others one more cluster each.
    std::vector<QStringList> batches(3);
    for (int b = 0; b < 3; ++b)
        for (int i = 0; i < (b == 0 ? 7 : 8); ++i)
            batches[b] << make_file(src, QString("Trip %1-%2.jpg").arg(b).arg(i), 600 + 97 * i, 10 * b + i);

    // A 32-byte 8.3 entry: a file of `size` bytes at `cluster`, changed at `date`/`time`.
    const auto entry = [](const char* name11, std::uint8_t attributes, std::uint32_t cluster, std::uint32_t size,
                          std::uint16_t date = 0x3EEF, std::uint16_t time = 0x6B45) {
        QByteArray e(32, '\0');
        e.replace(0, 11, name11);
        e[11] = char(attributes);
        const auto put16 = [&](int at, std::uint16_t v) {
            e[at] = char(v);
            e[at + 1] = char(v >> 8);
        };
        put16(14, time);
        put16(16, date);
        put16(20, std::uint16_t(cluster >> 16));
        put16(22, time);
        put16(24, date);
        put16(26, std::uint16_t(cluster));
        put16(28, std::uint16_t(size));
        put16(30, std::uint16_t(size >> 16));
        return e;
    };
    // Deleted files whose second cluster holds these bytes (the rest zeros).
    struct decoy_s {
        const char* name;
        QByteArray second_cluster;
        bool is_folder;
    };
    QByteArray noise(512, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 2654435761u) >> 13);
    const decoy_s decoys[] = {
        {"NOISE.BIN", noise, false},
        {"ONE.BIN", entry("LETTER  TXT", 0x20, 0, 0), false},
        {"PAST.BIN", entry("LETTER  TXT", 0x20, 0, 0) + entry("FAR     TXT", 0x20, 0x0FFFFF00, 10), false},
        {"MONTH.BIN", entry("LETTER  TXT", 0x20, 0, 0) + entry("LATE    TXT", 0x20, 0, 0, 0x3FAF), false},
        {"LABEL.BIN", entry("LETTER  TXT", 0x20, 0, 0) + entry("HOLIDAY    ", 0x08, 0, 0), false},
        {"DOT.BIN", entry(".          ", 0x10, 0, 0) + entry("LETTER  TXT", 0x20, 0, 0), false},
        {"TWO.BIN", entry("LETTER  TXT", 0x20, 0, 0) + entry("\xE5OTES   TXT", 0x20, 0, 0), true},
    };
    QStringList decoy_files;
    for (const decoy_s& d : decoys) {
        QFile f(QDir(src).filePath(d.name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(512, 'x') + d.second_cluster.leftJustified(512, '\0'));
        decoy_files << f.fileName();
    }

    for (const auto& [img, last_cluster_mark] : images) {
        SCOPED_TRACE(img.path.toStdString());
        // The decoys first, on the first clusters, where no directory lies before them.
        mtools("mcopy", img, QStringList{"-m"} + decoy_files + QStringList{"::/"});
        std::vector<std::uint32_t> decoy_clusters;
        for (const decoy_s& d : decoys) {
            const QList<QByteArray> parts = QByteArray(d.name).split('.');
            decoy_clusters.push_back(fat_entry(img, first_cluster(img, parts[0].leftJustified(8, ' ') + parts[1])));
        }
        mtools("mmd", img, {"::/Album"});
        for (int b = 0; b < 3; ++b) {
            // Files written and deleted between the batches keep the clusters apart.
            mtools("mcopy", img, {"-m", make_file(src, "SPACER.BIN", 1500, 90 + b), "::/"});
            mtools("mcopy", img, QStringList{"-m"} + batches[b] + QStringList{"::/Album/"});
            mtools("mdel", img, {"::/SPACER.BIN"});
        }
        std::vector<std::uint32_t> clusters{first_cluster(img, "ALBUM      ")};
        for (std::uint32_t c = fat_entry(img, clusters.back()); clusters.size() < 4 && c >= 2 && c < last_cluster_mark;
             c = fat_entry(img, c))
            clusters.push_back(c);
        ASSERT_EQ(clusters.size(), 3u);
        ASSERT_NE(clusters[1], clusters[0] + 1);
        ASSERT_NE(clusters[2], clusters[1] + 1);
        mtools("mdeltree", img, {"::/Album"});
        QStringList deleted_decoys;
        for (const decoy_s& d : decoys)
            deleted_decoys << QString("::/") + d.name;
        mtools("mdel", img, deleted_decoys);

        fat_recovery_c& engine = scan(use({img.path}, img.volume_path)).fat_engine();
        const std::vector<shown_s> list = shown(engine);
        const QString folders[] = {"/Album", QString("/(lost folders)/cluster %1").arg(clusters[1]),
                                   QString("/(lost folders)/cluster %1").arg(clusters[2])};
        for (int b = 0; b < 3; ++b)
            for (const QString& file : batches[b]) {
                const QString name = QFileInfo(file).fileName();
                const shown_s* s = find(list, folders[b], name);
                ASSERT_NE(s, nullptr) << name.toStdString() << " in " << folders[b].toStdString();
                EXPECT_TRUE(s->row.flags & fat_attr_deleted);
                const QString out = dir_.filePath("out.bin");
                ASSERT_EQ(engine.recover_item(s->row.id, out), 0);
                EXPECT_EQ(file_md5(out), file_md5(file)) << name.toStdString();
            }
        // Besides the album's files only deleted files of the root (the spacers, the decoys)
        // are shown.
        std::map<QString, std::size_t> per_folder;
        for (const shown_s& s : list)
            ++per_folder[s.folder];
        EXPECT_EQ(per_folder.size(), 4u);
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ(per_folder[folders[b]], std::size_t(batches[b].size())) << folders[b].toStdString();
        EXPECT_GE(per_folder["/"], std::size(decoys));
        for (std::size_t i = 0; i < std::size(decoys); ++i) {
            SCOPED_TRACE(decoys[i].name);
            const auto it = engine.entry_table.find(decoy_clusters[i]);
            const bool folder = it != engine.entry_table.end() && (it->second.attributes & fat_attr_folder);
            EXPECT_EQ(folder, decoys[i].is_folder);
            if (folder) {
                EXPECT_EQ(it->second.parent, fat_lost_folders_key);
            }
        }
    }
}

// A deleted folder inside a deleted folder whose cluster a new file took: nothing names
// the inner folder any more, but its cluster still begins with "." and "..". Its files
// are shown below "(lost folders)", and a folder entry in it that names the folder itself
// is not walked again. Trip's own cluster, holding another file's data now, gives no rows.
TEST_F(fat_engine, folders_whose_parent_is_gone_are_found_by_their_dot_entries)
{
    const fat_image_s img = make_fat_image(dir_.path(), "lost.img", 16, false, 32768);
    const QString src = dir_.filePath("src");
    QDir().mkpath(src);
    mtools("mmd", img, {"::/Trip", "::/Trip/Day one"});
    const QString beach = make_file(src, "Beach at noon.jpg", 5000, 1);
    const QString notes = make_file(src, "NOTES.TXT", 1200, 2);
    mtools("mcopy", img, {"-m", beach, notes, "::/Trip/Day one/"});
    mtools("mdeltree", img, {"::/Trip"});
    // The lowest free cluster is Trip's: the new file overwrites its directory.
    const std::uint64_t trip_at = patch_entry(img, "?RIP       ", [](QByteArray&) {});
    ASSERT_NE(trip_at, 0u);
    const QByteArray trip_entry = read_at(img.path, trip_at, 32);
    const std::uint32_t trip = std::uint8_t(trip_entry[26]) | (std::uint8_t(trip_entry[27]) << 8);
    std::uint32_t day_one = 0;
    ASSERT_NE(patch_entry(img, "?AYONE~1   ",
                          [&](QByteArray& e) { day_one = std::uint8_t(e[26]) | (std::uint8_t(e[27]) << 8); }),
              0u);
    mtools("mcopy", img, {"-m", make_file(src, "NEW.BIN", 2048, 3), "::/"});
    ASSERT_EQ(patch_entry(img, "?AYONE~1   ", [](QByteArray&) {}), 0u);  // no entry names Day one now
    ASSERT_NE(day_one, trip);
    // NOTES.TXT's entry becomes a deleted folder entry naming Day one itself.
    ASSERT_NE(patch_entry(img, "?OTES   TXT",
                          [&](QByteArray& e) {
                              e[11] = 0x10;
                              e[26] = char(day_one);
                              e[27] = char(day_one >> 8);
                          }),
              0u);

    fat_recovery_c& engine = scan(use({img.path}, img.volume_path)).fat_engine();
    const std::vector<shown_s> list = shown(engine);
    // Trip's cluster now holds NEW.BIN's bytes, which are not read as entries.
    for (const shown_s& s : list)
        EXPECT_EQ(s.row.name, "Beach at noon.jpg") << s.folder.toStdString();
    ASSERT_EQ(list.size(), 1u);
    const QString folder = QString("/(lost folders)/cluster %1").arg(day_one);
    const shown_s* s = find(list, folder, "Beach at noon.jpg");
    ASSERT_NE(s, nullptr);
    const QString out = dir_.filePath("out.bin");
    EXPECT_EQ(engine.recover_item(s->row.id, out), 0);
    EXPECT_EQ(file_md5(out), file_md5(beach));
    QString path;
    EXPECT_EQ(engine.get_item_path(s->row.id, path), 0);
    EXPECT_EQ(path, img.volume_path + folder + "/Beach at noon.jpg");
}

// An image file is a file wherever it lies: one under /dev (tmpfs at /dev/shm) was once
// taken for a block device, found without a medium and never read.
TEST_F(fat_engine, an_image_under_dev_shm_is_read_as_a_file)
{
    if (!QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        GTEST_SKIP() << "no writable /dev/shm";
    QTemporaryDir shm(QStringLiteral("/dev/shm/vantrel-test-XXXXXX"));
    ASSERT_TRUE(shm.isValid());
    const fat_image_s img = make_fat_image(shm.path(), "shm.img", 12, false, 2048);
    mtools("mcopy", img, {"-m", make_file(dir_.path(), "GONE.TXT", 3000, 1), "::/"});
    mtools("mdel", img, {"::/GONE.TXT"});

    fat_recovery_c& engine = scan(use({img.path}, img.volume_path)).fat_engine();
    EXPECT_EQ(engine.entry_table.size(), 2u);  // the root and the deleted file
}

TEST_F(fat_engine, same_cluster_twice_and_a_loop_of_folders)
{
    const fat_image_s img = make_fat_image(dir_.path(), "twice.img", 16, false, 32768);
    const QString src = dir_.filePath("src");
    QDir().mkpath(src);
    mtools("mcopy", img, {"-m", make_file(src, "FIRST.TXT", 2000, 7), make_file(src, "SECOND.TXT", 2000, 8), "::/"});
    mtools("mmd", img, {"::/SUB"});
    mtools("mcopy", img, {"-m", make_file(src, "INNER.TXT", 100, 9), "::/SUB/"});
    mtools("mdel", img, {"::/FIRST.TXT", "::/SECOND.TXT", "::/SUB/INNER.TXT"});

    // SECOND names FIRST's cluster and was created later; FIRST keeps its own creation time.
    std::uint32_t first_cluster = 0;
    patch_entry(img, "FIRST   TXT", [&](QByteArray& e) {
        first_cluster = std::uint8_t(e[26]) | (std::uint8_t(e[27]) << 8);
        e[14] = 0;
        e[15] = 0;
        e[16] = 0x21;
        e[17] = 0x3E;  // created 2011-01-01 00:00:00
    });
    patch_entry(img, "SECOND  TXT", [&](QByteArray& e) {
        e[26] = char(first_cluster);
        e[27] = char(first_cluster >> 8);
        e[14] = 0;
        e[15] = 0;
        e[16] = 0x22;
        e[17] = 0x3E;  // created 2011-01-02
    });
    // A folder entry inside SUB that points back at the root's first folder: SUB itself.
    std::uint32_t sub_cluster = 0;
    patch_entry(img, "SUB        ",
                [&](QByteArray& e) { sub_cluster = std::uint8_t(e[26]) | (std::uint8_t(e[27]) << 8); });
    patch_entry(img, "INNER   TXT", [&](QByteArray& e) {
        e[11] = 0x10;               // now a (deleted) folder ...
        e[26] = char(sub_cluster);  // ... whose first cluster is SUB's own
        e[27] = char(sub_cluster >> 8);
    });

    fat_recovery_c& engine = scan(use({img.path}, img.volume_path)).fat_engine();
    ASSERT_TRUE(engine.entry_table.count(first_cluster));
    EXPECT_EQ(engine.entry_table.at(first_cluster).name, "#ECOND.TXT");  // the later creation wins
    ASSERT_TRUE(engine.entry_table.count(sub_cluster));
    EXPECT_EQ(engine.entry_table.at(sub_cluster).name, "SUB");  // the live folder stays
    QString path;
    EXPECT_EQ(engine.get_item_path(first_cluster, path), 0);
    EXPECT_EQ(path, img.volume_path + "/#ECOND.TXT");
}

// An entry that names its own folder's first cluster (a damaged entry, not ".") is passed
// over, whether it reads as a live folder or as a deleted file created later: the folder
// keeps its place and shows its deleted files. A folder whose cluster chain comes back round
// to its first cluster is read to an end. FOLDER spans two 512-byte clusters.
TEST_F(fat_engine, an_entry_naming_its_own_folder_hides_nothing)
{
    enum class fault { live_folder_to_itself, deleted_file_to_itself, root_to_itself, chain_loops };
    struct case_s {
        const char* what;
        int bits;
        int kib;
        fault kind;
    };
    const case_s cases[] = {
        {"a live folder entry in FOLDER naming FOLDER", 16, 16384, fault::live_folder_to_itself},
        {"a deleted file in FOLDER naming FOLDER", 12, 2000, fault::deleted_file_to_itself},
        {"a live folder entry in the FAT32 root naming the root", 32, 36000, fault::root_to_itself},
        {"FOLDER's chain looping back to its first cluster", 16, 16384, fault::chain_loops},
    };
    const QString src = dir_.filePath("src");
    QDir().mkpath(src);
    QStringList inside;
    for (int i = 0; i < 20; ++i)
        inside << make_file(src, QString("F%1.TXT").arg(i, 2, 10, QLatin1Char('0')), 700 + i, 10 + i);
    const QString gone = make_file(src, "GONE.TXT", 900, 40);
    const QString self = make_file(src, "SELF.TXT", 100, 41);
    const QString root_file = make_file(src, "R.TXT", 1200, 42);

    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        const fat_image_s img =
            make_fat_image(dir_.path(), QString("self%1.img").arg(int(c.kind)), c.bits, false, c.kib, {"-s", "1"});
        mtools("mmd", img, {"::/FOLDER"});
        // SELF.TXT, the entry to be damaged, lies in the folder it is made to name.
        const bool in_root = c.kind == fault::root_to_itself;
        mtools("mcopy", img,
               QStringList{"-m"} + inside + QStringList{gone} + (in_root ? QStringList{} : QStringList{self}) +
                   QStringList{"::/FOLDER/"});
        mtools("mcopy", img,
               QStringList{"-m", root_file} + (in_root ? QStringList{self} : QStringList{}) + QStringList{"::/"});
        QStringList deleted{"::/R.TXT", "::/FOLDER/GONE.TXT"};
        for (const QString& f : inside)
            deleted << "::/FOLDER/" + QFileInfo(f).fileName();
        mtools("mdel", img, deleted);

        const std::uint32_t folder = first_cluster(img, "FOLDER     ");
        const QByteArray root_field = read_at(img.path, img.offset + 44, 4);  // a FAT32 root's first cluster
        const std::uint32_t root = le32(std::span(reinterpret_cast<const std::uint8_t*>(root_field.constData()), 4), 0);
        const auto point_at = [](std::uint32_t cluster) {
            return [cluster](QByteArray& e) {
                e[20] = char(cluster >> 16);
                e[21] = char(cluster >> 24);
                e[26] = char(cluster);
                e[27] = char(cluster >> 8);
            };
        };
        bool gone_shown = true;
        switch (c.kind) {
        case fault::live_folder_to_itself:
        case fault::root_to_itself: {
            const std::uint32_t target = in_root ? root : folder;
            const auto patch = point_at(target);
            ASSERT_NE(patch_entry(img, "SELF    TXT",
                                  [&](QByteArray& e) {
                                      patch(e);
                                      e[11] = 0x10;
                                  }),
                      0u);
            break;
        }
        case fault::deleted_file_to_itself: {
            const auto patch = point_at(folder);
            ASSERT_NE(patch_entry(img, "GONE    TXT",
                                  [&](QByteArray& e) {
                                      patch(e);
                                      e[16] = 0x21;
                                      e[17] = 0x7E;  // created in 2043, after everything else
                                  }),
                      0u);
            gone_shown = false;
            break;
        }
        case fault::chain_loops: {
            std::uint32_t last = folder;
            while (fat_entry(img, last) >= 2 && fat_entry(img, last) < 0xFFF8)
                last = fat_entry(img, last);
            ASSERT_NE(last, folder);
            set_fat_entry(img, last, folder);
            break;
        }
        }

        fat_recovery_c& engine = scan(use({img.path}, img.volume_path)).fat_engine();
        const std::vector<shown_s> list = shown(engine);
        std::vector<std::pair<QString, QString>> expected{{"/", root_file}};
        for (const QString& f : inside)
            expected.push_back({"/FOLDER", f});
        if (gone_shown)
            expected.push_back({"/FOLDER", gone});
        EXPECT_EQ(list.size(), expected.size());
        for (const auto& [folder_path, source] : expected) {
            const QString name = "#" + QFileInfo(source).fileName().mid(1);
            SCOPED_TRACE(name.toStdString());
            const shown_s* s = find(list, folder_path, name);
            if (!s) {
                ADD_FAILURE() << "not shown in " << folder_path.toStdString();
                continue;
            }
            const QString out = dir_.filePath("out.bin");
            EXPECT_EQ(engine.recover_item(s->row.id, out), 0);
            EXPECT_EQ(file_md5(out), file_md5(source));
        }
        if (HasFailure())
            for (const shown_s& s : list)
                ADD_FAILURE() << "shown: " << s.folder.toStdString() << " " << s.row.name.toStdString();
    }
}

TEST_F(fat_engine, progress_counts_and_stop)
{
    // 2100 deleted files in one folder: more reads than the progress formula counts on.
    const fat_image_s img = make_fat_image(dir_.path(), "many.img", 16, false, 32768);
    const QString src = dir_.filePath("many");
    QDir().mkpath(src);
    QStringList files;
    for (int i = 0; i < 2100; ++i)
        files << make_file(src, QString("F%1.TXT").arg(i), 10, i);
    mtools("mmd", img, {"::/BIG"});
    mtools("mcopy", img, QStringList{"-m"} + files + QStringList{"::/BIG/"});
    mtools("mdel", img, {"::/BIG/*"});
    const volume_item_s volume = use({img.path}, img.volume_path);

    // The engine alone, without the session's end of scan, which sets the progress to 1.
    fat_recovery_c engine;
    engine.set_stop(stop_user);  // cleared by the scan's own reset
    scan(engine, volume);
    EXPECT_EQ(engine.get_stop(), 0);
    EXPECT_EQ(engine.get_found_count(), 2101);  // the files and BIG
    EXPECT_GT(engine.get_read_count(), 2001);
    EXPECT_EQ(engine.get_progress(), 0.99);

    // A small folder: progress is the reads before the last one over 2000.
    const fat_image_s small = make_fat_image(dir_.path(), "small.img", 12, false, 4096);
    mtools("mcopy", small, {"-m", files[0], files[1], "::/"});
    fat_recovery_c few;
    scan(few, use({small.path}, small.volume_path));
    EXPECT_EQ(few.get_progress(), double(few.get_read_count() - 1) / 2000.0);

    // Paused, then stopped: the scan ends without going on and keeps what it found.
    register_device(img.path, [&](device_access a) -> std::unique_ptr<block_device> {
        struct slow_s : block_device {
            std::unique_ptr<block_device> d;
            std::uint64_t size() const override { return d->size(); }
            std::int64_t read_at(std::uint64_t o, void* b, std::size_t n) override
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                return d->read_at(o, b, n);
            }
            std::int64_t write_at(std::uint64_t o, const void* b, std::size_t n) override
            {
                return d->write_at(o, b, n);
            }
        };
        auto s = std::make_unique<slow_s>();
        s->d = open_file_device(img.path, a);
        return s;
    });
    fat_recovery_c paused;
    paused.set_volume(use({img.path}, img.volume_path));
    paused.start();
    while (paused.get_read_count() < 50 && paused.isRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    paused.set_pause(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::int64_t held = paused.get_read_count();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(paused.get_read_count(), held);
    EXPECT_TRUE(paused.isRunning());
    paused.set_stop(stop_user);
    EXPECT_TRUE(paused.wait(1000));
    unregister_device(img.path);
    EXPECT_LT(paused.get_read_count(), 2100);
    EXPECT_EQ(paused.get_stop(), stop_user);
    EXPECT_TRUE(paused.entry_table.count(0));  // the root is stored and the records linked
}

TEST_F(fat_engine, damaged_volumes_end_with_the_root_alone)
{
    struct damage_s {
        const char* name;
        std::uint64_t offset;
        QByteArray bytes;
    };
    const damage_s damages[] = {
        {"no sectors per cluster", 13, QByteArray(1, '\0')},
        {"4096-byte sectors", 11, QByteArray::fromHex("0010")},
        {"no boot signature", 510, QByteArray(2, '\0')},
    };
    for (const damage_s& d : damages) {
        SCOPED_TRACE(d.name);
        const fat_image_s img = make_fat_image(dir_.path(), "bad.img", 16, false, 32768);
        mtools("mcopy", img, {"-m", make_file(dir_.path(), "GONE.TXT", 1000, 1), "::/"});
        mtools("mdel", img, {"::/GONE.TXT"});
        write_at(img.path, d.offset, d.bytes);
        // The FAT engine itself: a session gives a volume without a known file system to
        // the deep engine.
        fat_recovery_c engine;
        scan(engine, use({img.path}, img.volume_path));
        EXPECT_EQ(engine.entry_table.size(), 1u);
        EXPECT_FALSE(fat_folder_tree(engine));
    }
}

namespace {

// The rows of the scan by name.
recovery_item_s row_named(const fat_recovery_c& engine, const QString& name)
{
    for (const shown_s& s : shown(engine))
        if (s.row.name == name)
            return s.row;
    ADD_FAILURE() << "no row " << name.toStdString();
    return {};
}

}  // namespace

// A sector that cannot be read becomes zeros in the file, which is partial with that range;
// a file whose clusters lie past the end of a volume cut short fails and leaves nothing.
TEST_F(fat_engine, an_unreadable_sector_is_zeros_and_a_cut_volume_fails_its_file)
{
    const fat_image_s img = make_fat_image(dir_.path(), "bad.img", 16, true, 32768);
    const QStringList sources =
        deleted_files(img, dir_.filePath("src"), {{"HIT.TXT", 9000, 1}, {"WHOLE.TXT", 3000, 2}});
    const QString hit = sources[0], whole = sources[1];
    {
        // The third sector of HIT.TXT's data cannot be read.
        const auto unreadable = make_unreadable(img.path, hit, 1024);
        fat_recovery_c& engine = scan(use({img.path}, img.volume_path)).fat_engine();
        const QString out = dir_.filePath("out.bin");
        recover_report_s report;
        EXPECT_EQ(engine.recover_item_reported(row_named(engine, "#IT.TXT").id, out, report), recover_partial);
        ASSERT_EQ(report.unreadable.size(), 1u);
        EXPECT_EQ(report.unreadable[0].first, 1024u);
        EXPECT_EQ(report.unreadable[0].last, 1536u);
        QByteArray expected = read_at(hit, 0, 9000);
        expected.replace(1024, 512, QByteArray(512, '\0'));
        EXPECT_EQ(read_at(out, 0, 10000), expected);
        EXPECT_EQ(engine.recover_item(row_named(engine, "#HOLE.TXT").id, out), recover_written);
        EXPECT_EQ(file_md5(out), file_md5(whole));
    }

    // The image cut 1000 bytes into HIT.TXT's data: its partition is longer than the image.
    const QByteArray bytes = read_at(img.path, 0, std::size_t(QFileInfo(img.path).size()));
    const qsizetype data = bytes.indexOf(read_at(hit, 0, 512));
    ASSERT_GT(data, 0);
    const QString cut = dir_.filePath("cut.img");
    write_at(cut, 0, bytes.left(data + 1000));
    fat_recovery_c& engine = scan(use({cut}, cut + "@p1")).fat_engine();
    const QString out = dir_.filePath("cut.bin");
    recover_report_s report;
    EXPECT_EQ(engine.recover_item_reported(row_named(engine, "#IT.TXT").id, out, report), recover_truncated);
    EXPECT_TRUE(report.reason.contains("runs past the end of the volume")) << report.reason.toStdString();
    EXPECT_FALSE(QFile::exists(out));
}

// A recovery and a preview read one volume at once while another engine mounts and scans
// a second volume: every file comes out whole.
TEST_F(fat_engine, two_readers_of_one_volume_at_once)
{
    const fat_image_s x = make_fat_image(dir_.path(), "x.img", 32, false, 36000, {"-s", "1"});
    const fat_image_s y = make_fat_image(dir_.path(), "y.img", 12, false, 2048);
    const QStringList sources =
        deleted_files(x, dir_.filePath("src"), {{"BIG.BIN", 300000, 1}, {"SMALL.TXT", 5000, 2}});
    const QString big = sources[0], small = sources[1];
    deleted_files(y, dir_.filePath("src"), {{"SMALL.TXT", 5000, 2}});

    fat_recovery_c& engine = scan(use({x.path, y.path}, x.volume_path)).fat_engine();
    const volume_item_s other = use({x.path, y.path}, y.volume_path);
    const recovery_item_s big_row = row_named(engine, "#IG.BIN");
    const recovery_item_s small_row = row_named(engine, "#MALL.TXT");

    const auto reader = [&](const recovery_item_s& row, const QString& source, const QString& out, int* good) {
        for (int i = 0; i < 15; ++i)
            if (engine.recover_item(row.id, out) == 0 && file_md5(out) == file_md5(source))
                ++*good;
    };
    int big_good = 0, small_good = 0;
    std::thread writer(reader, big_row, big, dir_.filePath("big.out"), &big_good);
    std::thread preview(reader, small_row, small, dir_.filePath("small.out"), &small_good);
    for (int i = 0; i < 5; ++i) {
        fat_recovery_c& second = scan(other).fat_engine();
        EXPECT_EQ(shown(second).size(), 1u);
    }
    writer.join();
    preview.join();
    EXPECT_EQ(big_good, 15);
    EXPECT_EQ(small_good, 15);
}

// A FAT16 and a FAT32 volume scanned at once, then recovered at once on two threads, give the
// same files as each gives alone: the volumes share nothing.
TEST_F(fat_engine, two_volumes_at_once_give_what_each_gives_alone)
{
    const fat_image_s a = make_fat_image(dir_.path(), "a16.img", 16, true, 32768);
    const fat_image_s b = make_fat_image(dir_.path(), "b32.img", 32, false, 36000, {"-s", "1"});
    const QStringList a_sources = deleted_files(
        a, dir_.filePath("src-a"), {{"ONE.BIN", 70000, 11}, {"TWO.TXT", 3000, 12}, {"SIX.BIN", 200000, 13}});
    const QStringList b_sources = deleted_files(
        b, dir_.filePath("src-b"), {{"THREE.BIN", 150000, 21}, {"FOUR.TXT", 900, 22}, {"FIVE.BIN", 40000, 23}});
    const volume_item_s a_volume = use({a.path, b.path}, a.volume_path);
    const volume_item_s b_volume = use({a.path, b.path}, b.volume_path);

    // Every deleted file's name and the digest of what comes out for it.
    const auto recover_all = [&](fat_recovery_c& engine, const QString& tag) {
        std::map<QString, QByteArray> out;
        for (const shown_s& s : shown(engine)) {
            const QString file = dir_.filePath(tag + "-" + s.row.name);
            out[s.row.name] = engine.recover_item(s.row.id, file) == recover_written ? file_md5(file) : "failed";
        }
        return out;
    };
    fat_recovery_c a_alone, b_alone;
    scan(a_alone, a_volume);
    scan(b_alone, b_volume);
    const std::map<QString, QByteArray> a_expected = recover_all(a_alone, "a-alone");
    const std::map<QString, QByteArray> b_expected = recover_all(b_alone, "b-alone");
    ASSERT_EQ(a_expected.size(), 3u);
    ASSERT_EQ(b_expected.size(), 3u);
    EXPECT_EQ(a_expected.at("#NE.BIN"), file_md5(a_sources[0]));
    EXPECT_EQ(b_expected.at("#HREE.BIN"), file_md5(b_sources[0]));

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        fat_recovery_c a_engine, b_engine;
        a_engine.set_volume(a_volume);
        b_engine.set_volume(b_volume);
        a_engine.start();
        b_engine.start();
        std::map<QString, QByteArray> a_got, b_got;
        std::thread a_thread([&] {
            if (a_engine.wait(120000))
                a_got = recover_all(a_engine, "a-both");
        });
        std::thread b_thread([&] {
            if (b_engine.wait(120000))
                b_got = recover_all(b_engine, "b-both");
        });
        a_thread.join();
        b_thread.join();
        EXPECT_EQ(a_got, a_expected);
        EXPECT_EQ(b_got, b_expected);
    }
}

// A file written after a deletion takes the deleted file's clusters: that file is marked
// overwritten (reading it gives the new file's bytes), while a deleted file whose clusters
// stay free is not. One case has a one-cluster file, whose FAT entry is the chain's end.
TEST_F(fat_engine, a_deleted_file_whose_first_cluster_was_taken_again_is_overwritten)
{
    struct case_s {
        layout_case_s layout;
        std::size_t old_size;
    };
    const case_s cases[] = {
        {{12, false, 4096, {}}, 3000},
        {{16, true, 32768, {}}, 3000},
        {{32, true, 36000, {"-s", "1"}}, 3000},
        {{32, false, 36000, {"-s", "1"}}, 400},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(QString("FAT%1, %2 bytes").arg(c.layout.bits).arg(c.old_size).toStdString());
        const QString name = QString("reused%1_%2.img").arg(c.layout.bits).arg(c.old_size);
        const fat_image_s img =
            make_fat_image(dir_.path(), name, c.layout.bits, c.layout.partitioned, c.layout.kib, c.layout.mkfs);
        const reused_clusters_s sources = reuse_clusters(img, dir_.filePath("src" + name), c.old_size);

        fat_recovery_c& engine = scan(use({img.path}, img.volume_path)).fat_engine();
        const recovery_item_s old = row_named(engine, "#LD.TXT");
        const recovery_item_s kept = row_named(engine, "#REE.TXT");
        EXPECT_TRUE(old.overwritten);
        EXPECT_FALSE(kept.overwritten);
        // An overwritten file's run is not counted; the other's clusters are all free.
        EXPECT_EQ(old.in_use_clusters, 0u);
        EXPECT_EQ(kept.in_use_clusters, 0u);
        EXPECT_EQ(shown(engine).size(), 2u);

        const QString out = dir_.filePath("out.bin");
        ASSERT_EQ(engine.recover_item(old.id, out), recover_written);
        EXPECT_EQ(file_md5(out), file_md5(sources.live)) << "the new file lies where the old one began";
        ASSERT_EQ(engine.recover_item(kept.id, out), recover_written);
        EXPECT_EQ(file_md5(out), file_md5(sources.intact));
    }
}

// A deleted file is read in the clusters that follow its first one, since its FAT entries
// are free. Where one of them is in use again (a live file written since, or a bad-cluster
// mark), its bytes are not the deleted file's: that range is written as zeros and listed
// apart from unreadable ranges, and every other byte is the file's own.
TEST_F(fat_engine, clusters_of_a_deleted_file_now_in_use_are_zeros)
{
    struct case_s {
        layout_case_s layout;
        std::size_t size;     // of the deleted file
        std::uint32_t at;     // the first of its clusters in use again
        std::uint32_t count;  // how many
        bool live;            // a live file takes them; else one bad-cluster mark
    };
    const case_s cases[] = {
        {{32, true, 36000, {"-s", "1"}}, 6000, 4, 2, true},  // in the middle: 512-byte clusters
        {{16, false, 32768, {}}, 9000, 4, 1, false},         // the file's last, partly used cluster
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(QString("FAT%1").arg(c.layout.bits).toStdString());
        const QString name = QString("crossed%1.img").arg(c.layout.bits);
        const fat_image_s img =
            make_fat_image(dir_.path(), name, c.layout.bits, c.layout.partitioned, c.layout.kib, c.layout.mkfs);
        const QString src = dir_.filePath("src" + name);
        QString deleted, live;
        std::uint32_t first = 0;
        if (c.live) {
            const crossed_run_s run = cross_run(img, src, c.size, c.at, 1000);
            deleted = run.deleted;
            live = run.live;
            first = run.first;
            ASSERT_EQ(fat_entry(img, first + c.at), first + c.at + 1) << "mtools put the live file elsewhere";
        } else {
            deleted = deleted_files(img, src, {{"DEL.BIN", c.size, 51}})[0];
            first = first_cluster(img, "DEL     BIN");
            set_fat_entry(img, first + c.at, 0xFFF7);
        }
        fat_recovery_c& engine = scan(use({img.path}, img.volume_path)).fat_engine();
        const recovery_item_s row = row_named(engine, "#EL.BIN");
        EXPECT_EQ(row.id, first);
        EXPECT_FALSE(row.overwritten);
        // The scan already tells how much of the file other clusters' owners took.
        EXPECT_EQ(row.in_use_clusters, c.count);
        EXPECT_EQ(row.clusters, (c.size + fat_cluster_bytes(img) - 1) / fat_cluster_bytes(img));

        const QString out = dir_.filePath("out.bin");
        recover_report_s report;
        ASSERT_EQ(engine.recover_item_reported(row.id, out, report), recover_partial);
        const std::uint64_t cluster = fat_cluster_bytes(img);
        const std::uint64_t from = c.at * cluster, to = std::min<std::uint64_t>((c.at + c.count) * cluster, c.size);
        EXPECT_TRUE(report.unreadable.empty());
        ASSERT_EQ(report.in_use.size(), 1u);
        EXPECT_EQ(report.in_use[0].first, from);
        EXPECT_EQ(report.in_use[0].last, to);
        QByteArray expected = read_at(deleted, 0, c.size);
        expected.replace(qsizetype(from), qsizetype(to - from), QByteArray(qsizetype(to - from), '\0'));
        const QByteArray got = read_at(out, 0, c.size + 1);
        EXPECT_EQ(got, expected);
        if (c.live) {
            EXPECT_EQ(got.indexOf(read_at(live, 0, 512)), -1) << "the live file's bytes leaked into the deleted one";
        }
    }
}

// Runs of deleted files can overlap: a file's size may reach over the clusters of files
// deleted after it. A cluster in use again counts for every run that holds it, and for none
// that ends before it or begins after it.
TEST_F(fat_engine, clusters_in_use_count_for_every_run_that_holds_them)
{
    const fat_image_s img = make_fat_image(dir_.path(), "runs.img", 32, true, 36000, {"-s", "1"});
    deleted_files(img, dir_.filePath("src"), {{"AAA.BIN", 1500, 1}, {"BBB.BIN", 1500, 2}, {"CCC.BIN", 1000, 3}});
    const std::uint32_t a = first_cluster(img, "AAA     BIN"), b = first_cluster(img, "BBB     BIN"),
                        c = first_cluster(img, "CCC     BIN");
    ASSERT_EQ(b, a + 3) << "mtools put the files apart";
    ASSERT_EQ(c, b + 3) << "mtools put the files apart";
    // AAA's entry now says it runs up to the end of CCC, over both of them.
    const std::uint32_t size = (c + 2 - a) * 512;
    ASSERT_NE(patch_entry(img, "?AA     BIN",
                          [&](QByteArray& e) {
                              for (int i = 0; i < 4; ++i)
                                  e[28 + i] = char(size >> (8 * i));
                          }),
              0u);
    // Bad-cluster marks: inside BBB, on CCC's first cluster, and just past every run.
    for (const std::uint32_t bad : {b + 1, c, c + 2})
        set_fat_entry(img, bad, 0x0FFFFFF7);

    fat_recovery_c& engine = scan(use({img.path}, img.volume_path)).fat_engine();
    struct case_s {
        const char* name;
        std::uint32_t clusters;
        std::uint32_t in_use;
    };
    for (const case_s& k : {case_s{"#AA.BIN", c + 2 - a, 2}, case_s{"#BB.BIN", 3, 1}, case_s{"#CC.BIN", 2, 1}}) {
        SCOPED_TRACE(k.name);
        const recovery_item_s row = row_named(engine, k.name);
        EXPECT_FALSE(row.overwritten);
        EXPECT_EQ(row.clusters, k.clusters);
        EXPECT_EQ(row.in_use_clusters, k.in_use);
    }
}
