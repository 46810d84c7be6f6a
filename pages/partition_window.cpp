/*
 * Runs the partition page: a search on a worker thread whose finds stream into the partition
 * model, a progress bar fed by the search job, and the repair and backup-restore flows with their
 * questions and warnings. Searches and repairs each run through their own job runner. A search
 * asked for while either runner is busy is kept in search_due and due_drive and is started when
 * the job that finishes ends. The Stop button's text switches between stop and start, following
 * whether a search is running or waiting.
 */
#include "pages/partition_window.h"

#include <QPainter>

#include "app/main_window.h"
#include "disk/partition_table.h"
#include "disk/raw_disk.h"
#include "disk/table_backup.h"
#include "pages/list_page.h"
#include "pages/partition_model.h"
#include "settings/localisation.h"
#include "skin/message_box.h"

partition_window_c::partition_window_c(main_window_c* main_window, QWidget* parent)
    : QWidget(parent), main_window(main_window)
{
    setupUi(this);
    // The model is parented to the list view, which owns it and deletes it.
    model = new partition_model_c(lv_volumes);
    show_list(lv_volumes, model, partition_header, paint_partition_row);
    for (QPushButton* b : {btn_back, btn_stop, btn_repair}) {
        b->resize(100, 30);
    }
    btn_back->setText(translate("btn_back"));
    btn_stop->setText(translate("btn_stop"));
    btn_repair->setText(translate("btn_repair"));

    connect(&thread, &partition_repair_c::partition_found, this, &partition_window_c::on_partition_found);
    // A cleared found list makes follow reset the rows to the header alone.
    connect(&thread, &partition_repair_c::found_cleared, this, &partition_window_c::show_found);
    connect(btn_stop, &QPushButton::clicked, this, &partition_window_c::on_stop_clicked);
    // Each progress report stores the fraction in the bar and repaints the page.
    connect(&search_jobs, &job_runner_c::progress, this, [this](quint64, double fraction) {
        progress_bar.value = fraction;
        update();
    });
    connect(btn_back, &QPushButton::clicked, main_window, &main_window_c::on_click_partition_back);
    connect(btn_repair, &QPushButton::clicked, this, &partition_window_c::on_repair_clicked);
    main_window->owned_threads().adopt(&search_jobs);
    main_window->owned_threads().adopt(&repair_jobs);
    progress_bar.set_look(QStringLiteral(":/images/partition_search/loding_on.png"), QColor(226, 240, 253));
}

void partition_window_c::show_found()
{
    model->follow(thread);
}

void partition_window_c::start_search(const drive_item_s& drive)
{
    // A running search is cancelled first. Its job is then still busy, so search_when_free defers
    // the new search until on_search_ended.
    if (thread.searching()) {
        search_jobs.cancel();
    }
    search_when_free(drive);
}

void partition_window_c::search_when_free(const std::optional<drive_item_s>& drive)
{
    btn_stop->setText(translate("btn_stop"));
    // A stopped search may still be ending its last read, or a repair reading the drive:
    // the new search starts when they are done (on_search_ended, the repair's end).
    if (search_jobs.busy() || repair_jobs.busy()) {
        // due_drive is kept when no drive is passed, so a deferred search still runs on the drive
        // it was first asked for.
        search_due = true;
        if (drive) {
            due_drive = drive;
        }
        return;
    }
    search_due = false;
    // exchange also empties due_drive, so a remembered drive is used only once.
    const std::optional<drive_item_s> chosen = drive ? drive : std::exchange(due_drive, std::nullopt);
    // Started here, so that the found list is emptied (found_cleared) before the page goes on;
    // the job only follows the search's thread to its end.
    if (chosen) {
        thread.start_search(*chosen);
    } else {
        thread.start_search();
    }
    progress_bar.value = 0.0;
    update();
    // The end handler ignores the cancelled flag, so a cancelled search ends through
    // on_search_ended like any other.
    search_jobs.start(
        [this](job_control_c& control) {
            // Cancelling the job asks the search thread to stop. The loop polls every 20 ms until
            // the thread ends, passing on its progress each time.
            control.on_cancel([this] { thread.request_stop(); });
            while (!thread.wait(20)) {
                control.progress(thread.progress());
            }
            control.on_cancel({});
            return QVariant();
        },
        this, [this](const QVariant&, bool) { on_search_ended(); });
}

void partition_window_c::stop_search()
{
    // Both a waiting search and a running one are dropped here, and either case sets the button
    // back to start.
    if (search_due) {
        search_due = false;
        due_drive.reset();
        btn_stop->setText(translate("btn_start"));
    }
    if (thread.searching()) {
        search_jobs.cancel();
        btn_stop->setText(translate("btn_start"));
    }
}

void partition_window_c::on_partition_found()
{
    show_found();
}

