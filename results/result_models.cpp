/*
 * Backs the recovery page's tree and table views. TreeModel turns a result tree into Qt indexes
 * whose internal id is the folder's position in the tree, with position 0 as the single root row.
 * recovery_model_c reads and changes the page's row list through a pointer, while sorted_rows_c
 * sorts it by raw keys rather than shown text. recovery_delegate_c and MyHeaderView draw the rows,
 * the check boxes and the header. MyHeaderView's check_all and sort_column signals, and
 * MyQTableView's extra clicked signal, carry header presses and keyboard moves to whoever connects
 * them.
 */
#include "results/result_models.h"

#include <QApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <algorithm>

#include "pages/page_look.h"
#include "settings/localisation.h"

TreeModel::TreeModel(result_tree_s tree, QObject* parent)
    : QAbstractItemModel(parent), tree_(std::move(tree)), folder_icon_(QStringLiteral(":/images/recovery/folder.png"))
{
    // Index lookups need each folder's row under its parent, so it is computed once here by
    // scanning every folder's children. Position 0 has no parent and keeps the 0 it is given.
    row_in_parent_.assign(tree_.folders.size(), 0);
    for (const result_folder_s& f : tree_.folders)
        for (std::size_t i = 0; i < f.children.size(); ++i)
            row_in_parent_[f.children[i]] = int(i);
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0 || tree_.folders.empty())
        return {};
    // At the top level only the root exists, so any row other than 0 gives an invalid index.
    if (!parent.isValid())
        return row == 0 ? createIndex(0, 0, quintptr(0)) : QModelIndex();
    const result_folder_s& f = folder(parent);
    if (std::size_t(row) >= f.children.size())
        return {};
    // The internal id is the child's position in tree_.folders, which folder() later uses to find
    // it.
    return createIndex(row, 0, quintptr(f.children[row]));
}

QModelIndex TreeModel::parent(const QModelIndex& child) const
{
    // The root (id 0) has no parent. Returning an invalid index here ends the view's walk upward.
    if (!child.isValid() || child.internalId() == 0)
        return {};
    const std::size_t p = tree_.folders[child.internalId()].parent;
    // The root's own row is 0, while any other folder's row comes from row_in_parent_.
    return createIndex(p == 0 ? 0 : row_in_parent_[p], 0, quintptr(p));
}

int TreeModel::rowCount(const QModelIndex& parent) const
{
    if (tree_.folders.empty())
        return 0;
    if (!parent.isValid())
        return 1;
    // Only column 0 has children, so a view asking for children of another column gets none.
    return parent.column() == 0 ? int(folder(parent).children.size()) : 0;
}

int TreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant TreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::DisplayRole)
        return folder(index).name;
    if (role == Qt::DecorationRole)
        return folder_icon_;
    return {};
}

QModelIndex TreeModel::index_of(const QString& path) const
{
    QModelIndex found;
    // walk keeps visiting after a match, so the !found.isValid() guard keeps the first folder
    // whose path matches.
    tree_.walk([&](const result_folder_s&, std::size_t position, const QString& p) {
        if (!found.isValid() && p == path)
            found = createIndex(position == 0 ? 0 : row_in_parent_[position], 0, quintptr(position));
    });
    return found;
}

recovery_model_c::recovery_model_c(QList<recovery_item_s>* rows, QObject* parent)
    : QAbstractTableModel(parent), rows_(rows)
{
}

int recovery_model_c::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_->size());
}

int recovery_model_c::columnCount(const QModelIndex&) const
{
    return 5;
}

