#include "pages/list_page.h"

#include <QPainter>

#include "pages/page_look.h"

void list_page_c::make_current(const QModelIndex& row)
{
    list_->setCurrentIndex(sorted_->mapFromSource(row));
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
