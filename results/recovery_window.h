#pragma once
// The recovery page: a file scan of one volume through a recovery session, its status strip
// (results/recovery_status.h), the folder tree and the file table of its results, the preview
// pane (results/preview_pane.h), and the copying of the checked files into a folder the user
// chooses.
//
// The scan runs on the engine's thread and the copying as a job of the page's writer runner;
// the page learns their progress and their end from signals, so it never waits on them.
// Both are handed to the main window, which asks them to stop when it closes (the writer
// stops after the file it is writing) and waits for them when it is destroyed.
#include <QLabel>
#include <QList>
#include <QImage>
#include <QMovie>
#include <QPainter>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <optional>

#include "recovery/recovery_item.h"
#include "recovery/recovery_session.h"
#include "recovery/recovery_writer.h"
#include "jobs/job_runner.h"
#include "results/preview_pane.h"
#include "results/recovery_status.h"
#include "volumes/volume_item.h"

class main_window_c;
class TreeModel;
class recovery_model_c;
class sorted_rows_c;
class MyHeaderView;
class MyQTableView;
class file_preview_c;

// What the folder chosen for a recovery is, as a job finds out: whether it lies on the
// scanned volume, and the room it has for the checked files.
struct folder_check_s {
    bool on_volume = false;
    recovery_writer_c::space_check_s space;
};
Q_DECLARE_METATYPE(folder_check_s)

class recovery_window_c : public QWidget {
    Q_OBJECT
public:
    explicit recovery_window_c(main_window_c* main);
    ~recovery_window_c() override;

    // 0 when the scan started, or will start as soon as the preview copy being made is done;
    // -1 while a scan runs, or (with a box saying why) while a recovery writes, or when
    // nothing was started.
    int start_recovery(const volume_item_s& volume, std::uint8_t deep);
    // Asks for a deep scan's saved result and reads it as a job: 0 when the read began (the
    // result is shown and loaded() emitted once it is read, or a box says why the file
    // cannot be used or its volume is not present); -1 when nothing was begun (with a box
    // naming the file being read or saved, when that is why).
    int load_scan_result();
    // Whether a result file is being read or saved.
    bool filing() const { return file_jobs_.busy(); }
    // Ends a running scan, its results discarded.
    void cancel_scan();
    // Empties the tree and the table and stops the status timer.
    void reset_page();

    QPushButton* btn_recovery;
    QPushButton* btn_back;
    QPushButton* btn_stop;
    QPushButton* btn_pause;
    QPushButton* btn_filter;
    QTreeView* tv_dirtree;
    QLabel* lbl_anime;
    MyQTableView* table_view;
    MyHeaderView* header;

    std::uint32_t deep_scan = 0;
    volume_item_s volume;
    std::int32_t engine_kind = -1;
    QList<recovery_item_s> rows;

    recovery_session_c& session() { return session_; }
    TreeModel* tree_model() const { return tree_model_; }
    recovery_model_c* table_model() const { return table_model_; }
    // The rows in the order the table shows them.
    sorted_rows_c* sorted_rows() const { return sorted_; }
    double progress() const { return status_.progress; }
    // The files found, as the status area shows them.
    std::int64_t found_files();
    // The status line above the progress bar.
    QString status_text();
    bool writer_running() const;
    // The preview of the row clicked last: shown once its copy has been written and read.
    bool preview_shown() const { return preview_pane_->shown; }
    const recovery_item_s& preview_item() const { return preview_pane_->item; }
    file_preview_c* preview() const { return preview_pane_->preview(); }
    const QImage& preview_image() const { return preview_pane_->image(); }
    const QString& preview_text() const { return preview_pane_->text(); }

signals:
    // A saved result was read and is shown.
    void loaded();

public slots:
    void on_progress(double progress);
    void on_thread_finished(bool stopped);
    void on_tree_clicked(const QModelIndex& index);
    void on_list_clicked(const QModelIndex& index);
    void on_recovery_clicked();
    void on_stop_clicked();
    void on_pause_clicked();
    void on_save_result_clicked();
    void on_check_all(bool value);
    void on_sort_column(int column);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int restart_recovery();
    // Shows why no scan or load can begin while the writer writes; false when it does not.
    bool refuse_while_writing();
    // Drops a scan that waits for the preview copy; the page offers Start again.
    void drop_waiting_start();
    void show_scan_buttons();
    void show_idle_buttons();
    // Shows the session's results as the tree; false when there is nothing to show.
    bool show_results();
    // Shows a result file read by load_scan_result; false, with a box saying why, when it
    // cannot be used.
    bool show_loaded(const recovery_session_c::result_file_s& file);
    void reset_tree();
    void reset_table();
    // Asks what the folder check calls for, then writes the checked rows into folder.
    void write_checked(const QList<recovery_row_s>& checked, const QString& folder, const folder_check_s& check);
    void on_writer_finished(const QList<recovery_outcome_s>& outcomes);
    // A preview copy has ended: a scan that waited for it starts.
    void on_preview_copy_ended();
    // Starts a job of the result-file runner; until it has ended the status line shows `text`
    // and Save cannot be pressed.
    void start_filing(const QString& text, job_work work, std::function<void(const QVariant&, bool)> end);

    main_window_c* main_;
    recovery_session_c session_;
    // The files being written: the writer, its rows and folder, and how many are done. The
    // runner is declared after the session, whose engine its job reads, so it ends first.
    recovery_writer_c writer_{session_};
    QString writer_folder_;
    int writer_rows_ = 0;
    int writer_done_ = 0;
    job_runner_c writer_jobs_{QStringLiteral("recovery writer")};
    job_runner_c file_jobs_{QStringLiteral("result files")};  // .sav reads and saves
    QString filing_text_;  // what the result-file job that runs does, for the status line
    preview_pane_c* preview_pane_;
    TreeModel* tree_model_ = nullptr;
    recovery_model_c* table_model_ = nullptr;
    sorted_rows_c* sorted_ = nullptr;
    QMovie* movie_;
    recovery_status_c status_{session_};
    bool discarding_ = false;  // the running scan's results are to be dropped
    // Stop was pressed during the running scan: its end counts as stopped even when the
    // engine reached its end before it saw the stop (a scan of a small volume).
    bool stop_pressed_ = false;
    // A scan was asked for while a preview copy read the engine that the scan resets: it
    // starts once the copy is done. The page counts as scanning meanwhile.
    bool start_waiting_ = false;
    std::int64_t tree_files_ = 0;  // the files of the shown tree
    QString shown_folder_ = QStringLiteral("/");
    QString last_folder_;
};
