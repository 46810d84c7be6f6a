#include "results/recovery_window.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QUrl>

#include "app/main_window.h"
#include "results/file_preview.h"
#include "results/result_models.h"
#include "settings/localisation.h"
#include "skin/message_box.h"
#include "skin/shell_state.h"
#include "volumes/volume_enumeration.h"

namespace {

const char* const style_a =
    "QPushButton{ border-image: url(:/images/partition_search/btn_wai_1.png); }\n"
    "QPushButton:hover{ border-image: url(:/images/partition_search/btn_wai_2.png);}\n"
    "QPushButton:pressed{  border-image: url(:/images/partition_search/btn_wai_3.png);}";
const char* const style_b =
    "QPushButton{ border-image: url(:/images/partition_search/btn_start_1.png); }\n"
    "QPushButton:hover{ border-image: url(:/images/partition_search/btn_start_2.png);}\n"
    "QPushButton:pressed{  border-image: url(:/images/partition_search/btn_start_3.png);}";

QPushButton* make_button(QWidget* page, const char* name, const char* key, QSize size, const char* style)
{
    auto* b = new QPushButton(translate(key), page);
    b->setObjectName(QString::fromLatin1(name));
    b->resize(size);
    b->setStyleSheet(QString::fromLatin1(style));
    QFont font(QStringLiteral("Arial"), 11);
    font.setBold(true);
    b->setFont(font);
    return b;
}

}  // namespace

recovery_window_c::recovery_window_c(main_window_c* main) : QWidget(main), main_(main)
{
    setObjectName(QStringLiteral("RecoveryForm"));
    resize(583, 438);
    btn_recovery = make_button(this, "btn_recovery", "btn_recovery", {100, 30}, style_a);
    btn_back = make_button(this, "btn_back", "btn_back", {100, 30}, style_a);
    btn_stop = make_button(this, "btn_stop", "btn_stop", {80, 30}, style_b);
    btn_pause = make_button(this, "btn_pause", "btn_pause", {80, 30}, style_b);
    btn_filter = make_button(this, "btn_filter", "btn_save_result", {80, 30}, style_b);
    show_idle_buttons();

    movie_ = new QMovie(QStringLiteral(":/images/recovery/ani.gif"), {}, this);
    lbl_anime = new QLabel(this);
    lbl_anime->setObjectName(QStringLiteral("lbl_anime"));
    lbl_anime->setGeometry(0, 0, 130, 86);
    lbl_anime->setMovie(movie_);

    tv_dirtree = new QTreeView(this);
    tv_dirtree->setObjectName(QStringLiteral("tv_dirtree"));
    tv_dirtree->setStyleSheet(
        QStringLiteral("QTreeView  {\n    border-style: none;\n    border: 1px solid #8bb8fe;\n }\n"));
    tree_model_ = new TreeModel({}, this);
    tv_dirtree->setModel(tree_model_);
    tv_dirtree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tv_dirtree->header()->setStretchLastSection(false);
    tv_dirtree->header()->hide();

    table_view = new MyQTableView(this);
    table_view->setStyleSheet(QStringLiteral("QTableView{border-style: none;border: 1px solid #8bb8fe;}"));
    table_model_ = new recovery_model_c(&rows, this);
    sorted_ = new sorted_rows_c(this);
    sorted_->setSourceModel(table_model_);
    table_view->setModel(sorted_);
    table_view->setItemDelegate(new recovery_delegate_c(this));
    table_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_view->verticalHeader()->hide();
    header = new MyHeaderView(this);
    table_view->setHorizontalHeader(header);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->resizeSection(0, 33);
    header->resizeSection(1, 235);
    // The size and date columns fit the page's table at its smallest; the last one takes
    // whatever width is left, so no scroll bar appears for a few pixels.
    for (int column = 2; column < 5; ++column)
        header->resizeSection(column, 95);
    header->setStretchLastSection(true);

    connect(&session_, &recovery_session_c::progress_changed, this, &recovery_window_c::on_progress);
    connect(&session_, &recovery_session_c::finished, this, &recovery_window_c::on_thread_finished);
    connect(tv_dirtree, &QTreeView::clicked, this, &recovery_window_c::on_tree_clicked);
    connect(table_view, &QTableView::clicked, this, &recovery_window_c::on_list_clicked);
    connect(btn_recovery, &QPushButton::clicked, this, &recovery_window_c::on_recovery_clicked);
    connect(btn_stop, &QPushButton::clicked, this, &recovery_window_c::on_stop_clicked);
    connect(btn_pause, &QPushButton::clicked, this, &recovery_window_c::on_pause_clicked);
    connect(btn_filter, &QPushButton::clicked, this, &recovery_window_c::on_save_result_clicked);
    connect(header, &MyHeaderView::check_all, this, &recovery_window_c::on_check_all);
    connect(header, &MyHeaderView::sort_column, this, &recovery_window_c::on_sort_column);
    connect(&file_jobs_, &job_runner_c::finished, this, [this] {
        if (file_jobs_.busy())
            return;
        filing_text_.clear();
        btn_filter->setEnabled(true);
        update();
    });
    connect(&writer_jobs_, &job_runner_c::progress, this, [this](quint64, double fraction) {
        writer_done_ = qRound(fraction * writer_rows_);
        update();
    });
    main_->owned_threads().adopt(&session_.scan_jobs());
    main_->owned_threads().adopt(&writer_jobs_);
    main_->owned_threads().adopt(&file_jobs_);
    preview_pane_ = new preview_pane_c(
        session_, [this](QThread* thread) { main_->owned_threads().adopt(thread, [] {}); }, this);
    connect(preview_pane_, &preview_pane_c::changed, this, qOverload<>(&QWidget::update));
    connect(preview_pane_, &preview_pane_c::copy_ended, this, &recovery_window_c::on_preview_copy_ended);
}

