#pragma once
// What the drive, volume and partition lists share: a model over the page's own copy of a
// list of records (row 0 the blank record that the delegate paints as the header), which
// takes a new list as a reset and a record found later as an inserted row, and a delegate
// that paints each row's ground and then the header or the record.
#include <QAbstractListModel>
#include <QList>
#include <QPainter>
#include <QString>
#include <QStyledItemDelegate>
#include <QVariant>
#include <optional>

#include "pages/page_look.h"

// The role under which a row gives its whole record, for the delegate that paints it.
constexpr int item_role = Qt::UserRole + 1;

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
    explicit item_list_model(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(items.size());
    }

    // The row's text (display role), its tool tip, and the record itself (item_role).
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override
    {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
            return {};
        }
        if (role == Qt::ToolTipRole) {
            const QString tip = tool_tip(items.at(index.row()));
            return tip.isEmpty() ? QVariant() : QVariant(tip);
        }
        if (role == Qt::DisplayRole) {
            return text(items.at(index.row()));
        }
        if (role != item_role) {
            return {};
        }
        return QVariant::fromValue(items.at(index.row()));
    }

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

    const QList<item_t>& list() const { return items; }
    const item_t& at(int row) const { return items.at(row); }

private:
    QList<item_t> items;
};

// Paints the rows of an item_list_model: each row's ground, then the header for the blank
// record or the record itself; every row is the view's width by 30 pixels.
template <typename item_t>
class item_delegate_c : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const final
    {
        const std::optional<item_t> held = held_item<item_t>(index.data(item_role));
        if (!held) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        painter->save();
        paint_row_ground(*painter, option, index.row());
        if (is_header(*held)) {
            paint_header(*painter, option.rect);
        } else {
            paint_item(*painter, option.rect, *held, index.row());
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const final { return row_size(option); }

protected:
    // Whether the record is the blank one that stands for the header.
    virtual bool is_header(const item_t& item) const = 0;
    virtual void paint_header(QPainter& painter, const QRect& rect) const = 0;
    virtual void paint_item(QPainter& painter, const QRect& rect, const item_t& item, int row) const = 0;
};