void partition_window_c::on_search_ended()
{
    // A search asked for in the meantime starts instead; its found_cleared then resets the rows
    // the ended search left.
    if (search_due) {
        search_when_free();
        return;
    }
    // The rows as the search ended: it learns where some partitions end only from later ones.
    show_found();
    progress_bar.value = thread.progress();
    update();
    // A stopped search leaves the button text alone, because whoever stopped it has already set it
    // to start.
    if (!thread.was_stopped()) {
        btn_stop->setText(translate("btn_start"));
    }
}

void partition_window_c::on_stop_clicked()
{
    // Stop has three outcomes: it cancels a running search, drops a waiting one, or else starts a
    // search with no drive passed.
    if (thread.searching()) {
        search_jobs.cancel();
        btn_stop->setText(translate("btn_start"));
        return;
    }
    // Stop on a search that waits to start drops it.
    if (search_due) {
        stop_search();
        return;
    }
    search_when_free();
}

const char* partition_window_c::refusal_key(repair_refusal_e refusal)
{
    // Five refusals have their own warning. none, no_drive, search_running and search_stopped
    // share the general failure warning.
    switch (refusal) {
    case repair_refusal_e::gpt_disk:
        return "partition_gpt_warning";
    case repair_refusal_e::too_many:
        return "partition_too_many_warning";
    case repair_refusal_e::beyond_mbr:
        return "partition_beyond_warning";
    case repair_refusal_e::nothing_found:
        return "partition_none_warning";
    case repair_refusal_e::no_ebr_space:
        return "partition_no_ebr_warning";
    case repair_refusal_e::none:
    case repair_refusal_e::no_drive:
    case repair_refusal_e::search_running:
    case repair_refusal_e::search_stopped:
        break;
    }
    return "partition_failed_warning";
}

void partition_window_c::on_repair_clicked()
{
    // Clicks are ignored while a search runs or waits to start, and while a repair job is busy.
    if (thread.searching() || search_due || repair_jobs.busy()) {
        return;
    }
    // The plan reads the drive's first sectors, after a stopped search has ended its last
    // read; the page goes on meanwhile.
    repair_jobs.start(
        [this](job_control_c&) {
            // wait() with no timeout blocks this job, not the page, until the search thread has
            // ended.
            thread.wait();
            return QVariant::fromValue(thread.plan_repair());
        },
        this,
        [this](const QVariant& result, bool cancelled) {
            // A cancelled plan asks nothing. A search deferred during the plan starts afterwards
            // either way.
            if (!cancelled) {
                ask_repair(result.value<table_plan_s>());
            }
            if (search_due) {
                search_when_free();
            }
        });
}

void partition_window_c::ask_repair(const table_plan_s& plan)
{
    // A plan that cannot be written is told at once: there is nothing to ask about.
    if (plan.refusal != repair_refusal_e::none) {
        warning_box(this, refusal_key(plan.refusal), QMessageBox::Ok);
        return;
    }
    // The question shows the table as it is and as it will be written, so that the person
    // answers it about the entries themselves.
    plan_words_s words;
    words.now = translate("partition_plan_now");
    words.after = translate("partition_plan_after");
    words.empty = translate("partition_plan_empty");
    words.nothing_written = translate("partition_plan_nothing");
    words.kept = translate("partition_fate_kept");
    words.found = translate("partition_fate_found");
    words.replaced = translate("partition_fate_replaced");
    words.dropped = translate("partition_fate_dropped");
    words.cut = translate("partition_fate_cut");
    words.sectors_written = translate("partition_sectors_written");
    words.boot_kept = translate("partition_boot_kept");
    words.boot_written = translate("partition_boot_written");
    words.ebr_written = translate("partition_ebr_written");
    words.ebr_kept = translate("partition_ebr_kept");
    words.old_entry_note = translate("partition_line_old_note");
    words.found_how = translate("partition_line_how");
    words.inside_kept = translate("partition_line_inside");
    words.overlaps_live = translate("partition_line_overlaps");
    words.outside_usable = translate("partition_line_outside");
    // The plan's notes are translated by the same function as the rows' tool tips.
    words.note = translated_partition_note;
    // The lines are escaped and set in a pre block, so the message box shows them as written and
    // keeps their alignment.
    const QString table = QStringLiteral("<pre>") +
                          describe_table_plan(plan, words).join(QLatin1Char('\n')).toHtmlEscaped() +
                          QStringLiteral("</pre>");
    const char* query = plan.kind == table_kind_e::gpt ? "partition_query_gpt" : "partition_query";
    if (warning_box(this, query, QMessageBox::Yes | QMessageBox::No, QStringLiteral("Orvane"), table) !=
        QMessageBox::Yes) {
        return;
    }
    write_repair();
}