recovery_window_c::~recovery_window_c()
{
    // The writer's jobs and the preview read the session's engine: they end before the
    // session does (the runner is a member declared after it).
    writer_jobs_.cancel();
    delete preview_pane_;
}

void recovery_window_c::start_filing(const QString& text, job_work work, std::function<void(const QVariant&, bool)> end)
{
    filing_text_ = text;
    btn_filter->setEnabled(false);
    file_jobs_.start(std::move(work), this, std::move(end));
    update();
}

bool recovery_window_c::writer_running() const
{
    return writer_jobs_.busy();
}

std::int64_t recovery_window_c::found_files()
{
    return status_.found(start_waiting_, tree_files_);
}

void recovery_window_c::show_scan_buttons()
{
    btn_pause->setText(translate("btn_pause"));
    btn_pause->show();
    btn_stop->show();
}

void recovery_window_c::show_idle_buttons()
{
    // Before a scan the page offers Start, never a Pause and Stop that would look like a
    // scan that hangs.
    btn_pause->setText(translate("btn_start"));
    btn_pause->show();
    btn_stop->hide();
    btn_filter->hide();
}

void recovery_window_c::reset_tree()
{
    TreeModel* old = tree_model_;
    tree_model_ = new TreeModel({}, this);
    tv_dirtree->setModel(tree_model_);
    delete old;
    tree_files_ = 0;
}

void recovery_window_c::reset_table()
{
    table_model_->show_rows({});
}

bool recovery_window_c::refuse_while_writing()
{
    if (!writer_running())
        return false;
    // A new scan would reset the engine the files are being read through.
    notice_box(isVisible() ? static_cast<QWidget*>(this) : main_,
               translate("recovery_writing_warning").arg(QDir::toNativeSeparators(writer_folder_)), QMessageBox::Ok);
    return true;
}

int recovery_window_c::start_recovery(const volume_item_s& item, std::uint8_t deep)
{
    if (scan_busy || refuse_while_writing())
        return -1;
    show_scan_buttons();
    reset_tree();
    reset_table();
    deep_scan = deep;
    btn_filter->hide();
    volume = item;
    return restart_recovery();
}

