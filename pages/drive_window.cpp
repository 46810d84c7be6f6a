#include "pages/drive_window.h"

#include "app/main_window.h"
#include "disk/drive_list.h"
#include "pages/drive_model.h"

drive_window_c::drive_window_c(main_window_c* main_window, QWidget* parent)
    : list_page_c(parent), main_window(main_window)
{
    setupUi(this);
    model = new drive_model_c(lv_drives);
    set_page_parts(btn_back, btn_refresh, btn_scan, lv_drives, model, drive_header, paint_drive_row);
    connect(btn_refresh, &QPushButton::clicked, main_window, &main_window_c::on_click_drive_refresh);
    connect(btn_back, &QPushButton::clicked, main_window, &main_window_c::on_click_drive_back);
    connect(btn_scan, &QPushButton::clicked, main_window, &main_window_c::on_click_drive_scan);
}

void drive_window_c::set_drive_list(const QList<drive_item_s>& list)
{
    model->set_items(list);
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
