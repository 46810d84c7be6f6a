// The partition page on image drives: the search through the drive page's Scan lists what
// vantrel-cli finds, Stop and Start, a new search replacing a running one, and the repair
// with its question and the box that tells what became of the drive.
#include <QJsonArray>
#include <QMenu>
#include <QJsonDocument>
#include <QJsonObject>
#include <QAbstractItemModelTester>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cstring>

#include "disk/device_registry.h"
#include "disk/drive_list.h"
#include "pages/drive_window.h"
#include "pages/item_list_model.h"
#include "pages/page_look.h"
#include "pages/partition_window.h"
#include "pages/volume_window.h"
#include "settings/localisation.h"
#include "skin/message_box.h"
#include "skin/shell_state.h"
#include "tests/support/images.h"
#include "tests/window/page_checks.h"
#include "tests/window/window_fixture.h"
#include "volumes/volume_enumeration.h"

using namespace test_images;

namespace {

QJsonObject cli_json(const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VANTREL_IMAGES_ONLY"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VANTREL_CLI), args);
    EXPECT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Writes a partition table with sfdisk from its script.
void sfdisk(const QString& image, const QByteArray& script)
{
    QProcess p;
    p.start(tool(QStringLiteral("sfdisk")), {"--no-reread", "--no-tell-kernel", "-q", image});
    p.write(script);
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

class partition_page : public window_fixture {
public:
    void SetUp() override
    {
        window_fixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        startup_done = true;
    }

    // The image becomes drive 1, as the start-up would list it, and the window is opened.
    void open_with_drive(const QString& image)
    {
        set_drive_images({image});
        enumerate_drives();
        enumerate_volumes();
        open_window();
        window->on_init_finished();
    }

    partition_window_c* page() const { return window->partitions(); }

    // Waits until the page has handled the end of its latest search.
    void wait_for_search_end()
    {
        const partition_repair_c& s = page()->search();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !page()->searching() && !s.isRunning() && s.ended_search() == s.started_search(); }, 60000));
        QTest::qWait(50);  // the last found partition
    }

    QList<partition_item_s> listed() const
    {
        QList<partition_item_s> rows;
        const QAbstractItemModel* m = page()->lv_volumes->model();
        for (int r = 1; r < m->rowCount(); ++r) {
            rows << *held_item<partition_item_s>(m->index(r, 0).data(item_role));
        }
        return rows;
    }

    // A FAT32 at 2048 and an NTFS after it on an image whose partition table is gone.
    QString wiped_table_image()
    {
        const QString image = dir.filePath(QStringLiteral("wiped.img"));
        make_sparse(image, 64 << 20);
        splice(image, 2048, make_fat32(dir.path(), QStringLiteral("a.fat"), 70000));
        splice(image, 80000, make_ntfs(dir.path(), QStringLiteral("b.ntfs"), 40960));
        return image;
    }

    QTemporaryDir dir;
};

}  // namespace