int recovery_window_c::restart_recovery()
{
    if (scan_busy || refuse_while_writing())
        return -1;
    // A preview asked for before the scan is no longer wanted, even one whose copy has just
    // ended and whose end is still on its way here: the scan rebuilds the tree it came from.
    preview_pane_->hide();
    if (discarding_ || preview_pane_->copying()) {
        // The copy is at most a few MiB, and a scan that was left ends at its next read; the
        // new scan starts when they are done (on_preview_copy_ended, on_thread_finished)
        // rather than being refused.
        start_waiting_ = true;
    } else {
        if (!session_.start(volume, deep_scan != 0))
            return -1;
        engine_kind = int(session_.kind());
    }
    scan_busy = true;
    stop_pressed_ = false;
    status_.reset();
    movie_->start();
    show_scan_buttons();
    return 0;
}

void recovery_window_c::drop_waiting_start()
{
    start_waiting_ = false;
    scan_busy = false;
    movie_->stop();
    btn_pause->setText(translate("btn_start"));
    btn_stop->hide();
}

void recovery_window_c::cancel_scan()
{
    if (!scan_busy)
        return;
    if (start_waiting_) {
        drop_waiting_start();
        return;
    }
    // The engine ends at its next check, which on a slow disk may take a while: the page
    // does not wait for it and is free at once. The engine's end arrives as for any scan and
    // is dropped; a scan asked for meanwhile waits for it (restart_recovery).
    discarding_ = true;
    session_.stop(stop_discard);
    drop_waiting_start();
}

void recovery_window_c::reset_page()
{
    movie_->stop();
    reset_tree();
    reset_table();
    preview_pane_->hide();
    status_.reset();
    if (!scan_busy)
        show_idle_buttons();
}

void recovery_window_c::on_progress(double progress)
{
    // A scan that was left reports nothing to the page, which may show another by now.
    if (discarding_ || start_waiting_)
        return;
    status_.progress = progress;
    update();
}

void recovery_window_c::on_thread_finished(bool stopped)
{
    if (std::exchange(discarding_, false)) {
        // A scan that was left: the page was reset when it was left, and a scan asked for
        // since then begins now.
        if (start_waiting_) {
            drop_waiting_start();
            restart_recovery();
        }
        return;
    }
    // The user who pressed Stop is not asked about a deep scan, even when the engine had
    // ended before the stop reached it.
    stopped = stopped || std::exchange(stop_pressed_, false);
    btn_pause->setText(translate("btn_start"));
    btn_stop->hide();
    scan_busy = false;
    movie_->stop();
    // A stopped scan went only this far: the status shows what it covered.
    status_.progress = stopped ? session_.progress() : 1.0;
    status_.end_key = stopped ? "recovery_stopped" : "recovery_finished";
    const bool nothing_found = !show_results();
    if (session_.kind() == engine_kind::deep)
        btn_filter->show();
    // A scan that could not be made says why, below the offer of a deep scan (which reads
    // the volume by content and so may still find files on a damaged one), so that its empty
    // tree is not taken for a volume without deleted files.
    const QString failure = stopped ? QString() : session_.failure();
    if (nothing_found && !stopped && !deep_scan && isVisible()) {
        if (warning_box(this, "deep_scan_query", QMessageBox::Yes | QMessageBox::No, QStringLiteral("Orvane"),
                        failure) == QMessageBox::Yes) {
            deep_scan = 1;
            restart_recovery();
        }
    } else if (!failure.isEmpty() && isVisible()) {
        notice_box(this, failure, QMessageBox::Ok);
    }
}

bool recovery_window_c::show_results()
{
    std::optional<result_tree_s> tree = session_.results();
    if (!tree || tree->folders.empty() || (tree->folders.size() == 1 && tree->folders[0].rows.isEmpty()))
        return false;
    std::int64_t files = 0;
    for (const result_folder_s& f : tree->folders)
        files += f.rows.size();
    TreeModel* old = tree_model_;
    tree_model_ = new TreeModel(std::move(*tree), this);
    tv_dirtree->setModel(tree_model_);
    delete old;
    tree_files_ = files;
    tv_dirtree->expandToDepth(0);
    return true;
}

namespace {

const char* const scan_result_filter = "Orvane Scan files (*.sav);;All files (*.*)";

}  // namespace

