#pragma once
// What the drive and volume pages share: the heading over the light band, the three buttons
// along the bottom with the list above them, the list shown sorted as the user chooses, and
// the record of the list's current row.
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

class list_page_c : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The parts that the page places as it is resized, once its form has made them: the
    // buttons get their size and names, the list shows `model` as show_list does.
    template <typename item_t>
    void set_page_parts(QPushButton* back, QPushButton* refresh, QPushButton* scan, QListView* list,
                        item_list_model<item_t>* model, const list_header_s& header,
                        typename item_delegate_c<item_t>::paint_row_f paint_row)
    {
        buttons_ = {back, refresh, scan};
        list_ = list;
        sorted_ = show_list(list, model, header, paint_row);
        size_and_name_list_buttons(back, refresh, scan);
    }

    // Makes the row that shows the model's row `row` current, wherever the sort put it.
    void make_current(const QModelIndex& row);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::array<QPushButton*, 3> buttons_{};  // Back, Refresh, Scan
    QListView* list_ = nullptr;
    sorted_list_c* sorted_ = nullptr;
};
