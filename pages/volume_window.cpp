#include "pages/volume_window.h"

#include "app/main_window.h"
#include "pages/volume_model.h"
#include "skin/message_box.h"
#include "volumes/volume_enumeration.h"

volume_window_c::volume_window_c(main_window_c* main_window, QWidget* parent)
    : list_page_c(parent), main_window(main_window)
{
    setupUi(this);
    model = new volume_model_c(lv_volumes);
    set_page_parts(btn_back, btn_refresh, btn_scan, lv_volumes, model, volume_header, paint_volume_row);
    connect(btn_scan, &QPushButton::clicked, main_window, &main_window_c::on_click_volume_scan);
    connect(this, &volume_window_c::start_scan, main_window, &main_window_c::on_click_volume_scan);
    connect(btn_back, &QPushButton::clicked, main_window, &main_window_c::on_click_volume_back);
    connect(btn_refresh, &QPushButton::clicked, main_window, &main_window_c::on_click_volume_refresh);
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
    emit start_scan();
}
