// The window on a slow disk: a FUSE image whose every read (and every look-up of a name in
// its folder) takes 2 s. While the window scans, refreshes its lists, plans a repair, starts
// a search again, goes back from a scan, loads and saves results and closes during a
// recovery, an event posted to the user-interface thread is handled within 1 s: no click
// waits for the disk. The bound lies far from both the 2 s read and ordinary timing.
//
// Each case is disabled while the window still waits for the disk there: every one of them
// freezes the window for 2 s or more today.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "app/home_window.h"
#include "disk/drive_list.h"
#include "pages/drive_window.h"
#include "pages/partition_window.h"
#include "pages/volume_window.h"
#include "results/recovery_window.h"
#include "settings/localisation.h"
#include "skin/message_box.h"
#include "skin/shell_state.h"
#include "tests/support/failing_mount.h"
#include "tests/support/fat_images.h"
#include "tests/window/page_checks.h"
#include "tests/window/window_fixture.h"
#include "volumes/volume_enumeration.h"

using namespace test_images;
using namespace std::chrono;

namespace {

constexpr unsigned read_ms = 2000;
constexpr qint64 bound_ms = 1000;

// Posts an event to the user-interface thread every 50 ms from a thread of its own and keeps
// the longest time one waited before it was handled (counting those still waiting).
class gui_probe_c {
public:
    gui_probe_c()
        : state_(std::make_shared<state_s>()), thread_([s = state_] {
              std::unique_lock lock(s->mutex);
              while (!s->done) {
                  s->posted.push_back(steady_clock::now());
                  // Events posted to one receiver are handled in the order posted.
                  QMetaObject::invokeMethod(
                      qApp,
                      [s] {
                          std::lock_guard l(s->mutex);
                          s->longest = std::max(s->longest, steady_clock::now() - s->posted.front());
                          s->posted.pop_front();
                      },
                      Qt::QueuedConnection);
                  s->wake.wait_for(lock, milliseconds(50));
              }
          })
    {
    }
    ~gui_probe_c()
    {
        {
            std::lock_guard lock(state_->mutex);
            state_->done = true;
        }
        state_->wake.notify_all();
        thread_.join();
    }

    qint64 longest_ms() const
    {
        std::lock_guard lock(state_->mutex);
        auto longest = state_->longest;
        if (!state_->posted.empty())
            longest = std::max(longest, steady_clock::now() - state_->posted.front());
        return duration_cast<milliseconds>(longest).count();
    }

private:
    struct state_s {
        std::mutex mutex;
        std::condition_variable wake;
        bool done = false;
        std::deque<steady_clock::time_point> posted;  // not yet handled, oldest first
        steady_clock::duration longest{};
    };
    std::shared_ptr<state_s> state_;
    std::thread thread_;
};

class slow_disk : public window_fixture {
public:
    void SetUp() override
    {
        qputenv("VANTREL_IMAGES_ONLY", "1");
        window_fixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        // A FAT16 volume as a whole image with three deleted files in its root, a picture
        // among them for the deep scan to find.
        img = make_fat_image(dir.path(), "fat.img", 16, false, 16384);
        QStringList files;
        for (int i = 0; i < 2; ++i)
            files << make_file(dir.path(), QStringLiteral("file%1.bin").arg(i), 3000 + i, i + 1);
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        files << dir.filePath("file2.bin");
        ASSERT_TRUE(picture.save(files.last(), "PNG"));
        mtools("mcopy", img, QStringList{"-m"} + files + QStringList{"::/"});
        for (int i = 0; i < 3; ++i)
            mtools("mdel", img, {QStringLiteral("::/file%1.bin").arg(i)});
        mount = std::make_unique<failing_mount_c>(img.path, std::vector<byte_range_s>{},
                                                  failing_mount_options_s{read_ms, true, {}});
        if (!mount->error().isEmpty())
            GTEST_SKIP() << mount->error().toStdString();
        set_drive_images({mount->file()});
        enumerate_drives();
        enumerate_volumes();
        startup_done = true;
        open_window();
        window->on_init_finished();
    }

    void TearDown() override
    {
        if (mount)
            mount->set_slow(false);
        window_fixture::TearDown();
        set_drive_images({});
        qunsetenv("VANTREL_IMAGES_ONLY");
    }

    // Does what the user does while the disk is slow and keeps handling events for long
    // enough that a wait for a read would show: true when none waited a second.
    void expect_responsive(const std::function<void()>& action, int watch_ms = 3000)
    {
        mount->set_slow(true);
        gui_probe_c probe;
        action();
        QTest::qWait(watch_ms);
        const qint64 longest = probe.longest_ms();
        EXPECT_LT(longest, bound_ms) << "the window did not handle events for " << longest << " ms";
        mount->set_slow(false);
    }

    // Chooses the image's volume on the volume page and clicks Scan.
    void click_scan()
    {
        window->show_page(1);
        volume_window_c* volumes = window->volumes();
        volumes->lv_volumes->setCurrentIndex(volumes->lv_volumes->model()->index(1, 0));
        QTest::mouseClick(volumes->btn_scan, Qt::LeftButton);
    }

    void scan_to_end()
    {
        click_scan();
        ASSERT_EQ(window->page(), static_cast<QWidget*>(window->recovery()));
        ASSERT_WAIT_FOR(!scan_busy, 120000);
    }

