// vantrel-window-bench VOLUME IMAGE...: the window as the program starts it, on the image
// files given; once start-up has finished and the volume page is painted, the recovery page
// scans VOLUME as the volume page's Scan starts it, the window's event loop running as the
// program's does, and when the scan has ended the folder with the most files is clicked and
// the whole window painted. Prints, as "key value" lines:
//   window_seconds  from the scan's start to the painted window with tree and table filled
//   peak_rss_kib    the process's peak resident memory at that moment (VmHWM)
//   folders, rows, found  the tree's folders, the clicked folder's rows, the found count
//                         that the status area shows
//   longest_gap_ms  the longest the event loop went without running a 10 ms timer, from the
//                   scan's start until its results are shown, less the timer's own 10 ms
//   busiest_gap_ms  the most time the window's thread itself ran (its CPU time) within one
//                   such gap: on a loaded machine a gap also holds the time it waited for a
//                   core, which this leaves out
//   longest_gap_ran_ms, longest_gap_queued_ms  within the longest gap: the time the window's
//                   thread ran, and the time it was ready but waited for a core (the kernel's
//                   run-queue wait); the rest of the gap it slept or was blocked
//   click_paint_ms  from the click on the folder with the most files to the whole window
//                   painted (the bench's own grab of it, done at once, without the loop)
// The engines' lines go to the window's log, as the program sends them.
// Exit status 1 when the volume is not listed, the scan does not start, or nothing is shown.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

#include "app/init_thread.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "results/recovery_window.h"
#include "results/result_models.h"
#include "skin/message_box.h"
#include "skin/shell_state.h"
#include "skin/window_log.h"
#include "volumes/volume_enumeration.h"

namespace {

// The process's peak resident memory in KiB, from /proc/self/status.
long peak_rss_kib()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// The CPU time the calling thread has used, in nanoseconds.
qint64 thread_cpu_ns()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The time the calling thread has spent ready to run but waiting for a core, in nanoseconds
// (the second figure of its schedstat); 0 where the kernel does not keep it.
qint64 thread_queued_ns()
{
    QFile f(QStringLiteral("/proc/thread-self/schedstat"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readAll().split(' ').value(1).toLongLong();
}

int fail(const char* why)
{
    std::fprintf(stderr, "vantrel-window-bench: %s\n", why);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: vantrel-window-bench VOLUME IMAGE...\n", stderr);
        return 2;
    }
    load_program_settings();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    route_window_diagnostics(false);
    prepare_application(args.mid(2));
    // A box would wait for a user: answered No, so a deep-scan question starts nothing.
    set_box_hook([](QMessageBox& box) {
        std::fprintf(stderr, "vantrel-window-bench: box: %s\n", qPrintable(box.text()));
        return QMessageBox::No;
    });

    int status = 0;
    {
        main_window_c window;
        init_c init;
        start_window_and_wait(window, init, 60000);
        // The volume page painted, as the user sees it before choosing Scan: the window's first
        // paint (its frame drawn, its images and fonts loaded) belongs to its start, not to the
        // scan.
        window.show_page(1);
        window.repaint();
        QCoreApplication::processEvents();

        const volume_item_s* volume = nullptr;
        for (const volume_item_s& v : volume_item_list)
            if (v.volume_path == args[1])
                volume = &v;
        recovery_window_c* page = window.recovery();
        if (!volume) {
            status = fail("the volume is not listed");
        } else {
            QElapsedTimer clock;
            clock.start();
            // How late the loop comes back to a timer due every 10 ms: the longest time the
            // window could not have answered the user.
            QTimer beat;
            QElapsedTimer since_beat;
            qint64 longest_gap_ns = 0;
            qint64 busiest_gap_ns = 0;
            qint64 longest_ran_ns = 0, longest_queued_ns = 0;
            qint64 cpu_at_beat = thread_cpu_ns();
            qint64 queued_at_beat = thread_queued_ns();
            const auto on_beat = [&] {
                const qint64 gap = since_beat.nsecsElapsed();
                const qint64 cpu = thread_cpu_ns();
                const qint64 queued = thread_queued_ns();
                const qint64 ran = cpu - std::exchange(cpu_at_beat, cpu);
                busiest_gap_ns = std::max(busiest_gap_ns, ran);
                if (gap > longest_gap_ns) {
                    longest_gap_ns = gap;
                    longest_ran_ns = ran;
                    longest_queued_ns = queued - queued_at_beat;
                }
                queued_at_beat = queued;
                since_beat.start();
            };
            QObject::connect(&beat, &QTimer::timeout, on_beat);
            beat.setTimerType(Qt::PreciseTimer);
            since_beat.start();
            beat.start(10);
            if (page->start_recovery(*volume, 0) != 0) {
                status = fail("the scan did not start");
            } else {
                window.show_page(4);
                // The window's own event loop, as the program runs it: it sleeps until an
                // event comes (a loop of processEvents() calls would keep a core busy and
                // take it from the scan). The page takes the scan's end first: it connected
                // to it first.
                QEventLoop loop;
                QObject::connect(&page->session(), &recovery_session_c::finished, &loop, &QEventLoop::quit,
                                 Qt::QueuedConnection);
                if (scan_busy)
                    loop.exec();
                // The scan has ended and its tree is shown: what follows is the bench's own
                // click and paint, timed on their own.
                on_beat();
                beat.stop();
                QElapsedTimer click;
                click.start();
                // The folder with the most files, clicked as the user clicks it.
                const TreeModel* tree = page->tree_model();
                std::size_t biggest = 0;
                const auto& folders = tree->tree().folders;
                for (std::size_t i = 0; i < folders.size(); ++i)
                    if (folders[i].rows.size() > folders[biggest].rows.size())
                        biggest = i;
                const QModelIndex index =
                    folders.empty() ? QModelIndex() : tree->index_of(tree->tree().path_of(biggest));
                if (index.isValid()) {
                    page->tv_dirtree->setCurrentIndex(index);
                    emit page->tv_dirtree->clicked(index);
                }
                const QPixmap painted = window.grab();
                const double seconds = double(clock.nsecsElapsed()) / 1e9;
                const double click_ms = double(click.nsecsElapsed()) / 1e6;
                const long rss = peak_rss_kib();
                std::printf(
                    "window_seconds %.3f\npeak_rss_kib %ld\nfolders %zu\nrows %lld\nfound %lld\n"
                    "longest_gap_ms %.1f\nbusiest_gap_ms %.1f\nlongest_gap_ran_ms %.1f\n"
                    "longest_gap_queued_ms %.1f\nclick_paint_ms %.1f\n",
                    seconds, rss, folders.size(), (long long)page->rows.size(), (long long)page->found_files(),
                    std::max(0.0, double(longest_gap_ns) / 1e6 - 10.0), double(busiest_gap_ns) / 1e6,
                    double(longest_ran_ns) / 1e6, double(longest_queued_ns) / 1e6, click_ms);
                if (page->rows.isEmpty() || painted.isNull())
                    status = fail("the page shows no rows");
            }
        }
        window.close();
    }
    return status;
}