void recovery_window_c::on_save_result_clicked()
{
    if (file_jobs_.busy())
        return;
    QString path =
        choose_save_file(this, QStringLiteral("Save"), QDir::currentPath(), QLatin1String(scan_result_filter));
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".sav");
    // Checked and saved by the engine library, as the command line's scan --deep --save is:
    // never onto the scanned volume or a device, and a file that is there is replaced only
    // when the user says so. Both the check and the write look at the target's folder, which
    // may lie on a slow disk: they run as jobs, and the boxes come when they have ended.
    const auto warn = [this, path](const QString& error) {
        notice_box(
            this, translate("recovery_save_warning").arg(QDir::toNativeSeparators(path)) + QStringLiteral("\n") + error,
            QMessageBox::Ok);
    };
    QString why;
    const QByteArray data = session_.save_bytes(&why);
    if (data.isEmpty())
        return warn(why);
    const volume_item_s scanned = session_.volume();
    const QString saving = translate("recovery_saving").arg(QDir::toNativeSeparators(path));
    start_filing(
        saving, [path, scanned](job_control_c&) { return QVariant::fromValue(check_save_target(path, scanned)); },
        [this, path, data, scanned, warn, saving](const QVariant& result, bool cancelled) {
            if (cancelled)
                return;
            const save_target_s target = result.value<save_target_s>();
            if (target.state == save_target_e::refused)
                return warn(target.reason);
            const bool replace = target.state == save_target_e::taken;
            if (replace &&
                notice_box(this, translate("recovery_save_replace_query").arg(QDir::toNativeSeparators(path)),
                           QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
                return;
            start_filing(
                saving,
                [path, data, scanned, replace](job_control_c&) {
                    return QVariant(recovery_session_c::save_to(path, data, scanned, replace));
                },
                [warn](const QVariant& error, bool stopped) {
                    if (!stopped && !error.toString().isEmpty())
                        warn(error.toString());
                });
        });
}

int recovery_window_c::load_scan_result()
{
    if (scan_busy || refuse_while_writing())
        return -1;
    // One result file at a time: the person is told which one is being read or saved.
    if (file_jobs_.busy()) {
        notice_box(isVisible() ? static_cast<QWidget*>(this) : main_, filing_text_, QMessageBox::Ok);
        return -1;
    }
    reset_page();
    const QString path =
        choose_open_file(this, QStringLiteral("Save"), QDir::currentPath(), QLatin1String(scan_result_filter));
    if (path.isEmpty())
        return -1;
    // The file is read, and the volume it names looked for, as a job: the file may lie on a
    // slow disk. The page shows the result when it has been read.
    start_filing(
        translate("recovery_loading").arg(QDir::toNativeSeparators(path)),
        [path, volumes = volume_item_list](job_control_c&) {
            return QVariant::fromValue(recovery_session_c::read_result_file(path, volumes));
        },
        [this](const QVariant& result, bool cancelled) {
            if (!cancelled && show_loaded(result.value<recovery_session_c::result_file_s>()))
                emit loaded();
        });
    return 0;
}

bool recovery_window_c::show_loaded(const recovery_session_c::result_file_s& file)
{
    if (scan_busy || refuse_while_writing())
        return false;
    if (!session_.load(file).isEmpty()) {
        notice_box(this, translate("recovery_load_warning").arg(QDir::toNativeSeparators(file.path)), QMessageBox::Ok);
        return false;
    }
    // The files are read from the volume the result was made of; without it nothing could
    // be recovered, so the result is not shown.
    if (!file.volume) {
        notice_box(this,
                   translate("recovery_load_volume_warning")
                       .arg(QDir::toNativeSeparators(file.path), session_.volume().volume_path),
                   QMessageBox::Ok);
        return false;
    }
    volume = *file.volume;
    engine_kind = int(engine_kind::deep);
    deep_scan = 1;
    scan_busy = false;
    status_.progress = 0.0;
    status_.loaded_from = QFileInfo(file.path).fileName();
    show_results();
    btn_pause->hide();
    btn_stop->hide();
    btn_filter->hide();
    return true;
}

void recovery_window_c::on_tree_clicked(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    preview_pane_->hide();
    table_model_->show_rows(tree_model_->folder(index).rows);
    shown_folder_ = tree_model_->tree().path_of(index.internalId());
    header->all_checked = false;
    header->viewport()->update();
}

void recovery_window_c::on_list_clicked(const QModelIndex& index)
{
    // The view's index is of the sorted order; the row it shows is found through it.
    const QModelIndex source = index.model() == sorted_ ? sorted_->mapToSource(index) : index;
    if (!source.isValid() || source.model() != table_model_ || source.row() >= rows.size())
        return;
    const int row = source.row();
    preview_pane_->hide();
    if (source.column() == 0)
        table_model_->set_checked(row, !rows[row].checked);
    if (rows[row].size <= preview_max_bytes)
        preview_pane_->request(rows[row]);
}

void recovery_window_c::on_preview_copy_ended()
{
    if (start_waiting_) {
        drop_waiting_start();
        restart_recovery();
    }
}

void recovery_window_c::on_recovery_clicked()
{
    if (rows.isEmpty())
        return;
    QList<recovery_row_s> checked;
    for (const recovery_item_s& r : rows)
        if (r.checked)
            checked.append({shown_folder_, r});
    if (checked.isEmpty()) {
        warning_box(this, "recovery_check_warning", QMessageBox::Ok);
        return;
    }
    if (writer_running())
        return;
    const QString start = last_folder_.isEmpty() ? QDir::homePath() : last_folder_;
    const QString folder = choose_directory(this, translate("recovery_select"), start);
    if (folder.isEmpty())
        return;
    // Whether the folder lies on the scanned volume, and how much room it has, are asked of
    // the folder's device, which may be slow: a job of the writer's runner, the questions
    // asked when it has ended. Until then the page counts as writing.
    writer_folder_ = folder;
    writer_rows_ = checked.size();
    writer_done_ = 0;
    writer_jobs_.start(
        [this, checked, folder, scanned = volume](job_control_c&) {
            folder_check_s check;
            check.on_volume = !recovery_writer_c::refusal(folder, scanned).isEmpty();
            check.space = writer_.check_space(checked, folder);
            return QVariant::fromValue(check);
        },
        this,
        [this, checked, folder](const QVariant& result, bool cancelled) {
            if (!cancelled)
                write_checked(checked, folder, result.value<folder_check_s>());
            update();
        });
    update();
}

void recovery_window_c::write_checked(const QList<recovery_row_s>& checked, const QString& folder,
                                      const folder_check_s& check)
{
    // Writing onto the scanned volume may overwrite the very files being brought back: the
    // user is asked, and writes there only on Yes.
    if (check.on_volume &&
        warning_box(this, "recovery_same_volume_warning", QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    last_folder_ = folder;
    // Too little room is said before the first file: on Yes as many as fit are written, and
    // the others fail as the target is full.
    if (check.space.short_of_room() &&
        notice_box(
            this,
            translate("recovery_space_warning").arg(format_size(check.space.needed), format_size(check.space.free)),
            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    writer_.on_volume_allowed = check.on_volume;
    // A cancel (the window closing) stops the writer after the file it is writing: no file
    // is left half written under its name.
    writer_jobs_.start(
        [this, checked, folder](job_control_c& control) {
            control.on_cancel([this] { writer_.stop(); });
            int done = 0;
            const QList<recovery_outcome_s> outcomes = writer_.write(
                checked, folder, false,
                [&](const recovery_outcome_s&) { control.progress(double(++done) / double(checked.size())); });
            control.on_cancel({});
            return QVariant::fromValue(outcomes);
        },
        this,
        [this](const QVariant& result, bool cancelled) {
            writer_done_ = writer_rows_;
            // A window that closed during the write says nothing more.
            if (!cancelled || isVisible())
                on_writer_finished(result.value<QList<recovery_outcome_s>>());
        });
    update();
}

void recovery_window_c::on_writer_finished(const QList<recovery_outcome_s>& outcomes)
{
    int written = 0, partial_count = 0;
    // A partial file is listed under what made it so: unreadable parts, parts that other
    // files took, or both.
    QStringList unreadable, in_use, failed;
    for (const recovery_outcome_s& o : outcomes) {
        if (o.partial()) {
            ++partial_count;
            if (!o.unreadable.empty())
                unreadable << QStringLiteral("%1: %2").arg(o.path, o.unreadable_text());
            if (!o.in_use.empty())
                in_use << QStringLiteral("%1: %2").arg(o.path, o.in_use_text());
        } else if (o.written()) {
            ++written;
        } else {
            failed << QStringLiteral("%1: %2").arg(o.path, o.reason);
        }
    }
    QString text = translate("recovery_written").arg(written).arg(QDir::toNativeSeparators(writer_folder_));
    const auto section = [&](const char* key, const QStringList& lines) {
        if (!lines.isEmpty())
            text += QStringLiteral("\n\n") + translate(key) + QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
    };
    section("recovery_partial", unreadable);
    section("recovery_partial_in_use", in_use);
    section("recovery_failed", failed);
    if (written + partial_count > 0)
        QDesktopServices::openUrl(QUrl::fromLocalFile(writer_folder_));
    notice_box(this, text, QMessageBox::Ok);
}

void recovery_window_c::on_stop_clicked()
{
    if (start_waiting_) {
        drop_waiting_start();
        return;
    }
    stop_pressed_ = true;
    session_.stop(stop_user);
    btn_stop->hide();
}

void recovery_window_c::on_pause_clicked()
{
    if (session_.running()) {
        const bool pause = !session_.paused();
        session_.set_paused(pause);
        btn_pause->setText(translate(pause ? "btn_resume" : "btn_pause"));
        return;
    }
    if (scan_busy || refuse_while_writing())
        return;
    if (volume.volume_path.isEmpty()) {
        // No volume was chosen yet: Start leads to the page that chooses one.
        main_->on_click_recovery_back();
        return;
    }
    reset_tree();
    reset_table();
    btn_pause->setText(translate("btn_pause"));
    btn_stop->show();
    restart_recovery();
}

void recovery_window_c::on_check_all(bool value)
{
    table_model_->set_all_checked(value);
}

void recovery_window_c::on_sort_column(int column)
{
    if (const std::optional<Qt::SortOrder> order = sorted_->sort_by_column(column))
        header->setSortIndicator(column, *order);
}

void recovery_window_c::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int w = width(), h = height();
    btn_back->move(200, h - 49);
    btn_recovery->move(w - 300, h - 49);
    btn_pause->move(360, 29);
    btn_stop->move(470, 29);
    btn_filter->move(w - 130, 29);
    table_view->setGeometry(212, 86 + int(0.4 * (h - 143)), w - 222, int(0.6 * (h - 143)));
    tv_dirtree->setGeometry(10, 79, 193, h - 137);
}

QString recovery_window_c::status_text()
{
    recovery_status_c::activity_s now;
    now.writing = writer_running();
    now.written = writer_done_;
    now.to_write = writer_rows_;
    if (file_jobs_.busy())
        now.filing = filing_text_;
    now.scanning = scan_busy;
    now.waiting = start_waiting_;
    return status_.text(volume, deep_scan != 0, now);
}

void recovery_window_c::paintEvent(QPaintEvent*)
{
    if (!isVisible())
        return;
    const int w = width(), h = height();
    const int p = int(0.4 * (h - 143));
    QPainter painter(this);
    const QPixmap band(QStringLiteral(":/images/background/bai.png"));
    painter.fillRect(QRect(0, 0, w, band.height()), QBrush(band));
    status_.paint(painter, w, status_text(), found_files());
    painter.setPen(QColor(139, 184, 241));
    painter.drawRect(212, 79, w - 222, p);
    painter.setPen(Qt::black);
    painter.setFont(QFont(QStringLiteral("Verdana"), 10));
    painter.fillRect(213, 80, w - 223, int(0.4 * (h - 143) - 1.0), Qt::white);
    if (preview_pane_->shown)
        preview_pane_->paint(painter, w, h);
}
