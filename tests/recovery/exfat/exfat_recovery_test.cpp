// The exFAT engine over images made by mkfs.exfat and filled and emptied through an
// exfat-fuse mount; some then changed by hand as other systems (or damage) leave them.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "recovery/exfat/exfat_recovery.h"
#include "recovery/exfat/exfat_results.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/exfat_images.h"
#include "tests/support/images.h"
#include "tests/support/ntfs_images.h"

using namespace test_images;

namespace {

struct shown_s {
    QString folder;
    recovery_item_s row;
};

// The rows as every viewer gets them: the session's result tree.
std::vector<shown_s> shown(const recovery_session_c& session)
{
    std::vector<shown_s> list;
    if (const std::optional<result_tree_s> tree = session.results())
        tree->walk([&](const result_folder_s& folder, std::size_t, const QString& path) {
            for (const recovery_item_s& row : folder.rows)
                list.push_back({path, row});
        });
    return list;
}

class exfat_engine : public engine_fixture {
protected:
    void SetUp() override
    {
        engine_fixture::SetUp();
        if (const QString why = exfat_mount_missing(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
    }

    // The engine after a scan of the image, through a session as the window runs it, and
    // the rows it shows.
    exfat_recovery_c& scan_image(const exfat_image_s& img, std::vector<shown_s>& list)
    {
        recovery_session_c& session = scan(use({img.path}, img.volume_path));
        EXPECT_EQ(session.kind(), engine_kind::exfat);
        EXPECT_EQ(session.failure(), QString());
        list = shown(session);
        return session.exfat_engine();
    }

    // The bytes recover_item writes for id, with its result and report.
    QByteArray recover(exfat_recovery_c& engine, std::uint64_t id, std::int32_t* result,
                       recover_report_s* report = nullptr)
    {
        const QString out = dir_.filePath("out.bin");
        write_at(out, 0, "old content that must go");
        recover_report_s ignored;
        *result = engine.recover_item_reported(id, out, report ? *report : ignored);
        QFile f(out);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

const recovery_item_s* find_row(const std::vector<shown_s>& list, const QString& folder, const QString& name)
{
    for (const shown_s& s : list)
        if (s.folder == folder && s.row.name == name)
            return &s.row;
    return nullptr;
}

void remove_file(const QString& path)
{
    if (!QFile::remove(path))
        throw std::runtime_error(("cannot remove " + path).toStdString());
}

}  // namespace

// Every deleted file comes back byte for byte under its folder and its whole name: in the
// root, in a live folder, in a deleted folder (with a long name in other scripts), and in a
// deleted folder inside a deleted folder; live files are not listed.
TEST_F(exfat_engine, deleted_files_come_back_whole_under_their_folders_and_names)
{
    const QString far_folder = QString::fromUtf8("Фото — 東京 2025");
    const QString long_name =
        QString::fromUtf8("Ξένο όνομα ") + QString(60, QChar(u'ж')) + QString::fromUtf8(" 写真.bin");
    const QByteArray notes = random_bytes(5000, 1), report = random_bytes(200000, 2), photo = random_bytes(70000, 3),
                     deep = text_bytes(9000, 4);
    const qint64 stamp = QDateTime(QDate(2021, 3, 4), QTime(5, 6, 8), QTimeZone::utc()).toSecsSinceEpoch();
    const qint64 started = QDateTime::currentSecsSinceEpoch();
    const exfat_image_s img = make_exfat_image(dir_.path(), "exfat.img", 64, 4096, [&](const QString& m) {
        write_file(m + "/keep.txt", "stays");
        write_file(m + "/notes.txt", notes);
        // By its path: exfat-fuse sets the time of a file open for writing again as it closes.
        const timespec times[2] = {{stamp - 86400, 0}, {stamp, 0}};  // accessed a day before
        if (::utimensat(AT_FDCWD, QFile::encodeName(m + "/notes.txt").constData(), times, 0) != 0)
            throw std::runtime_error("cannot set the time of notes.txt");
        QDir().mkpath(m + "/docs");
        write_file(m + "/docs/report.bin", report);
        write_file(m + "/docs/live.txt", "live");
        QDir().mkpath(m + "/" + far_folder);
        write_file(m + "/" + far_folder + "/" + long_name, photo);
        write_file(m + "/" + far_folder + "/empty.txt", "");
        QDir().mkpath(m + "/old/inner");
        write_file(m + "/old/inner/deep.txt", deep);
        remove_file(m + "/notes.txt");
        remove_file(m + "/docs/report.bin");
        QDir(m + "/" + far_folder).removeRecursively();
        QDir(m + "/old").removeRecursively();
    });
    const QByteArray before = file_md5(img.path);
    std::vector<shown_s> list;
    exfat_recovery_c& engine = scan_image(img, list);

    struct expect_s {
        QString folder;
        QString name;
        QByteArray bytes;
    };
    const expect_s expected[] = {{"/", "notes.txt", notes},
                                 {"/docs", "report.bin", report},
                                 {"/" + far_folder, long_name, photo},
                                 {"/" + far_folder, "empty.txt", {}},
                                 {"/old/inner", "deep.txt", deep}};
    ASSERT_EQ(list.size(), std::size(expected));
    for (const expect_s& e : expected) {
        SCOPED_TRACE(e.name.toStdString());
        const recovery_item_s* row = find_row(list, e.folder, e.name);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->size, std::uint64_t(e.bytes.size()));
        EXPECT_TRUE(row->flags & exfat_flag_deleted);
        EXPECT_FALSE(row->flags & exfat_flag_folder);
        EXPECT_FALSE(row->overwritten);
        EXPECT_EQ(row->in_use_clusters, 0u);
        EXPECT_EQ(row->clusters, std::uint32_t((e.bytes.size() + 4095) / 4096));
        // Created while the test ran; notes.txt was given its modification time.
        EXPECT_GE(row->date2, started - 2);
        EXPECT_LE(row->date2, QDateTime::currentSecsSinceEpoch() + 2);
        if (e.name == "notes.txt") {
            EXPECT_EQ(row->date1, stamp);
        }
        std::int32_t result = 0;
        EXPECT_EQ(recover(engine, row->id, &result), e.bytes);
        EXPECT_EQ(result, recover_written);
        QString path;
        EXPECT_EQ(engine.get_item_path(row->id, path), 0);
        EXPECT_EQ(path, img.volume_path + (e.folder == "/" ? QString() : e.folder) + "/" + e.name);
    }
    // The accessed time is kept with the record.
    EXPECT_EQ(engine.entry_table.at(find_row(list, "/", "notes.txt")->id).accessed, stamp - 86400);
    EXPECT_EQ(engine.get_found_count(), 8);  // five files and the three deleted folders
    QString nowhere;
    EXPECT_EQ(engine.get_item_path(12345, nowhere), -1);
    std::int32_t result = 0;
    recover(engine, 12345, &result);
    EXPECT_EQ(result, recover_failed);
    EXPECT_EQ(file_md5(img.path), before);
}

// A file written in pieces between another file's pieces has a FAT chain. exfat-fuse frees
// the chain with the file, so the file is read from the clusters after its first one and
// the other file's clusters among them become zeros; a system that leaves the FAT as it was
// lets the whole file come back through its chain.
TEST_F(exfat_engine, fragmented_file_comes_back_through_its_chain_where_it_is_still_there)
{
    const QByteArray bytes = random_bytes(20 * 8192, 21);
    for (const bool keep_chain : {false, true}) {
        SCOPED_TRACE(keep_chain ? "chain kept" : "deleted by exfat-fuse, chain freed");
        const exfat_image_s img = make_exfat_image(dir_.path(), "frag.img", 32, 4096, [&](const QString& m) {
            write_interleaved(m + "/a.bin", bytes, m + "/b.bin", 8192, 4096);
            if (!keep_chain)
                remove_file(m + "/a.bin");
        });
        if (keep_chain)
            delete_keeping_chain(img, "a.bin");
        std::vector<shown_s> list;
        exfat_recovery_c& engine = scan_image(img, list);
        ASSERT_EQ(list.size(), 1u);
        const recovery_item_s& row = list[0].row;
        EXPECT_EQ(row.size, std::uint64_t(bytes.size()));
        recover_report_s report;
        std::int32_t result = 0;
        const QByteArray got = recover(engine, row.id, &result, &report);
        ASSERT_EQ(got.size(), bytes.size());
        if (keep_chain) {
            EXPECT_EQ(row.in_use_clusters, 0u);
            EXPECT_EQ(result, recover_written);
            EXPECT_EQ(got, bytes);
            continue;
        }
        // Two of a's clusters, then one of b's, ...: b's clusters are in use.
        EXPECT_GT(row.in_use_clusters, 0u);
        EXPECT_EQ(result, recover_partial);
        ASSERT_FALSE(report.in_use.empty());
        EXPECT_EQ(report.in_use[0].first, 8192u);
        EXPECT_EQ(got.left(8192), bytes.left(8192));
        std::uint64_t zeroed = 0;
        for (const byte_range_s& r : report.in_use) {
            zeroed += r.last - r.first;
            EXPECT_EQ(got.mid(qsizetype(r.first), qsizetype(r.last - r.first)),
                      QByteArray(qsizetype(r.last - r.first), '\0'));
        }
        EXPECT_EQ(zeroed, std::uint64_t(row.in_use_clusters) * 4096);
    }
}

// Clusters of a deleted file that the bitmap marks in use again belong to a later file:
// its first cluster taken makes it overwritten (read as it lies, if asked for); later ones
// taken make it partly overwritten, those parts written as zeros.
TEST_F(exfat_engine, clusters_used_again_by_a_later_file)
{
    const QByteArray x = random_bytes(4 * 4096, 31), n1 = random_bytes(4096, 32), n2 = random_bytes(8192, 33);
    struct case_s {
        const char* what;
        bool first_taken;
    };
    for (const case_s& c : {case_s{"first cluster taken", true}, case_s{"second and third taken", false}}) {
        SCOPED_TRACE(c.what);
        const exfat_image_s img = make_exfat_image(dir_.path(), "reuse.img", 32, 4096, [&](const QString& m) {
            QDir().mkpath(m + "/old");
            write_file(m + "/old/x.bin", x);
            remove_file(m + "/old/x.bin");
            // The driver gives out the lowest free clusters: x's.
            write_file(m + "/n1.bin", n1);
            if (!c.first_taken) {
                write_file(m + "/n2.bin", n2);
                remove_file(m + "/n1.bin");
            }
        });
        std::vector<shown_s> list;
        exfat_recovery_c& engine = scan_image(img, list);
        const recovery_item_s* row = find_row(list, "/old", "x.bin");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->clusters, 4u);
        recover_report_s report;
        std::int32_t result = 0;
        const QByteArray got = recover(engine, row->id, &result, &report);
        if (c.first_taken) {
            EXPECT_TRUE(row->overwritten);
            EXPECT_EQ(result, recover_written);
            EXPECT_EQ(got, n1 + x.mid(4096));
            continue;
        }
        EXPECT_FALSE(row->overwritten);
        EXPECT_EQ(row->in_use_clusters, 2u);
        EXPECT_EQ(result, recover_partial);
        ASSERT_EQ(report.in_use.size(), 1u);
        EXPECT_EQ(report.in_use[0].first, 4096u);
        EXPECT_EQ(report.in_use[0].last, 3u * 4096);
        // x's first cluster is free again, but n1 was written there before it was deleted:
        // what lies there is n1's, as nothing on the volume can tell.
        EXPECT_EQ(got, n1 + QByteArray(8192, '\0') + x.mid(3 * 4096));
        // n1, deleted after n2 took x's second and third clusters, is whole.
        const recovery_item_s* first = find_row(list, "/", "n1.bin");
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(recover(engine, first->id, &result), n1);
        EXPECT_EQ(result, recover_written);
    }
}

// A file larger than 4 GiB whose valid data length is its first bytes: they are read, the
// rest up to its size is zeros and is left a hole in the recovered file.
TEST_F(exfat_engine, file_larger_than_4_gib_is_its_valid_bytes_then_zeros)
{
    const QByteArray head = random_bytes(100000, 41);
    const std::uint64_t size = (4ull << 30) + (512ull << 20);
    const exfat_image_s img = make_exfat_image(dir_.path(), "big.img", 5 * 1024, 65536,
                                               [&](const QString& m) { write_file(m + "/big.bin", head); });
    delete_keeping_chain(img, "big.bin");
    set_data_length(img, "big.bin", size);
    std::vector<shown_s> list;
    exfat_recovery_c& engine = scan_image(img, list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].row.size, size);
    EXPECT_EQ(list[0].row.clusters, std::uint32_t(size / 65536));
    const QString out = dir_.filePath("big.out");
    ASSERT_EQ(engine.recover_item(list[0].row.id, out), recover_written);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(std::uint64_t(f.size()), size);
    EXPECT_EQ(f.read(head.size()), head);
    // No data after the cluster holding the last valid byte: all of it reads as zeros.
    EXPECT_EQ(f.read(65536 - head.size() % 65536), QByteArray(65536 - head.size() % 65536, '\0'));
    errno = 0;
    EXPECT_EQ(::lseek(f.handle(), 2 * 65536, SEEK_DATA), -1);
    EXPECT_EQ(errno, ENXIO);
}

// Damaged structures end the scan in bounded time and refuse what cannot be: a chain that
// comes round to a cluster it passed, clusters past the heap, a deleted folder that names
// the root's cluster, a root whose chain loops, a size beyond the volume, an image cut
// short.
TEST_F(exfat_engine, damaged_structures_are_bounded_and_refused)
{
    const QByteArray a = random_bytes(8 * 8192, 51), inner = random_bytes(3000, 52);
    enum class damage { cycle, past_heap, folder_is_root, root_loops, huge_size, cut };
    struct case_s {
        const char* what;
        damage how;
        std::int32_t result;  // of recovering a.bin
    };
    const case_s cases[] = {
        {"a.bin's chain comes round", damage::cycle, recover_partial},
        {"a.bin's first cluster past the heap", damage::past_heap, recover_no_data},
        {"the deleted folder names the root's cluster", damage::folder_is_root, recover_written},
        {"the root's chain loops to itself", damage::root_loops, recover_written},
        {"a.bin's size beyond the volume", damage::huge_size, recover_read_error},
        {"the image cut inside a.bin", damage::cut, recover_truncated},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        const exfat_image_s img = make_exfat_image(dir_.path(), "bad.img", 32, 4096, [&](const QString& m) {
            write_interleaved(m + "/a.bin", a, m + "/b.bin", 8192, 4096);
            QDir().mkpath(m + "/d");
            write_file(m + "/d/inner.bin", inner);
            QDir(m + "/d").removeRecursively();
        });
        delete_keeping_chain(img, "a.bin");
        const std::uint32_t first = first_cluster_of(img, "a.bin");
        switch (c.how) {
        case damage::cycle:
            set_fat_entry(img, fat_entry_of(img, first), first);
            break;
        case damage::past_heap:
            set_first_cluster(img, "a.bin", 0xFFFFFF00u);
            break;
        case damage::folder_is_root:
            set_first_cluster(img, "d", root_cluster_of(img));
            break;
        case damage::root_loops:
            set_fat_entry(img, root_cluster_of(img), root_cluster_of(img));
            break;
        case damage::huge_size:
            set_data_length(img, "a.bin", 1ull << 40);
            break;
        case damage::cut:
            ASSERT_TRUE(QFile::resize(img.path, qint64(cluster_offset_of(img, first) + 4096)));
            break;
        }
        std::vector<shown_s> list;
        exfat_recovery_c& engine = scan_image(img, list);
        const recovery_item_s* row = find_row(list, "/", "a.bin");
        ASSERT_NE(row, nullptr);
        // The folder's file is found unless its folder's cluster was the root's, or was cut off.
        EXPECT_EQ(find_row(list, "/d", "inner.bin") != nullptr,
                  c.how != damage::folder_is_root && c.how != damage::cut);
        recover_report_s report;
        std::int32_t result = 0;
        const QByteArray got = recover(engine, row->id, &result, &report);
        EXPECT_EQ(result, c.result) << report.reason.toStdString();
        if (result < 0) {
            EXPECT_FALSE(QFile::exists(dir_.filePath("out.bin")));
            EXPECT_FALSE(report.reason.isEmpty());
        } else {
            EXPECT_EQ(got.size(), a.size());
        }
        if (result == recover_written) {
            EXPECT_EQ(got, a);
        }
    }
}
