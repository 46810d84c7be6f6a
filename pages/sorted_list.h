#pragma once
// The sorting of the drive, volume and partition lists. Each list's first row is a blank
// record that its delegate paints as the header: a press on it sorts the list by the column
// under the pointer (ascending first, then each further press on that column reverses it),
// and the header shows which column sorts and which way. The header row itself stays on top
// in either order, and a press on it leaves the current row as it was, so the row the user
// chose stays chosen and moves with its record.
//
// The list's own model keeps its records in the order it was given them; a sorted_list_c
// over it gives the view the sorted order. Whoever reads the view's current row maps it
// back to the model's row (mapToSource).
#include <QListView>
#include <QSortFilterProxyModel>
#include <QString>
#include <span>

class QPainter;

// The role under which a row gives its whole record, for the delegate that paints it.
constexpr int item_role = Qt::UserRole + 1;
// Whether the row is the blank record that stands for the header (a bool).
constexpr int header_role = Qt::UserRole + 2;
// The row's place in the list as the model holds it, whatever the sort: the drive's or the
// found partition's number is counted from it.
constexpr int number_role = Qt::UserRole + 3;
// sort_key_role + column: the key the rows are sorted by for that column of the header.
constexpr int sort_key_role = Qt::UserRole + 16;

// One title of a header row: written at `offset` pixels right of the row's width times
// `share`.
struct header_title_s {
    double share;
    int offset;
    QString (*text)();
};

// A list's header row: its font, the shares of the row's width where lines part its columns,
// and one title per column. Column n lies between line n - 1 (or the left edge) and line n
// (or the right edge).
struct list_header_s {
    const char* font;
    std::span<const double> lines;
    std::span<const header_title_s> titles;

    // The column under x in a row `width` pixels wide.
    int column_at(int x, int width) const;
};

// The list's rows in the order the user chose, the header row first.
class sorted_list_c : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit sorted_list_c(QObject* parent = nullptr);

    // Sorts by `column`: ascending when another column sorted before (or none), else the
    // other way round from the last time.
    void sort_by_column(int column);
    // The column the rows are sorted by; -1 before the first sort.
    int sorted_column() const { return column_; }

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    int column_ = -1;
};

// Paints a header row in `rect`: its ground, the lines between its columns, the titles, and
// the sort arrow in the column that `sorted` (when there is one) is sorted by.
void paint_list_header(QPainter& painter, const QRect& rect, const list_header_s& header, const sorted_list_c* sorted);

// Shows `model` in `list` through a new sorted_list_c (owned by the list), whose header row is
// laid out as `header`; presses on that row sort it. Gives the sorted list.
sorted_list_c* show_sorted(QListView* list, QAbstractItemModel* model, const list_header_s& header);