TEST_F(partition_page, search_lists_what_the_cli_finds_and_repair_rewrites_the_table)
{
    const QString image = wiped_table_image();
    open_with_drive(image);
    // Each partition is added to the list as a row of its own as it is found; the list is
    // begun again (a reset) only when a search starts.
    QAbstractItemModel* model = page()->lv_volumes->model();
    const QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    window->show_page(2);
    QTest::mouseClick(window->drives()->btn_scan, Qt::LeftButton);
    ASSERT_EQ(window->page(), static_cast<QWidget*>(page()));
    EXPECT_EQ(page()->search().drive()->path, image);  // row 1, the first drive
    wait_for_search_end();
    EXPECT_EQ(page()->lv_volumes->model(), model);
    ASSERT_EQ(inserted.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(inserted[i][1].toInt(), i + 1);
        EXPECT_EQ(inserted[i][2].toInt(), i + 1);
    }
    EXPECT_EQ(reset.size(), 0);

    const QJsonArray expected = cli_json({"search", "--json", image})["partitions"].toArray();
    ASSERT_EQ(expected.size(), 2);
    const QList<partition_item_s> rows = listed();
    ASSERT_EQ(rows.size(), expected.size());
    for (int i = 0; i < rows.size(); ++i) {
        const QJsonObject e = expected[i].toObject();
        EXPECT_EQ(rows[i].file_system, e["file_system"].toString()) << i;
        EXPECT_EQ(rows[i].start_sector, std::uint64_t(e["start_sector"].toInteger())) << i;
        EXPECT_EQ(rows[i].end_sector, std::uint64_t(e["end_sector"].toInteger())) << i;
    }
    EXPECT_LT(rows[0].start_sector, rows[1].start_sector);
    EXPECT_EQ(page()->progress().value, 1.0);
    EXPECT_EQ(page()->btn_stop->text(), translate("btn_start"));

    // The bar is filled to its right end, the line above it says how the search ended, and
    // the header row names the columns.
    const QImage shown = page()->grab().toImage();
    EXPECT_NE(pixel(shown, 566, 58), QColor(226, 240, 253));
    bool status_line = false;
    for (int x = 120; x < 420 && !status_line; ++x) {
        for (int y = 28; y < 42 && !status_line; ++y) {
            status_line = pixel(shown, x, y).lightness() < 80;
        }
    }
    EXPECT_TRUE(status_line);
    EXPECT_EQ(pixel(painted_rows(page()->lv_volumes), 5, 5), QColor(232, 246, 255));

    // No answers No: nothing is written.
    const QByteArray before = file_md5(image);
    answer = QMessageBox::No;
    QTest::mouseClick(page()->btn_repair, Qt::LeftButton);
    ASSERT_WAIT_FOR(!page()->repairing(), 30000);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, translate("partition_query"));
    EXPECT_EQ(file_md5(image), before);
    // The question shows the table that would be written: the empty old table, then both
    // found partitions with their sectors, and that the empty boot code area gets ours.
    const QString table = boxes[0].details;
    EXPECT_TRUE(table.startsWith(QStringLiteral("<pre>"))) << table.toStdString();
    for (const QString& part : {translate("partition_plan_after"), translate("partition_plan_empty"),
                                QStringLiteral("2048-%1").arg(rows[0].end_sector),
                                QStringLiteral("%1-%2").arg(rows[1].start_sector).arg(rows[1].end_sector),
                                translate("partition_fate_found"), translate("partition_boot_written")}) {
        EXPECT_FALSE(part.isEmpty());
        EXPECT_TRUE(table.contains(part)) << part.toStdString() << " not in " << table.toStdString();
    }

    boxes.clear();
    answer = QMessageBox::Yes;
    QTest::mouseClick(page()->btn_repair, Qt::LeftButton);
    ASSERT_WAIT_FOR(!page()->repairing(), 30000);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, translate("partition_query"));
    EXPECT_EQ(boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(boxes[1].text, translate("partition_finished"));
    EXPECT_EQ(boxes[1].parent, page()->window());

    // The image now has a table with both partitions, and Refresh lists them as volumes.
    QStringList systems;
    for (const QJsonValue v : cli_json({"volumes", "--json", image})["volumes"].toArray()) {
        systems << v.toObject()["file_system"].toString();
    }
    EXPECT_EQ(systems, (QStringList{"FAT32", "NTFS"}));
    window->show_page(1);
    QTest::mouseClick(window->volumes()->btn_refresh, Qt::LeftButton);
    ASSERT_WAIT_FOR(!window->refreshing(), 30000);
    QStringList rows_after;
    const QAbstractItemModel* m = window->volumes()->lv_volumes->model();
    for (int r = 1; r < m->rowCount(); ++r) {
        rows_after << held_item<volume_item_s>(m->index(r, 0).data(item_role))->volume_path;
    }
    EXPECT_EQ(rows_after, (QStringList{image + "@p1", image + "@p2"}));
}

