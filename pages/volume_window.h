#pragma once
// The volume page: the logical volumes (the volume list, its blank first item painted as the
// header), one of which the user picks for a file scan. The main window takes its buttons'
// clicks and asks selected_volume() when a scan is to start; a double click on a row asks for
// the scan too (start_scan). The page shows the process-wide volume list through its model's copy,
// taken again whenever the list is rebuilt.
#include <QList>
#include <optional>

#include "pages/list_page.h"
#include "volumes/volume_item.h"

class volume_model_c;

class volume_window_c : public list_page_c {
    Q_OBJECT
public:
    explicit volume_window_c(QWidget* parent = nullptr);

    QListView* const lv_volumes;

    // The current row's item (the blank item for the header row). Without a current row it
    // says so in a box and gives nothing.
    std::optional<volume_item_s> selected_volume();
    // Shows `list`. No row is current afterwards.
    void set_volume_list(const QList<volume_item_s>& list);
    // Shows the process-wide volume list anew, after the main window has installed a new
    // inventory of it.
    void refresh();

signals:
    void start_scan();

public slots:
    void on_double_clicked(const QModelIndex& index);

private:
    volume_model_c* const model;
};