QVariant recovery_model_c::data(const QModelIndex& index, int role) const
{
    // Rejects indexes from another model or with a parent, so rows_->at below is only reached with
    // a row in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const recovery_item_s& row = rows_->at(index.row());
    switch (role) {
    case Qt::ToolTipRole:
        // An overwritten row gets the first tip. A partly overwritten one shows its in-use cluster
        // count against its total, e.g. 3 of 12.
        if (row.overwritten)
            return translate("recovery_overwritten_tip");
        if (row.in_use_clusters > 0)
            return translate("recovery_partly_overwritten_tip").arg(row.in_use_clusters).arg(row.clusters);
        return {};
    case sort_key_role:
        // Keys are raw values, so sizes and dates sort numerically rather than by their formatted
        // text.
        switch (index.column()) {
        case 1:
            return row.name;
        case 2:
            return QVariant::fromValue<qulonglong>(row.size);
        case 3:
            return QVariant::fromValue<qlonglong>(row.date1);
        case 4:
            return QVariant::fromValue<qlonglong>(row.date2);
        default:
            return {};
        }
    case Qt::DisplayRole:
        return cell_text(row, index.column());
    case row_role:
        return QVariant::fromValue(row);
    default:
        return {};
    }
}

QVariant recovery_model_c::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const keys[] = {nullptr, "recovery_name", "drive_size", "recovery_date1", "recovery_date2"};
    if (section == 0)
        return QStringLiteral("checkbox");
    if (section > 0 && section < 5)
        return translate(keys[section]);
    return {};
}

void recovery_model_c::show_rows(const QList<recovery_item_s>& rows)
{
    // The list is replaced between the reset calls so views drop every index they held into the
    // old rows.
    beginResetModel();
    *rows_ = rows;
    endResetModel();
}

void recovery_model_c::set_checked(int row, bool value)
{
    if (row < 0 || row >= rows_->size())
        return;
    (*rows_)[row].checked = value ? 1 : 0;
    // Only column 0 is signalled, as the check box is the one cell a check changes.
    emit dataChanged(index(row, 0), index(row, 0));
}

void recovery_model_c::set_all_checked(bool value)
{
    for (recovery_item_s& r : *rows_)
        r.checked = value ? 1 : 0;
    // One dataChanged covers every row. An empty list sends nothing, since index(-1, 0) would be
    // invalid.
    if (!rows_->isEmpty())
        emit dataChanged(index(0, 0), index(int(rows_->size()) - 1, 0));
}

sorted_rows_c::sorted_rows_c(QObject* parent) : QSortFilterProxyModel(parent)
{
    // Makes the proxy compare recovery_model_c's sort keys instead of display text.
    setSortRole(recovery_model_c::sort_key_role);
}

std::optional<Qt::SortOrder> sorted_rows_c::sort_by_column(int column)
{
    if (column < 1 || column > 4)
        return std::nullopt;
    // Each column flips its own flag, which starts false. Sorting column 2 twice gives ascending,
    // then descending, and column 3's order is unaffected.
    const Qt::SortOrder order = (ascending_[column] = !ascending_[column]) ? Qt::AscendingOrder : Qt::DescendingOrder;
    sort(column, order);
    return order;
}

QString cell_text(const recovery_item_s& row, int column)
{
    switch (column) {
    case 1:
        if (row.overwritten)
            return QStringLiteral("%1  (%2)").arg(row.name, translate("recovery_overwritten"));
        if (row.in_use_clusters > 0)
            return QStringLiteral("%1  (%2)").arg(row.name, translate("recovery_partly_overwritten"));
        return row.name;
    case 2:
        return format_size(row.size);
    case 3:
    case 4: {
        // 0 is no time stamp at all (a file found by its signature has none), not 1970-01-01.
        const std::int64_t seconds = column == 3 ? row.date1 : row.date2;
        const QDateTime t = QDateTime::fromSecsSinceEpoch(seconds);
        // An invalid or zero time gives an empty cell.
        return seconds != 0 && t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd")) : QString();
    }
    default:
        return {};
    }
}

recovery_delegate_c::recovery_delegate_c(QObject* parent)
    : QStyledItemDelegate(parent),
      unchecked_(QStringLiteral(":/images/partition_search/check1.png")),
      checked_(QStringLiteral(":/images/partition_search/check2.png"))
{
}