TEST_F(partition_page, header_sorts_the_found_partitions_and_the_choice_and_numbers_follow_them)
{
    open_with_drive(wiped_table_image());
    QAbstractItemModel* shown = page()->lv_volumes->model();
    const QAbstractItemModelTester tester(shown, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Sorted by file system, descending, before the search: each partition found takes its
    // place in that order as it is added.
    window->show_page(3);
    press_header(page()->lv_volumes, 0.3);
    press_header(page()->lv_volumes, 0.3);
    page()->start_search(drive_list.at(1));
    wait_for_search_end();
    const auto systems = [&] {
        return shown_rows<partition_item_s>(page()->lv_volumes,
                                            [](const partition_item_s& p) { return p.file_system; });
    };
    ASSERT_EQ(systems(), (QStringList{"NTFS", "FAT32"}));
    // Each keeps the number it was found under (the FAT32 first, number 0).
    EXPECT_EQ(shown->index(1, 0).data(number_role).toInt() - 1, 1);
    EXPECT_EQ(shown->index(2, 0).data(number_role).toInt() - 1, 0);

    // The FAT32 row chosen; sorted by first sector, it moves up and stays chosen.
    click_row(page()->lv_volumes, 2);
    struct case_s {
        double share;
        QStringList order;
    } cases[] = {
        {0.5, {"FAT32", "NTFS"}},  // first sector, ascending
        {0.5, {"NTFS", "FAT32"}},  // descending
        {0.1, {"FAT32", "NTFS"}},  // number, ascending
        {0.9, {"NTFS", "FAT32"}},  // size, ascending: the NTFS is the smaller
    };
    for (const case_s& c : cases) {
        press_header(page()->lv_volumes, c.share);
        EXPECT_EQ(systems(), c.order) << "pressed at " << c.share;
        const QModelIndex current = page()->lv_volumes->currentIndex();
        EXPECT_EQ(current.row(), c.order.indexOf(QStringLiteral("FAT32")) + 1);
        EXPECT_EQ(held_item<partition_item_s>(current.data(item_role))->start_sector, 2048u);
    }
}

TEST_F(partition_page, repair_that_cannot_be_written_says_why_and_changes_nothing)
{
    struct case_s {
        const char* name;
        QByteArray table;  // an sfdisk script, or none
        bool with_ntfs;
        const char* box;
        // ext4 file systems one after the other from sector 2048, the last two touching
        int ext4s = 0;
    } cases[] = {
        {"nothing found", {}, false, "partition_none_warning"},
        {"no room for a logical partition's boot record", {}, false, "partition_no_ebr_warning", 5},
    };
    const QString ntfs = make_ntfs(dir.path(), QStringLiteral("n.ntfs"), 40960);
    const QString ext4 = make_ext(dir.path(), QStringLiteral("e.ext4"), 8192);
    QStringList images;
    for (const case_s& c : cases) {
        const QString image = dir.filePath(QString::fromLatin1(c.name).replace(' ', '_') + ".img");
        make_sparse(image, 64 << 20);
        if (!c.table.isEmpty()) {
            sfdisk(image, c.table);
        }
        if (c.with_ntfs) {
            splice(image, 2048, ntfs);
        }
        for (int n = 0; n < c.ext4s; ++n) {
            splice(image, 2048 + 10240 * std::min(n, c.ext4s - 2) + 8192 * (n == c.ext4s - 1), ext4);
        }
        images << image;
    }
    open_with_drive(images[0]);
    answer = QMessageBox::Yes;
    for (int i = 0; i < images.size(); ++i) {
        const case_s& c = cases[i];
        SCOPED_TRACE(c.name);
        const QByteArray before = file_md5(images[i]);
        page()->start_search(*make_drive_item(images[i]));
        wait_for_search_end();
        EXPECT_EQ(listed().size(), c.with_ntfs ? 1 : c.ext4s);
        boxes.clear();
        QTest::mouseClick(page()->btn_repair, Qt::LeftButton);
        ASSERT_WAIT_FOR(!page()->repairing(), 30000);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, translate(c.box));
        EXPECT_FALSE(boxes[0].text.isEmpty());
        EXPECT_EQ(file_md5(images[i]), before);
    }
    EXPECT_TRUE(QDir().entryList({"table-backup-*"}).isEmpty());
}

