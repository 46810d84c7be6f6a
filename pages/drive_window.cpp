/*
 * Shows drives in a list page and hands back the current row's drive as the selection.
 */
#include "pages/drive_window.h"

#include "disk/drive_list.h"
#include "pages/drive_model.h"
#include "pages/ui_drive_form.h"

drive_window_c::drive_window_c(QWidget* parent)
    : list_page_c(Ui_DriveForm, parent),
      lv_drives(list()),
      model(show_records<drive_model_c>(drive_header, paint_drive_row))
{
}

void drive_window_c::set_drive_list(const QList<drive_item_s>& list)
{
    model->set_items(list);
    // Row 0 is the header item, so a drive is made current only when at least one follows it.
    if (list.size() > 1) {
        make_current(model->index(1));
    }
}

void drive_window_c::refresh()
{
    model->set_items(drive_list);
}

std::optional<drive_item_s> drive_window_c::selected_drive() const
{
    return current_item(lv_drives, model);
}