void partition_window_c::write_repair()
{
    // Writing also runs as a repair job, so a search asked for in the meantime waits for it.
    repair_jobs.start([this](job_control_c&) { return QVariant(thread.write_partition_table()); }, this,
                      [this](const QVariant& result, bool cancelled) {
                          if (cancelled) {
                              return;
                          }
                          // A result of 0 means the table was written. Any other value shows the
                          // warning for the thread's last refusal.
                          if (result.toInt() == 0) {
                              warning_box(this, "partition_finished", QMessageBox::Ok);
                          } else {
                              warning_box(this, refusal_key(thread.last_refusal()), QMessageBox::Ok);
                          }
                          if (search_due) {
                              search_when_free();
                          }
                      });
}

void partition_window_c::restore_backup(const std::optional<drive_item_s>& drive)
{
    // A missing drive, or one without a path, is refused before any file is chosen.
    if (!drive || drive->path.isEmpty()) {
        warning_box(this, "restore_no_drive", QMessageBox::Ok);
        return;
    }
    const QString path = choose_open_file(this, translate("restore_caption"), QString(),
                                          QStringLiteral("Backup (*.bin);;All files (*)"));
    // An empty path ends the restore with no message.
    if (path.isEmpty())
        return;
    const auto refused = [this](const QString& why) {
        warning_box(this, "restore_failed", QMessageBox::Ok, QStringLiteral("Orvane"), why.toHtmlEscaped());
    };
    // Writing a drive that a search reads would change what the search finds under its feet.
    if (thread.isRunning() && thread.drive() && thread.drive()->path == drive->path) {
        // Only a running search of the same path string blocks the restore.
        refused(QStringLiteral("a search of %1 is running").arg(drive->path));
        return;
    }
    QString error;
    const std::optional<table_backup_s> backup = read_table_backup(path, &error);
    if (!backup) {
        refused(error);
        return;
    }
    // The drive's size in bytes comes from the device when it can be queried, and from the
    // recorded size otherwise. For example, 500107862016 bytes at 512 per sector give 976773168
    // sectors for the mismatch check.
    const auto sector_bytes = static_cast<std::uint32_t>(drive_sector_bytes(*drive));
    const std::uint64_t drive_bytes = raw_disk::query_size(drive->path).value_or(drive->size);
    // An empty reason means the backup fits this drive.
    if (const QString why = backup_mismatch(*backup, drive_bytes / sector_bytes, sector_bytes); !why.isEmpty()) {
        refused(why);
        return;
    }
    // The question lists the sector ranges the backup holds, so they are seen before the answer.
    const QString ranges = QStringLiteral("<pre>") +
                           describe_backup_ranges(*backup).join(QLatin1Char('\n')).toHtmlEscaped() +
                           QStringLiteral("</pre>");
    if (notice_box(this, translate("restore_query").arg(drive->path), QMessageBox::Yes | QMessageBox::No,
                   QStringLiteral("Orvane"), ranges) != QMessageBox::Yes)
        return;
    const restore_result_s result = restore_table_backup(*drive, *backup, QString());
    // When nothing was written, the result's error text is shown escaped in the general restore
    // failure box.
    if (result.written)
        warning_box(this, "restore_finished", QMessageBox::Ok);
    else
        refused(result.error);
}

void partition_window_c::paintEvent(QPaintEvent*)
{
    const int w = width();
    QPainter p(this);
    paint_page_band(p, w);
    p.drawPixmap(45, 30, QPixmap(QStringLiteral(":/images/partition_search/icon_found1.png")));
    p.setPen(QColor(139, 184, 241));
    p.drawRect(25, 12, w - 50, 92);
    progress_bar.paint(p, QRect(120, 50, 450, 12));
    // What the search is doing, and once it has ended, how it ended and what it found, so
    // that a finished search is not mistaken for one that found nothing or still runs.
    p.setFont(QFont(QStringLiteral("Verdana"), 10));
    p.setPen(Qt::black);
    // Before any search, or after one that did not end with result 0, the status line stays empty.
    // A stopped or finished search shows the found count.
    if (thread.searching()) {
        p.drawText(120, 40, translate("partition_text1"));
    } else if (thread.started_search() != 0 && thread.ended_search() == thread.started_search() &&
               thread.last_result() == 0) {
        const char* key = thread.was_stopped() ? "partition_stopped" : "partition_done";
        p.drawText(120, 40, translate(key).arg(thread.found_count()));
    }
}

void partition_window_c::resizeEvent(QResizeEvent* event)
{
    const int w = width(), h = height();
    // Back and Repair sit 54 pixels above the bottom, Stop sits at the right of the status frame,
    // and the list fills the space below the frame.
    btn_back->move(200, h - 54);
    btn_repair->move(w - 300, h - 54);
    btn_stop->move(w - 168, 42);
    lv_volumes->setGeometry(25, 120, w - 50, h - 180);
    QWidget::resizeEvent(event);
}