TEST_F(partition_page, a_gpt_disk_is_rewritten_after_a_question_that_lists_every_entry)
{
    // An entry for a Linux partition that the search cannot recognise, and an NTFS volume
    // without an entry.
    const QString image = dir.filePath(QStringLiteral("gpt.img"));
    make_sparse(image, 64 << 20);
    sfdisk(image, "label: gpt\nstart=2048, size=40960, type=linux\n");
    splice(image, 43008, make_ntfs(dir.path(), QStringLiteral("n.ntfs"), 40960));
    open_with_drive(image);
    page()->start_search(*make_drive_item(image));
    wait_for_search_end();
    ASSERT_EQ(listed().size(), 1);

    answer = QMessageBox::Yes;
    QTest::mouseClick(page()->btn_repair, Qt::LeftButton);
    ASSERT_WAIT_FOR(!page()->repairing(), 30000);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, translate("partition_query_gpt"));
    for (const QString& part :
         {QStringLiteral("2048-43007"), QStringLiteral("Linux filesystem"), translate("partition_fate_kept"),
          QStringLiteral("43008-83967"), QStringLiteral("NTFS"), translate("partition_fate_found"),
          translate("partition_sectors_written").arg(QStringLiteral("0, 1-33, 131039-131071"))}) {
        EXPECT_TRUE(boxes[0].details.contains(part))
            << part.toStdString() << " not in " << boxes[0].details.toStdString();
    }
    EXPECT_EQ(boxes[1].text, translate("partition_finished"));

    QProcess verify;
    verify.start(tool(QStringLiteral("sgdisk")), {"-v", image});
    ASSERT_TRUE(verify.waitForFinished(60000));
    EXPECT_TRUE(verify.readAllStandardOutput().contains("No problems found"));
    QStringList systems;
    for (const QJsonValue v : cli_json({"volumes", "--json", image})["volumes"].toArray()) {
        systems << v.toObject()["file_system"].toString();
    }
    EXPECT_EQ(systems, (QStringList{QString(), "NTFS"}));
}

TEST_F(partition_page, the_repair_question_lists_logical_partitions_and_linux_entries_in_the_windows_language)
{
    // The window speaks German: the button after the search, the question and the words of
    // its table are German ones, and the rows name every partition that will be written.
    // Its backups go to a folder of its own, and English comes back at its end.
    struct restored_s {
        QString folder = QDir::currentPath();
        ~restored_s()
        {
            QDir::setCurrent(folder);
            load_language(QStringLiteral("English"), true);
        }
    } restored;
    QDir::setCurrent(dir.path());
    ASSERT_EQ(load_language(QStringLiteral("Deutsch"), true), 0);
    ASSERT_EQ(translate("btn_start"), QStringLiteral("Starten"));
    struct case_s {
        const char* name;
        QByteArray table;  // an sfdisk script, or nothing for a disk without a table
        const char* query;
        QStringList listed;
    };
    const case_s cases[] = {
        // Five partitions and no table: three primary ones, then two logical ones (5 and 6)
        // behind their boot records in the extended partition.
        {"five partitions without a table",
         {},
         "partition_query",
         {QStringLiteral("2048-10239  83 ext4"), QStringLiteral("2  12288-20479 07 NTFS"),
          QStringLiteral("3  22528-30719 82 swap"), QStringLiteral("5  32768-40959 83 ext4"),
          QStringLiteral("6  43008-51199 07 NTFS"), translate("partition_ebr_written").arg(5).arg(30720),
          translate("partition_ebr_written").arg(6).arg(40960), translate("partition_fate_found")}},
        // A GPT whose one entry is the first ext4: it keeps its slot, the others take slots 2-5.
        {"a GPT of Linux partitions",
         "label: gpt\nstart=2048, size=8192, type=linux\n",
         "partition_query_gpt",
         {QStringLiteral("1  2048-10239  -- ext4"), QStringLiteral("2  12288-20479 -- NTFS"),
          QStringLiteral("3  22528-30719 -- swap"), QStringLiteral("4  32768-40959 -- ext4"),
          QStringLiteral("5  43008-51199 -- NTFS"), translate("partition_fate_replaced"),
          translate("partition_line_old_note").arg(1).arg(translate("partition_note_replaced_by").arg("ext4")),
          translate("partition_sectors_written").arg(QStringLiteral("0, 1-33, 131039-131071"))}},
    };
    const QString ext = make_ext(dir.path(), QStringLiteral("e.ext4"), 8192);
    const QString ntfs = make_ntfs(dir.path(), QStringLiteral("n.ntfs"), 8192);
    const QString swap = make_volume(dir.path(), QStringLiteral("s.swap"), 8192, QStringLiteral("mkswap"), {"-q"});
    open_with_drive(wiped_table_image());
    window->show_page(3);
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        const QString image = dir.filePath(QStringLiteral("disk.img"));
        make_sparse(image, 64 << 20);
        if (!c.table.isEmpty()) {
            sfdisk(image, c.table);
        }
        int k = 0;
        for (const QString& v : {ext, ntfs, swap, ext, ntfs}) {
            splice(image, 2048 + 10240 * std::uint64_t(k++), v);
        }
        page()->start_search(*make_drive_item(image));
        wait_for_search_end();
        ASSERT_EQ(listed().size(), 5);
        EXPECT_EQ(page()->btn_stop->text(), QStringLiteral("Starten"));

        boxes.clear();
        answer = QMessageBox::Yes;
        QTest::mouseClick(page()->btn_repair, Qt::LeftButton);
        ASSERT_WAIT_FOR(!page()->repairing(), 30000);
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0].text, translate(c.query));
        for (const QString& part : c.listed + QStringList{translate("partition_plan_after")}) {
            EXPECT_TRUE(boxes[0].details.contains(part))
                << part.toStdString() << " not in " << boxes[0].details.toStdString();
        }
        // No line of it is left in English.
        for (const char* english : {"old entry", "partition at sectors", "replaced by", "sectors written"}) {
            EXPECT_FALSE(boxes[0].details.contains(QLatin1String(english))) << english;
        }
        EXPECT_EQ(boxes[1].text, translate("partition_finished"));
    }
}

