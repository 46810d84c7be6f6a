#include "pages/list_page.h"

#include <QPainter>

#include "pages/page_look.h"

void list_page_c::set_page_parts(QPushButton* back, QPushButton* refresh, QPushButton* scan, QListView* list,
                                 QAbstractItemModel* model, QAbstractItemDelegate* delegate)
{
    buttons_ = {back, refresh, scan};
    list_ = list;
    list->setModel(model);
    list->setItemDelegate(delegate);
    size_and_name_list_buttons(back, refresh, scan);
}

void list_page_c::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint_select_heading(p, width());
}

void list_page_c::resizeEvent(QResizeEvent* event)
{
    if (list_) {
        place_list_page(width(), height(), buttons_[0], buttons_[1], buttons_[2], list_);
    }
    QWidget::resizeEvent(event);
}