void recovery_delegate_c::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QVariant v = index.data(recovery_model_c::row_role);
    // A model without row_role gets the default painting.
    if (!v.canConvert<recovery_item_s>()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const recovery_item_s row = v.value<recovery_item_s>();
    // save and restore keep this cell's pen and font from reaching the next cell's painting.
    painter->save();
    // Even rows are tinted, and a selected row's fill is drawn over the tint.
    if (index.row() % 2 == 0)
        painter->fillRect(option.rect, QColor(241, 250, 255));
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect, QColor(81, 149, 206));
    painter->setFont(QFont(QStringLiteral("Segoe UI Symbol"), 8));
    // A file whose start another file took is written in red, its name marked.
    if (row.overwritten && !(option.state & QStyle::State_Selected))
        painter->setPen(QColor(180, 30, 30));
    if (index.column() == 0) {
        const QPixmap& box = row.checked ? checked_ : unchecked_;
        const int side = box.width();
        // The box is drawn as a square whose side is the pixmap's width.
        painter->drawPixmap(QRect(option.rect.x() + 10, option.rect.y() + 10, side, side), box);
    } else {
        painter->drawText(option.rect.adjusted(10, 0, 0, 0), Qt::AlignVCenter | Qt::AlignJustify,
                          cell_text(row, index.column()));
    }
    painter->restore();
}

MyHeaderView::MyHeaderView(QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent),
      unchecked_(QStringLiteral(":/images/partition_search/check1.png")),
      checked_(QStringLiteral(":/images/partition_search/check2.png"))
{
}

QSize MyHeaderView::sizeHint() const
{
    QSize s = QHeaderView::sizeHint();
    s.setHeight(24);
    return s;
}

void MyHeaderView::mousePressEvent(QMouseEvent* event)
{
    const int x = int(event->position().x());
    const int s0 = sectionSize(0);
    // Section 0 is taken to start at x 0. A press there flips the header box and tells listeners
    // to check or uncheck every row.
    if (x <= s0) {
        all_checked = !all_checked;
        emit check_all(all_checked);
    } else {
        int left = s0;
        // Section edges are summed in column order. With section 0 at 30 and column 1 at 200, x
        // 100 sorts column 1, while x 230 falls on a border and matches neither column.
        for (int column = 1; column <= 4; ++column) {
            const int right = left + sectionSize(column);
            // A press exactly on a border between two sections belongs to neither.
            if (x > left && x < right && (column == 1 || x != left)) {
                emit sort_column(column);
                break;
            }
            left = right;
        }
    }
    // Repaints the header so the flipped check box shows at once.
    viewport()->update();
    // The base handler still runs, so the header's own press handling is kept.
    QHeaderView::mousePressEvent(event);
}

void MyHeaderView::paintSection(QPainter* painter, const QRect& rect, int logical_index) const
{
    painter->save();
    painter->fillRect(rect, QColor(232, 246, 255));
    painter->setPen(QPen(QColor(211, 231, 255), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    // The border is drawn one pixel left of the section, with a bottom line across it.
    painter->drawLine(rect.x() - 1, rect.y(), rect.x() - 1, rect.y() + rect.height());
    painter->drawLine(rect.x(), rect.y() + rect.height() - 1, rect.x() + rect.width(), rect.y() + rect.height() - 1);
    painter->setFont(QFont(QStringLiteral("Arial"), 8));
    painter->setPen(Qt::black);
    static const char* const keys[] = {nullptr, "recovery_name", "drive_size", "recovery_date1", "recovery_date2"};
    if (logical_index == 0) {
        const int side = unchecked_.width();
        painter->drawPixmap(QRect(rect.x() + 10, rect.y() + 5, side, side), all_checked ? checked_ : unchecked_);
    } else if (logical_index > 0 && logical_index < 5) {
        painter->drawText(rect.x() + 15, rect.y() + 14, translate(keys[logical_index]));
        // The arrow appears only on the section the indicator names, and only while it is shown.
        if (isSortIndicatorShown() && sortIndicatorSection() == logical_index)
            paint_sort_arrow(*painter, rect, sortIndicatorOrder());
    }
    painter->restore();
}

void MyQTableView::keyPressEvent(QKeyEvent* event)
{
    const QModelIndex before = currentIndex();
    QTableView::keyPressEvent(event);
    const QModelIndex now = currentIndex();
    // A key that leaves the row unchanged (left, right) sends nothing. A move to another row
    // reaches the same slot as a mouse click.
    if (now.isValid() && now.row() != before.row())
        emit clicked(now);
}
