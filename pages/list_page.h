#pragma once
// What the drive and volume pages share: the heading over the light band, the three buttons
// along the bottom with the list above them, and the record of the list's current row.
#include <QListView>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <optional>

#include "pages/item_list_model.h"

class list_page_c : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The parts that the page places as it is resized, once its form has made them; the list
    // gets its model and delegate, the buttons their size and names.
    void set_page_parts(QPushButton* back, QPushButton* refresh, QPushButton* scan, QListView* list,
                        QAbstractItemModel* model, QAbstractItemDelegate* delegate);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::array<QPushButton*, 3> buttons_{};  // Back, Refresh, Scan
    QListView* list_ = nullptr;
};

// The record of `list`'s current row (the blank item for the header row); nothing without a
// current row.
template <typename item_t>
std::optional<item_t> current_item(const QListView* list, const item_list_model<item_t>* model)
{
    const QModelIndex current = list->currentIndex();
    if (!model || !current.isValid() || current.model() != model) {
        return std::nullopt;
    }
    return model->at(current.row());
}