    QTemporaryDir dir;
    fat_image_s img;
    std::unique_ptr<failing_mount_c> mount;
};

TEST_F(slow_disk, starting_a_scan_and_going_back_from_it_wait_for_no_read)
{
    expect_responsive([&] { click_scan(); });
    EXPECT_EQ(window->page(), static_cast<QWidget*>(window->recovery()));
    EXPECT_TRUE(scan_busy);

    // Back asks whether to leave the running scan (Yes) and leaves while it reads.
    answer = QMessageBox::Yes;
    mount->set_slow(true);
    QTest::qWait(300);
    expect_responsive([&] { QTest::mouseClick(window->recovery()->btn_back, Qt::LeftButton); });
    EXPECT_EQ(window->page(), static_cast<QWidget*>(window->volumes()));
    ASSERT_WAIT_FOR(!scan_busy, 60000);
}

TEST_F(slow_disk, refresh_lists_drives_and_volumes_without_waiting)
{
    for (QPushButton* refresh : {window->volumes()->btn_refresh, window->drives()->btn_refresh}) {
        SCOPED_TRACE(refresh->parentWidget()->objectName().toStdString());
        expect_responsive([&] { QTest::mouseClick(refresh, Qt::LeftButton); });
        // The lists come back whole once the disk has answered.
        ASSERT_WAIT_FOR(window->volumes()->lv_volumes->model()->rowCount() == 2 &&
                            window->drives()->lv_drives->model()->rowCount() == 2,
                        30000);
    }
}

TEST_F(slow_disk, repair_and_a_search_started_again_wait_for_no_read)
{
    window->drives()->lv_drives->setCurrentIndex(window->drives()->lv_drives->model()->index(1, 0));
    QTest::mouseClick(window->drives()->btn_scan, Qt::LeftButton);
    partition_window_c* page = window->partitions();
    ASSERT_EQ(window->page(), static_cast<QWidget*>(page));
    ASSERT_WAIT_FOR(page->btn_stop->text() != translate("btn_stop"), 60000);

    // Repair plans on the slow disk; the question is answered No, so nothing is written.
    answer = QMessageBox::No;
    expect_responsive([&] { QTest::mouseClick(page->btn_repair, Qt::LeftButton); });
    ASSERT_WAIT_FOR(!boxes.empty(), 30000);

    // Stop during a slow read, then Start at once.
    QTest::mouseClick(page->btn_stop, Qt::LeftButton);
    mount->set_slow(true);
    QTest::qWait(300);
    QTest::mouseClick(page->btn_stop, Qt::LeftButton);
    expect_responsive([&] { QTest::mouseClick(page->btn_stop, Qt::LeftButton); });
    window->on_click_partition_back();
}

TEST_F(slow_disk, saving_and_loading_results_wait_for_no_disk)
{
    window->scan_mode = 1;  // the deep scan, whose results are saved
    scan_to_end();
    window->scan_mode = 0;
    recovery_window_c* page = window->recovery();
    ASSERT_TRUE(page->btn_filter->isVisible());
    const QString saved = dir.path() + "/result.sav";
    set_file_dialog_hook([&](const file_dialog_request_s&) { return saved; });
    QTest::mouseClick(page->btn_filter, Qt::LeftButton);
    // The file has its name before the save ends (it is read back after): Save cannot be
    // pressed while one still runs, so the next one waits for its end.
    ASSERT_WAIT_FOR(QFileInfo::exists(saved) && !page->filing(), 30000);

    // Saved into the slow mount's folder, which is read-only: a box says why, after the disk
    // has answered.
    boxes.clear();
    set_file_dialog_hook([&](const file_dialog_request_s&) { return mount->mount_point() + "/again.sav"; });
    expect_responsive([&] {
        QTest::mouseClick(page->btn_filter, Qt::LeftButton);
        // Until the save has ended, Save cannot be pressed again, and the status line says why.
        EXPECT_FALSE(page->btn_filter->isEnabled());
        EXPECT_EQ(page->status_text(), translate("recovery_saving").arg(mount->mount_point() + "/again.sav"));
    });
    ASSERT_WAIT_FOR(!boxes.empty(), 30000);
    EXPECT_TRUE(page->btn_filter->isEnabled());
    EXPECT_TRUE(boxes[0].text.startsWith(translate("recovery_save_warning").arg(mount->mount_point() + "/again.sav")))
        << boxes[0].text.toStdString();

    // Loaded from a slow disk through the home page's Resume.
    failing_mount_c slow_file(saved, {}, {read_ms, true, QStringLiteral("served.sav")});
    ASSERT_TRUE(slow_file.error().isEmpty()) << slow_file.error().toStdString();
    window->show_page(0);
    boxes.clear();
    set_file_dialog_hook([&](const file_dialog_request_s&) { return slow_file.file(); });
    slow_file.set_slow(true);
    expect_responsive([&] { QTest::mouseClick(window->home()->btn_resume, Qt::LeftButton); });
    slow_file.set_slow(false);
    ASSERT_WAIT_FOR(window->page() == static_cast<QWidget*>(page) && page->found_files() > 0, 30000);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(slow_disk, closing_during_a_recovery_ends_after_the_file_being_written)
{
    scan_to_end();
    recovery_window_c* page = window->recovery();
    page->on_tree_clicked(page->tv_dirtree->model()->index(0, 0));
    ASSERT_EQ(page->rows.size(), 3);
    page->on_check_all(true);
    const QString out = dir.path() + "/out";
    set_file_dialog_hook([&](const file_dialog_request_s&) { return out; });
    mount->set_slow(true);
    QTest::mouseClick(page->btn_recovery, Qt::LeftButton);
    // Closed while the first file is being written: its hidden file is there.
    ASSERT_WAIT_FOR(QDir(out).entryList(QDir::Files | QDir::Hidden).size() == 1, 30000);
    expect_responsive([&] { window->close(); });
    ASSERT_WAIT_FOR(!page->writer_running(), 60000);
    // The file being written when the window closed is whole; no other was begun.
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 1) << out.toStdString();
}

}  // namespace
