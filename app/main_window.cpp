/*
 * Builds the five pages, stacks them in one grid cell and switches between them with show_page,
 * which hides the current page and raises the chosen one by index: 0 home, 1 volumes, 2 drives, 3
 * partitions, 4 recovery. The click slots check startup_done before using the lists and scan_busy
 * before leaving a scan. Refresh runs take_inventory on the inventory_jobs runner and installs the
 * result into both list pages when it arrives. The thread keeper holds the runner, cancels work
 * when the window closes and waits for adopted threads in the destructor.
 */
#include "app/main_window.h"

#include <QCloseEvent>
#include <QIcon>

#include "app/home_window.h"
#include "disk/drive_list.h"
#include "pages/drive_window.h"
#include "pages/partition_window.h"
#include "pages/volume_window.h"
#include "results/recovery_window.h"
#include "skin/message_box.h"
#include "skin/shell_state.h"
#include "volumes/inventory.h"
#include "volumes/volume_enumeration.h"

main_window_c::main_window_c(QWidget* parent) : QSkinWidget(parent)
{
    setupUi(this);

    home_page = new home_window_c(this, this);
    volume_page = new volume_window_c(this);
    // Every page but home starts hidden, so exactly one page is visible from the start.
    volume_page->hide();
    drive_page = new drive_window_c(this);
    drive_page->hide();
    partition_page = new partition_window_c(this, this);
    partition_page->hide();
    recovery_page = new recovery_window_c(this);
    recovery_page->hide();

    // Adopted so that closing the window cancels an inventory still being taken.
    threads.adopt(&inventory_jobs);
    // Resume shows the recovery page only once the page reports its saved result as read.
    connect(recovery_page, &recovery_window_c::loaded, this, [this] { show_page(4); });
    connect(recovery_page->btn_back, &QPushButton::clicked, this, &main_window_c::on_click_recovery_back);
    // The list pages' Back, Refresh and Scan; a double click on a volume asks for its scan too.
    volume_page->connect_buttons(this, {&main_window_c::on_click_volume_back, &main_window_c::on_click_volume_refresh,
                                        &main_window_c::on_click_volume_scan});
    connect(volume_page, &volume_window_c::start_scan, this, &main_window_c::on_click_volume_scan);
    drive_page->connect_buttons(this, {&main_window_c::on_click_drive_back, &main_window_c::on_click_drive_refresh,
                                       &main_window_c::on_click_drive_scan});

    for (QWidget* page :
         {static_cast<QWidget*>(home_page), static_cast<QWidget*>(volume_page), static_cast<QWidget*>(drive_page),
          static_cast<QWidget*>(partition_page), static_cast<QWidget*>(recovery_page)}) {
        // All five pages share cell (0,0) and overlap; only hide, show and raise decide which one
        // is seen.
        gridLayout->addWidget(page, 0, 0, 1, 1);
    }
    home_page->raise();
    // Must be set before the first show_page, which hides current_page without a null check.
    current_page = home_page;

    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setWindowIcon(QIcon(QStringLiteral(":/images/top.ico")));
}

main_window_c::~main_window_c()
{
    // Runs before the members and the child pages are destroyed, so adopted threads have ended
    // before anything they use goes away.
    threads.stop_all();
}

void main_window_c::show_page(int number)
{
    QWidget* pages[] = {home_page, volume_page, drive_page, partition_page, recovery_page};
    // An index outside 0..4, for example 5, is ignored and the current page stays.
    if (number < 0 || number >= int(std::size(pages))) {
        return;
    }
    current_page->hide();
    current_page = pages[number];
    current_page->raise();
    current_page->show();
    update();
}

void main_window_c::leave_recovery_page()
{
    recovery_page->cancel_scan();
    recovery_page->reset_page();
}

void main_window_c::on_click_home_start()
{
    // startup_done is raised by the start-up worker; before then the pages have been given no
    // lists.
    if (!startup_done) {
        warning_box(this, "startup_warning", QMessageBox::Ok);
        return;
    }
    show_page(1);
}

void main_window_c::on_click_home_resume()
{
    if (!startup_done) {
        warning_box(this, "startup_warning", QMessageBox::Ok);
        return;
    }
    recovery_page->load_scan_result();  // the page is shown once the result is read (loaded())
}

void main_window_c::on_click_volume_back()
{
    show_page(0);
}

void main_window_c::on_click_recovery_back()
{
    // The question is asked only while a scan runs; answering No keeps the user on the recovery
    // page.
    if (scan_busy && warning_box(this, "back_warning", QMessageBox::Yes | QMessageBox::No) == QMessageBox::No) {
        return;
    }
    // The scan is cancelled and the page reset before leaving, so a later scan starts from an
    // empty page.
    leave_recovery_page();
    show_page(1);
}

void main_window_c::on_click_volume_refresh()
{
    refresh_inventory();
}

void main_window_c::refresh_inventory()
{
    // A second click while the disks are listed waits for the same inventory.
    if (inventory_jobs.busy()) {
        return;
    }
    // The result travels as a QVariant and is unwrapped with value<inventory_s> in the completion
    // callback.
    inventory_jobs.start([](job_control_c&) { return QVariant::fromValue(take_inventory()); }, this,
                         [this](const QVariant& result, bool cancelled) {
                             // A cancelled job, for example one cancelled by closing the window,
                             // leaves both pages unchanged.
                             if (cancelled) {
                                 return;
                             }
                             // Both pages show the process-wide lists: both get the new ones.
                             install_inventory(result.value<inventory_s>());
                             volume_page->refresh();
                             drive_page->refresh();
                         });
}

void main_window_c::on_click_volume_scan()
{
    const std::optional<volume_item_s> volume = volume_page->selected_volume();
    if (!volume) {
        return;  // the volume page has warned already
    }
    // A volume without a device name cannot be scanned; the user is warned and stays on the volume
    // page.
    if (volume->device_name.isEmpty()) {
        warning_box(this, "main_warning2", QMessageBox::NoButton, QStringLiteral("Vantrel"));
        return;
    }
    // A nonzero result means the scan did not start, and the volume page stays shown.
    if (recovery_page->start_recovery(*volume, scan_mode) != 0) {
        return;
    }
    show_page(4);
}

void main_window_c::on_click_drive_scan()
{
    const std::optional<drive_item_s> drive = drive_page->selected_drive();
    // No selection and a drive without a path get the same warning.
    if (!drive || drive->path.isEmpty()) {
        warning_box(this, "main_warning1", QMessageBox::NoButton, QStringLiteral("Vantrel"));
        return;
    }
    partition_page->start_search(*drive);
    show_page(3);
}

void main_window_c::on_click_drive_refresh()
{
    refresh_inventory();
}

void main_window_c::on_click_drive_back()
{
    show_page(0);
}

void main_window_c::restore_table_backup()
{
    // The selection is passed on as an optional, so it may be empty.
    partition_page->restore_backup(drive_page->selected_drive());
}

void main_window_c::on_click_partition_back()
{
    // The search is stopped before the page changes; Back leads to page 1, the volume page.
    partition_page->stop_search();
    show_page(1);
}

void main_window_c::on_init_finished()
{
    // Reads the lists the start-up worker filled; connected to init_finished, so the lists are
    // complete here.
    volume_page->set_volume_list(volume_item_list);
    drive_page->set_drive_list(drive_list);
}

void main_window_c::closeEvent(QCloseEvent* event)
{
    QSkinWidget::closeEvent(event);
    // Everything running is asked to stop; the window goes at once, and its destructor
    // waits for what is still ending (a file being written is finished first).
    if (event->isAccepted()) {
        threads.ask_all();
    }
}
