// The drive page: the drive list with its header row, the first drive chosen after start-up,
// sorting by a column of the header, Scan and Refresh through the main window, and the
// layout on resize.
#include <QAbstractItemModelTester>
#include <QFile>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>

#include "disk/drive_list.h"
#include "pages/drive_model.h"
#include "pages/drive_window.h"
#include "pages/page_look.h"
#include "pages/partition_window.h"
#include "settings/localisation.h"
#include "skin/shell_state.h"
#include "tests/window/page_checks.h"
#include "tests/window/window_fixture.h"

namespace {

class drive_page : public window_fixture {
public:
    // Two image drives, listed by the start-up's enumeration and handed to the page.
    void open_with_two_drives()
    {
        ASSERT_TRUE(dir.isValid());
        first = make_image("first.img", 64ll << 20);
        second = make_image("second.img", 3ll << 30);
        set_drive_images({first, second});
        enumerate_drives();
        startup_done = true;
        open_window();
        window->on_init_finished();
        window->show_page(2);
    }

    QString make_image(const char* name, qint64 bytes)
    {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_TRUE(f.resize(bytes));  // sparse: nothing is read
        return f.fileName();
    }

    QTemporaryDir dir;
    QString first, second;
};

}  // namespace

TEST_F(drive_page, first_drive_is_chosen_and_rows_are_painted)
{
    open_with_two_drives();
    drive_window_c* page = window->drives();
    const std::optional<drive_item_s> chosen = page->selected_drive();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->path, first);
    ASSERT_EQ(page->lv_drives->model()->rowCount(), 3);
    EXPECT_EQ(held_item<drive_item_s>(page->lv_drives->model()->index(2, 0).data(item_role))->path, second);
    // The painted path may be shortened in the middle; the whole path is the row's tool tip.
    EXPECT_EQ(page->lv_drives->model()->index(2, 0).data(Qt::ToolTipRole).toString(), second);
    EXPECT_FALSE(page->lv_drives->model()->index(0, 0).data(Qt::ToolTipRole).isValid()) << "header";

    const QImage rows = painted_rows(page->lv_drives);
    const int w = rows.width();
    struct case_s {
        const char* what;
        int x, y;
        QColor colour;
    } cases[] = {
        {"header ground", 5, 5, QColor(232, 246, 255)},
        {"header line at the half", share_of(w, 0.5), 5, QColor(211, 231, 255)},
        {"header line at 0.85", share_of(w, 0.85), 25, QColor(211, 231, 255)},
        {"chosen first drive", 5, 45, QColor(81, 149, 206)},
        {"second drive, an even row", 5, 75, QColor(241, 250, 255)},
    };
    for (const case_s& c : cases) {
        EXPECT_EQ(pixel(rows, c.x, c.y), c.colour) << c.what;
    }
    // Text is drawn in the path column of the drive rows.
    bool dark = false;
    for (int x = 60; x < 160 && !dark; ++x) {
        for (int y = 30 + 8; y < 30 + 24 && !dark; ++y) {
            dark = pixel(rows, x, y).lightness() < 80;
        }
    }
    EXPECT_TRUE(dark);
}

TEST_F(drive_page, scan_searches_the_chosen_drive_and_refresh_forgets_the_choice)
{
    open_with_two_drives();
    drive_window_c* page = window->drives();
    QTest::mouseClick(page->btn_scan, Qt::LeftButton);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(window->page(), static_cast<QWidget*>(window->partitions()));

    window->show_page(2);
    // Refresh takes the new list into the same model, as a reset.
    QAbstractItemModel* model = page->lv_drives->model();
    const QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QTest::mouseClick(page->btn_refresh, Qt::LeftButton);
    ASSERT_WAIT_FOR(!window->refreshing(), 30000);
    EXPECT_FALSE(page->selected_drive());
    EXPECT_EQ(page->lv_drives->model(), model);
    ASSERT_EQ(model->rowCount(), 3);
    QTest::mouseClick(page->btn_scan, Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, translate("main_warning1"));
    EXPECT_EQ(window->page(), static_cast<QWidget*>(page));

    // The header row chosen (by the keyboard: a click on it sorts) gives the blank item, which
    // the main window refuses too.
    boxes.clear();
    page->lv_drives->setFocus();
    QTest::keyClick(page->lv_drives, Qt::Key_Down);
    QTest::keyClick(page->lv_drives, Qt::Key_Home);
    ASSERT_TRUE(page->selected_drive());
    EXPECT_TRUE(page->selected_drive()->path.isEmpty());
    QTest::mouseClick(page->btn_scan, Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, translate("main_warning1"));
}