TEST_F(partition_page, each_row_shows_its_partition_as_the_search_ended)
{
    // A LUKS volume records no size: it ends where the NTFS after it starts, which the search
    // learns only when it reaches the NTFS, after the LUKS row was shown.
    const QString image = dir.filePath(QStringLiteral("luks.img"));
    make_sparse(image, 64 << 20);
    splice(image, 2048, make_luks(dir.path(), QStringLiteral("l.luks"), 65536));
    splice(image, 69632, make_ntfs(dir.path(), QStringLiteral("n.ntfs"), 8192));
    open_with_drive(image);
    window->show_page(3);
    page()->start_search(*make_drive_item(image));
    wait_for_search_end();
    EXPECT_EQ(listed(), page()->search().found_partitions());
    ASSERT_EQ(listed().size(), 2);
    EXPECT_EQ(listed()[0].file_system, QStringLiteral("LUKS"));
    EXPECT_EQ(listed()[0].end_sector, 69631u);
}

TEST_F(partition_page, the_settings_menu_restores_a_backup_after_its_question)
{
    const QString image = wiped_table_image();
    const QByteArray original = file_md5(image);
    partition_repair_c repair;
    repair.set_drive(*make_drive_item(image));
    repair.set_backup_folder(dir.path());
    repair.start_search();
    repair.wait();
    ASSERT_EQ(repair.write_partition_table(), 0) << repair.last_error().toStdString();
    const QByteArray repaired = file_md5(image);
    QFile backup(repair.last_backup_path());
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    const QString truncated = dir.filePath(QStringLiteral("truncated.bin"));
    write_at(truncated, 0, backup.readAll().chopped(8));

    open_with_drive(image);
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());  // where the restore saves what it replaces
    QAction* restore = nullptr;
    for (QAction* a : window->menu()->actions()) {
        if (a->text() == translate("menu_restore")) {
            restore = a;
        }
    }
    ASSERT_NE(restore, nullptr);
    QString chosen;
    set_file_dialog_hook([&](const file_dialog_request_s& r) {
        EXPECT_EQ(r.kind, file_dialog_kind::open_file);
        return chosen;
    });
    struct case_s {
        const char* name;
        QString file;
        QMessageBox::StandardButton answer;
        QStringList texts;  // the boxes shown, in order
        QByteArray md5;     // the image afterwards
    } cases[] = {
        {"truncated backup", truncated, QMessageBox::Yes, {translate("restore_failed")}, repaired},
        {"question answered No",
         repair.last_backup_path(),
         QMessageBox::No,
         {translate("restore_query").arg(image)},
         repaired},
        {"question answered Yes",
         repair.last_backup_path(),
         QMessageBox::Yes,
         {translate("restore_query").arg(image), translate("restore_finished")},
         original},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        chosen = c.file;
        answer = c.answer;
        boxes.clear();
        restore->trigger();
        QStringList texts;
        for (const shown_box_s& b : boxes) {
            texts << b.text;
        }
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(file_md5(image), c.md5);
        if (!boxes.empty()) {
            const QString expected_detail =
                c.file == truncated ? QStringLiteral("truncated") : QStringLiteral("sectors 0-0");
            EXPECT_TRUE(boxes[0].details.contains(expected_detail)) << boxes[0].details.toStdString();
        }
    }
    QDir::setCurrent(previous);
}

