#pragma once
// The drive page: the physical drives (the drive list, its blank first item painted as the
// header), one of which the user picks for a partition search. The main window takes its
// buttons' clicks and asks selected_drive() when a search is to start. The page shows the
// process-wide drive list through its model's copy, taken again whenever the list is rebuilt.
#include <QList>
#include <optional>

#include "disk/drive_item.h"
#include "pages/list_page.h"

class drive_model_c;

class drive_window_c : public list_page_c {
    Q_OBJECT
public:
    explicit drive_window_c(QWidget* parent = nullptr);

    QListView* const lv_drives;

    // The current row's item (the blank item for the header row); nothing without a current row.
    std::optional<drive_item_s> selected_drive() const;
    // Shows `list` and makes the first drive the current row.
    void set_drive_list(const QList<drive_item_s>& list);
    // Shows the process-wide drive list anew, after the main window has installed a new
    // inventory of it, with no current row.
    void refresh();

private:
    drive_model_c* const model;
};
