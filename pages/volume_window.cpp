/*
 * Builds the volume page on the shared list page, shows the volumes through a volume_model_c
 * painted by paint_volume_row, and passes a double click on as start_scan.
 */
#include "pages/volume_window.h"

#include "pages/ui_volume_form.h"
#include "pages/volume_model.h"
#include "skin/message_box.h"
#include "volumes/volume_enumeration.h"

volume_window_c::volume_window_c(QWidget* parent)
    : list_page_c(Ui_VolumeForm, parent),
      lv_volumes(list()),
      model(show_records<volume_model_c>(volume_header, paint_volume_row))
{
    connect(lv_volumes, &QListView::doubleClicked, this, &volume_window_c::on_double_clicked);
}

void volume_window_c::set_volume_list(const QList<volume_item_s>& list)
{
    model->set_items(list);
}

void volume_window_c::refresh()
{
    set_volume_list(volume_item_list);
}

std::optional<volume_item_s> volume_window_c::selected_volume()
{
    std::optional<volume_item_s> chosen = current_item(lv_volumes, model);
    if (!chosen) {
        warning_box(this, "scan_nosel_warning", QMessageBox::Ok);
    }
    return chosen;
}

void volume_window_c::on_double_clicked(const QModelIndex&)
{
    // The clicked index is not used: the scan's volume comes from the current row through
    // selected_volume().
    emit start_scan();
}
