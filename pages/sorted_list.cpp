#include "pages/sorted_list.h"

#include <QMouseEvent>
#include <QPainter>

#include "pages/page_look.h"

int list_header_s::column_at(int x, int width) const
{
    int column = 0;
    for (const double line : lines) {
        if (x >= share_of(width, line)) {
            ++column;
        }
    }
    return column;
}

sorted_list_c::sorted_list_c(QObject* parent) : QSortFilterProxyModel(parent) {}

void sorted_list_c::sort_by_column(int column)
{
    const bool again = column == column_;
    column_ = column;
    setSortRole(sort_key_role + column);
    // The model has one column: the role says which of the header's columns sorts.
    sort(0, again && sortOrder() == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
}

bool sorted_list_c::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const bool left_header = left.data(header_role).toBool();
    const bool right_header = right.data(header_role).toBool();
    if (left_header || right_header) {
        // A descending sort asks with the two sides swapped: the header comes first either way.
        return left_header != right_header && left_header == (sortOrder() == Qt::AscendingOrder);
    }
    return QSortFilterProxyModel::lessThan(left, right);
}

void paint_list_header(QPainter& p, const QRect& r, const list_header_s& header, const sorted_list_c* sorted)
{
    const int w = r.width();
    paint_header_ground(p, r, header.lines);
    p.setPen(Qt::black);
    p.setFont(QFont(QString::fromLatin1(header.font), 10));
    for (const header_title_s& title : header.titles) {
        p.drawText(share_of(w, title.share) + title.offset, r.top() + 20, title.text());
    }
    const int column = sorted ? sorted->sorted_column() : -1;
    if (column < 0 || column > static_cast<int>(header.lines.size())) {
        return;
    }
    const int right = column < static_cast<int>(header.lines.size()) ? share_of(w, header.lines[column]) : w;
    paint_sort_arrow(p, QRect(QPoint(0, r.top()), QPoint(right - 1, r.bottom())), sorted->sortOrder());
}

namespace {

// Presses on a list's header row: the first button press sorts by the column under the
// pointer; every press, release and double click there is kept from the view, so the header
// neither becomes the current row nor starts what a double click on a row starts.
class header_clicks_c : public QObject {
public:
    header_clicks_c(QListView* list, sorted_list_c* sorted, const list_header_s& header)
        : QObject(list), list_(list), sorted_(sorted), header_(header)
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
            type != QEvent::MouseButtonDblClick) {
            return false;
        }
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        if (!list_->indexAt(at).data(header_role).toBool()) {
            return false;
        }
        if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            sorted_->sort_by_column(header_.column_at(at.x(), list_->viewport()->width()));
            list_->viewport()->update();
        }
        return true;
    }

private:
    QListView* list_;
    sorted_list_c* sorted_;
    const list_header_s& header_;
};

}  // namespace

sorted_list_c* show_sorted(QListView* list, QAbstractItemModel* model, const list_header_s& header)
{
    auto* sorted = new sorted_list_c(list);
    sorted->setSourceModel(model);
    list->setModel(sorted);
    list->viewport()->installEventFilter(new header_clicks_c(list, sorted, header));
    return sorted;
}
