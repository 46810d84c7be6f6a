#pragma once
// What the drive and volume pages share: their form (a list and three buttons), the heading
// over the light band, the three buttons along the bottom with the list above them and their
// clicks to the main window, the list shown sorted as the user chooses, and the record of the
// list's current row.
#include <QListView>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <optional>

#include "pages/item_list_model.h"

// Shows `model` in `list` in the order the user sorts it (sorted_list.h), each row painted
// by `paint_row` and the header row as `header` lays it out. Gives the sorted list.
template <typename item_t>
sorted_list_c* show_list(QListView* list, item_list_model<item_t>* model, const list_header_s& header,
                         typename item_delegate_c<item_t>::paint_row_f paint_row)
{
    list->setItemDelegate(new item_delegate_c<item_t>(header, paint_row, list));
    return show_sorted(list, model, header);
}

// The record of `list`'s current row, found in `model` through the sorted order the list
// shows (the blank item for the header row); nothing without a current row.
template <typename item_t>
std::optional<item_t> current_item(const QListView* list, const item_list_model<item_t>* model)
{
    const auto* sorted = qobject_cast<const QSortFilterProxyModel*>(list->model());
    const QModelIndex current = sorted ? sorted->mapToSource(list->currentIndex()) : QModelIndex();
    if (!model || !current.isValid() || current.model() != model) {
        return std::nullopt;
    }
    return model->at(current.row());
}

class main_window_c;

// A list page's form as designed; the page's constructor and resizeEvent then size and place
// its parts again.
struct list_form_s {
    const char* name;  // the page's object name
    QSize size;
    const char* title;
    const char* list_name;
    QRect list;
    std::array<int, 3> buttons_x;  // Back, Refresh and Scan, each 75 x 23 at y 370
};

// The main window's slots that a list page's Back, Refresh and Scan go to.
using list_clicks_t = std::array<void (main_window_c::*)(), 3>;

class list_page_c : public QWidget {
public:
    QPushButton* btn_back = nullptr;
    QPushButton* btn_refresh = nullptr;
    QPushButton* btn_scan = nullptr;

    // Sends the clicks of Back, Refresh and Scan to those slots of the main window.
    void connect_buttons(main_window_c* main_window, const list_clicks_t& clicks);

protected:
    // Builds the form: the list, and the three buttons with their size and names.
    list_page_c(const list_form_s& form, QWidget* parent);

    QListView* list() const { return list_; }

    // A model of the page's records (owned by the list) that the list shows as show_list does.
    template <typename model_t>
    model_t* show_records(const list_header_s& header,
                          typename item_delegate_c<typename model_t::item_type>::paint_row_f paint_row)
    {
        auto* model = new model_t(list_);
        sorted_ = show_list(list_, model, header, paint_row);
        return model;
    }

    // Makes the row that shows the model's row `row` current, wherever the sort put it.
    void make_current(const QModelIndex& row);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QListView* list_ = nullptr;
    sorted_list_c* sorted_ = nullptr;
};
