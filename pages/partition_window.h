#pragma once
// The partition page: the search for lost partitions on one drive, its progress, the
// partitions as they are found, Stop and Start, and the repair that writes them into a new
// partition table. The page owns the search; the list's model adds a row for each partition
// as it is found, and starts again from its header for a new search. Repair asks first and
// says in a box what became of the drive: repaired, or why nothing was written.
//
// A search is a job of the page's search runner (it starts the search's thread, passes its
// progress on and ends when the search has), Stop is the runner's cancel(); planning and
// writing the repair read the drive, so both run as jobs of the repair runner. A search asked
// for while a stopped one still ends its last read starts when that one has ended. No click
// waits for the drive, and no timer asks how far the search has come.
#include <QWidget>
#include <optional>

#include "disk/partition_repair.h"
#include "jobs/job_runner.h"
#include "pages/progress_bar.h"
#include "pages/ui_partition_form.h"

class main_window_c;
class partition_model_c;

class partition_window_c : public QWidget, public Ui_PartitionForm {
    Q_OBJECT
public:
    explicit partition_window_c(main_window_c* main_window, QWidget* parent = nullptr);

    // Searches `drive` from its start. A search that still runs (the user left the page by a
    // mode button and chose a drive again) is stopped first, so the list and the repair are
    // always about the drive searched last.
    void start_search(const drive_item_s& drive);
    // Stops a running search; what it found stays listed. A search waiting to start is dropped.
    void stop_search();
    // Whether a repair is being planned or written.
    bool repairing() const { return repair_jobs.busy(); }
    // Whether a search runs, or ends its last read, until the page has taken its end.
    bool searching() const { return search_jobs.busy(); }

    const partition_repair_c& search() const { return thread; }
    const progress_bar_c& progress() const { return progress_bar; }

    // Asks for a backup file and, after a question that names `drive` and lists the sectors
    // the backup holds, writes it back there. A backup that does not fit the drive, or a
    // drive that a search is reading, is told in a box and nothing is written.
    void restore_backup(const std::optional<drive_item_s>& drive);

    // The translation key of the box that tells why a repair wrote nothing.
    static const char* refusal_key(repair_refusal_e refusal);

public slots:
    void on_partition_found();
    void on_stop_clicked();
    void on_repair_clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void show_found();
    // The search job's end: the bar shows how far it came, and a search asked for meanwhile
    // starts.
    void on_search_ended();
    // Starts a search of the drive last given, or of `drive`, at once when no search runs,
    // else once the one that was stopped has ended.
    void search_when_free(const std::optional<drive_item_s>& drive = std::nullopt);
    void ask_repair(const table_plan_s& plan);
    void write_repair();

    main_window_c* main_window;
    partition_repair_c thread;
    progress_bar_c progress_bar;
    partition_model_c* model;
    bool search_due = false;                // a search starts when the stopped one has ended
    std::optional<drive_item_s> due_drive;  // ... of this drive, when another was chosen
    // Declared after the search, whose thread their jobs wait for and read: they end first.
    job_runner_c search_jobs{QStringLiteral("partition search")};
    job_runner_c repair_jobs{QStringLiteral("partition repair")};
};