TEST_F(drive_page, header_sorts_and_scan_searches_the_drive_chosen_in_the_sorted_list)
{
    open_with_two_drives();
    drive_window_c* page = window->drives();
    QAbstractItemModel* shown = page->lv_drives->model();
    const QAbstractItemModelTester tester(shown, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QAbstractItemModelTester source_tester(qobject_cast<QSortFilterProxyModel*>(shown)->sourceModel(),
                                                 QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto paths = [&] {
        return shown_rows<drive_item_s>(
            page->lv_drives, [](const drive_item_s& d) { return d.path; }, 0);
    };
    // Where the size column's sort arrow is painted: 14 pixels left of the column's right end.
    const auto arrow = [&] {
        const QImage rows = painted_rows(page->lv_drives);
        return pixel(rows, share_of(rows.width(), 0.85) - 1 - 14 + 4, 15);
    };
    EXPECT_EQ(arrow(), QColor(232, 246, 255)) << "no sort yet: header ground";

    // The second drive chosen; the size column sorted twice: the larger second drive first.
    click_row(page->lv_drives, 2);
    ASSERT_EQ(page->selected_drive()->path, second);
    struct case_s {
        double share;  // where the header is pressed
        QStringList order;
    } cases[] = {
        {0.6, {QString(), first, second}},                                      // size, ascending
        {0.7, {QString(), second, first}},                                      // size again: descending
        {0.9, {QString(), first, second}},                                      // number, ascending
        {0.95, {QString(), second, first}}, {0.1, {QString(), first, second}},  // path, ascending
        {0.6, {QString(), first, second}},  // size: ascending again, its own order begun anew
        {0.6, {QString(), second, first}},
    };
    for (const case_s& c : cases) {
        press_header(page->lv_drives, c.share);
        EXPECT_EQ(paths(), c.order) << "pressed at " << c.share;
        // The choice stays with its drive, wherever the sort puts it; the header press does
        // not take it.
        EXPECT_EQ(page->selected_drive()->path, second);
        EXPECT_EQ(page->lv_drives->currentIndex().row(), c.order.indexOf(second));
    }
    EXPECT_LT(arrow().red(), 150) << "the sort arrow in the size column";
    // A drive keeps its number: the second drive, now shown first, is number 2.
    EXPECT_EQ(shown->index(1, 0).data(number_role).toInt(), 2);

    // The first drive, now the last row, chosen in the sorted list is the one searched.
    click_row(page->lv_drives, 2);
    ASSERT_EQ(page->selected_drive()->path, first);
    QTest::mouseClick(page->btn_scan, Qt::LeftButton);
    EXPECT_TRUE(boxes.empty());
    ASSERT_EQ(window->page(), static_cast<QWidget*>(window->partitions()));
    EXPECT_EQ(window->partitions()->search().drive()->path, first);

    // A new list keeps the sort: the larger drive stays first.
    window->show_page(2);
    page->set_drive_list(drive_list);
    EXPECT_EQ(paths(), (QStringList{QString(), second, first}));
    EXPECT_EQ(page->selected_drive()->path, first) << "set_drive_list makes the first drive current";
}

TEST_F(drive_page, layout_follows_the_page_size)
{
    open_with_two_drives();
    drive_window_c* page = window->drives();
    for (const QSize size : {QSize(800, 600), QSize(1180, 860)}) {
        window->resize(size);
        QApplication::processEvents();
        const int w = page->width(), h = page->height();
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(w).arg(h).toStdString());
        EXPECT_EQ(page->btn_back->geometry(), QRect(175, h - 54, 100, 30));
        EXPECT_EQ(page->btn_refresh->pos(), QPoint(w / 2 - 50, h - 54));
        EXPECT_EQ(page->btn_scan->pos(), QPoint(w - 275, h - 54));
        EXPECT_EQ(page->lv_drives->geometry(), QRect(25, 45, w - 50, h - 140));
    }
}
