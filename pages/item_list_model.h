#pragma once
// What the drive, volume and partition lists share: a model over the page's own copy of a
// list of records (row 0 the blank record that the delegate paints as the header), which
// takes a new list as a reset and a record found later as an inserted row and gives each
// row's sort keys, and a delegate that paints each row's ground and then the header (with
// the sort the list is shown in) or the record.
#include <QAbstractListModel>
#include <QList>
#include <QPainter>
#include <QString>
#include <QStyledItemDelegate>
#include <QVariant>
#include <optional>

#include "pages/page_look.h"
#include "pages/sorted_list.h"

// The record a variant holds, when it holds exactly that type.
template <typename item_t>
std::optional<item_t> held_item(const QVariant& value)
{
    if (value.metaType() != QMetaType::fromType<item_t>()) {
        return std::nullopt;
    }
    return value.value<item_t>();
}

template <typename item_t>
class item_list_model : public QAbstractListModel {
public:
    using item_type = item_t;

    explicit item_list_model(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(items.size());
    }

    // The row's text (display role), its tool tip, the record itself (item_role), whether it
    // is the header (header_role), its number (number_role) and its sort keys.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override
    {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
            return {};
        }
        const item_t& item = items.at(index.row());
        switch (role) {
        case Qt::ToolTipRole: {
            const QString tip = tool_tip(item);
            return tip.isEmpty() ? QVariant() : QVariant(tip);
        }
        case Qt::DisplayRole:
            return text(item);
        case item_role:
            return QVariant::fromValue(item);
        case header_role:
            return is_header(item);
        case number_role:
            return index.row();
        default:
            return role >= sort_key_role ? sort_key(item, role - sort_key_role, index.row()) : QVariant();
        }
    }

    // Whether the record is the blank one that stands for the header.
    virtual bool is_header(const item_t&) const = 0;

    // What the rows are sorted by for the header's `column`, for the record at `number` in
    // this list.
    virtual QVariant sort_key(const item_t&, int column, int number) const = 0;

    // The row as text (what a screen reader or a search through the view reads); the
    // delegate paints more.
    virtual QString text(const item_t&) const = 0;

    // The whole text of a row whose painted name may be shortened in the middle (a long image
    // path), shown when the pointer rests on it; none by default.
    virtual QString tool_tip(const item_t&) const { return {}; }

    // Shows `list` in place of what was shown (a model reset: no row stays current).
    void set_items(const QList<item_t>& list)
    {
        beginResetModel();
        items = list;
        endResetModel();
    }

    // Adds `item` as the last row.
    void append(const item_t& item)
    {
        const int row = static_cast<int>(items.size());
        beginInsertRows({}, row, row);
        items.append(item);
        endInsertRows();
    }

    // Shows `item` in row `row` in place of what it showed, when they differ.
    void replace(int row, const item_t& item)
    {
        if (items.at(row) == item) {
            return;
        }
        items[row] = item;
        emit dataChanged(index(row), index(row));
    }

    const QList<item_t>& list() const { return items; }
    const item_t& at(int row) const { return items.at(row); }

private:
    QList<item_t> items;
};

// Paints the rows of an item_list_model: each row's ground, then the header for the blank
// record (as `header` lays it out, with the sort of the list it is shown in) or the record
// itself through `paint_row` with the record's number; every row is the view's width by 30
// pixels.
template <typename item_t>
class item_delegate_c : public QStyledItemDelegate {
public:
    using paint_row_f = void (*)(QPainter& painter, const QRect& rect, const item_t& item, int number);

    item_delegate_c(const list_header_s& header, paint_row_f paint_row, QObject* parent)
        : QStyledItemDelegate(parent), header_(header), paint_row_(paint_row)
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const final
    {
        const std::optional<item_t> held = held_item<item_t>(index.data(item_role));
        if (!held) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        painter->save();
        paint_row_ground(*painter, option, index.row());
        if (index.data(header_role).toBool()) {
            paint_list_header(*painter, option.rect, header_, qobject_cast<const sorted_list_c*>(index.model()));
        } else {
            paint_row_(*painter, option.rect, *held, index.data(number_role).toInt());
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const final { return row_size(option); }

private:
    const list_header_s& header_;
    paint_row_f paint_row_;
};