namespace {

// A memory disk whose reads after the first wait while the search runs, so a search of it
// lasts until it is stopped.
class holding_device : public memory_device {
public:
    holding_device(std::shared_ptr<std::vector<std::uint8_t>> b, const partition_repair_c* s)
        : memory_device(std::move(b), false), search(s)
    {
    }
    std::int64_t read_at(std::uint64_t off, void* buf, std::size_t n) override
    {
        while (off > 0 && search->searching()) {
            QThread::msleep(1);
        }
        return memory_device::read_at(off, buf, n);
    }

private:
    const partition_repair_c* search;
};

drive_item_s memory_drive(const QString& name, std::uint64_t bytes)
{
    drive_item_s d;
    d.path = name;
    d.size = bytes;
    d.geometry = disk_geometry_s{static_cast<std::int64_t>(bytes / (255 * 63 * 512)), 0, 255, 63, 512};
    return d;
}

}  // namespace

TEST_F(partition_page, stop_keeps_the_rows_and_a_second_click_searches_again)
{
    open_with_drive(wiped_table_image());
    auto held = std::make_shared<std::vector<std::uint8_t>>(20000 * 512);
    std::memcpy(held->data() + 63 * 512, ntfs_boot_sector(100).constData(), 512);
    register_device("mem:held",
                    [&](device_access) { return std::make_unique<holding_device>(held, &page()->search()); });
    auto other = std::make_shared<std::vector<std::uint8_t>>(20000 * 512);
    std::memcpy(other->data() + 5000 * 512, ntfs_boot_sector(200).constData(), 512);
    register_memory_device("mem:other", other);
    const partition_repair_c& s = page()->search();
    const auto wait_for_rows = [&](int n) { return QTest::qWaitFor([&] { return listed().size() == n; }, 10000); };

    window->show_page(3);
    page()->start_search(memory_drive("mem:held", held->size()));
    ASSERT_TRUE(wait_for_rows(1));
    EXPECT_TRUE(s.searching());
    EXPECT_EQ(page()->btn_stop->text(), translate("btn_stop"));
    // Repair while searching does nothing, not even a box.
    QTest::mouseClick(page()->btn_repair, Qt::LeftButton);
    EXPECT_TRUE(boxes.empty());

    QTest::mouseClick(page()->btn_stop, Qt::LeftButton);
    wait_for_search_end();
    EXPECT_EQ(listed(), QList<partition_item_s>({{"NTFS", 7, 63, 163}}));
    EXPECT_EQ(page()->btn_stop->text(), translate("btn_start"));
    EXPECT_LT(page()->progress().value, 1.0);

    // Start again: the list is emptied and the same drive searched from sector 0.
    QTest::mouseClick(page()->btn_stop, Qt::LeftButton);
    EXPECT_EQ(page()->btn_stop->text(), translate("btn_stop"));
    EXPECT_TRUE(s.searching());
    ASSERT_TRUE(wait_for_rows(1));
    EXPECT_EQ(listed(), QList<partition_item_s>({{"NTFS", 7, 63, 163}}));

    // A search of another drive while this one runs replaces it: its rows only, its drive
    // for the repair, and the earlier search's end does not turn the button to Start early.
    page()->start_search(memory_drive("mem:other", other->size()));
    wait_for_search_end();
    EXPECT_EQ(listed(), QList<partition_item_s>({{"NTFS", 7, 5000, 5200}}));
    EXPECT_EQ(s.drive()->path, QStringLiteral("mem:other"));
    EXPECT_EQ(page()->btn_stop->text(), translate("btn_start"));

    // Back during a search stops it and leads to the volume page.
    page()->start_search(memory_drive("mem:held", held->size()));
    ASSERT_TRUE(wait_for_rows(1));
    QTest::mouseClick(page()->btn_back, Qt::LeftButton);
    EXPECT_FALSE(s.searching());
    EXPECT_EQ(window->page(), static_cast<QWidget*>(window->volumes()));
    wait_for_search_end();
    unregister_device("mem:held");
    unregister_device("mem:other");
}
