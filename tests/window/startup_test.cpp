// Start-up: one instance at a time, and the worker that readies the drives and volumes.
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "app/init_thread.h"
#include "app/startup.h"
#include "disk/drive_list.h"
#include "skin/shell_state.h"
#include "tests/support/images.h"
#include "pages/drive_window.h"
#include "volumes/volume_enumeration.h"
#include "tests/window/window_fixture.h"

namespace {

// Starts the program with no arguments and is true only if it started, has not finished after 2 s
// and is still running; an instance that exits at once counts as not running.
bool runs_on(QProcess& program)
{
    program.start(QStringLiteral(VANTREL_PROGRAM), {});
    return program.waitForStarted() && !program.waitForFinished(2000) && program.state() == QProcess::Running;
}

void end(QProcess& program)
{
    // Asks the program to end, waits up to 5 s, then kills it and waits without a limit, so no
    // instance stays behind holding the lock.
    program.terminate();
    if (!program.waitForFinished(5000)) {
        program.kill();
        program.waitForFinished();
    }
}

}  // namespace

TEST(startup, second_instance_exits_with_minus_one)
{
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "another instance holds the lock" : "no other instance");
        // The lock is released when `other` goes out of scope at the end of each pass, so the
        // second pass finds it free.
        QLockFile other(instance_lock_path());
        if (held) {
            ASSERT_TRUE(take_instance_lock(other));
            QProcess program;
            program.start(QStringLiteral(VANTREL_PROGRAM), {});
            ASSERT_TRUE(program.waitForFinished(10000));
            EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(program.exitCode(), 255);  // -1 as an exit status
        } else {
            // The only instance comes up and keeps running until it is closed.
            QProcess program;
            EXPECT_TRUE(runs_on(program));
            end(program);
        }
    }
}

TEST(startup, lock_of_a_killed_instance_is_taken_over)
{
    QProcess killed;
    ASSERT_TRUE(runs_on(killed));
    // A killed instance cannot remove its lock file, which the check below relies on; the next
    // instance must take over that stale lock rather than exit.
    killed.kill();
    killed.waitForFinished();
    ASSERT_TRUE(QFile::exists(instance_lock_path()));

    QProcess next;
    EXPECT_TRUE(runs_on(next));
    end(next);
}

TEST(startup, images_that_cannot_be_opened_are_left_out)
{
    QTemporaryDir dir;
    const QString image = test_images::make_fat32(dir.path(), QStringLiteral("disk.img"), 70000);
    // The missing file and the folder are dropped; only the image that opens is kept.
    prepare_application({dir.filePath("missing.img"), dir.path(), image});
    EXPECT_EQ(drive_images(), QStringList{image});
}

using startup_window = window_fixture;

TEST_F(startup_window, startup_worker_lists_the_image_and_opens_the_moves)
{
    QTemporaryDir dir;
    const QString image = test_images::make_fat32(dir.path(), QStringLiteral("disk.img"), 70000);
    set_drive_images({image});
    open_window();

    init_c init;
    // Connected before `start` so the signal cannot be missed; the spy waits for the signal and
    // `wait` then makes sure the thread has ended before the shared lists are read.
    QObject::connect(&init, &init_c::init_finished, window.get(), &main_window_c::on_init_finished);
    QSignalSpy finished(&init, &init_c::init_finished);
    init.start();
    ASSERT_TRUE(finished.wait(30000));
    init.wait();
    EXPECT_TRUE(startup_done);
    ASSERT_EQ(drive_list.size(), 2);  // the header item, then the image
    EXPECT_EQ(drive_list[1].path, image);
    bool listed = false;
    for (const volume_item_s& v : volume_item_list) {
        listed = listed || v.volume_path.startsWith(image);
    }
    EXPECT_TRUE(listed);

    // Once start-up is done, the partition mode opens the drives page without a message box.
    click_painted(mode_partition);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(window->page(), static_cast<QWidget*>(window->drives()));
}
