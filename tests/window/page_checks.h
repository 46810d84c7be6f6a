#pragma once
// Helpers of the page tests: what a list view shows, as pixels.
#include <QAbstractItemView>
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QListView>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include "pages/item_list_model.h"

// Processes events until cond holds; a test failure when timeout_ms pass first. (QTRY_VERIFY
// only returns when it fails outside a QTest run, which GoogleTest never sees.)
#define ASSERT_WAIT_FOR(cond, timeout_ms) \
    ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(cond); }, timeout_ms)) << "waited in vain for " #cond

// The view's viewport as painted now.
inline QImage painted_rows(QAbstractItemView* view)
{
    QApplication::processEvents();
    return view->viewport()->grab().toImage();
}

inline QColor pixel(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y);
}

// Which of the two bar textures a pixel belongs to.
inline bool looks_red(const QColor& c)
{
    return c.red() > 200 && c.green() < 120;
}
inline bool looks_green(const QColor& c)
{
    return c.green() > 150 && c.red() < 120;
}

// A press on a list page's header row at `share` of its width (which sorts by the column there).
inline void press_header(QListView* list, double share)
{
    const QRect header = list->visualRect(list->model()->index(0, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      QPoint(share_of(header.width(), share), header.center().y()));
}

// A click on row `row` of a list, as the view shows it.
inline void click_row(QListView* list, int row)
{
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(row, 0)).center());
}

// One text of each record a list shows, in the order shown, from row `first` on.
template <typename item_t, typename text_t>
QStringList shown_rows(const QListView* list, text_t text, int first = 1)
{
    QStringList rows;
    const QAbstractItemModel* m = list->model();
    for (int r = first; r < m->rowCount(); ++r) {
        rows << text(*held_item<item_t>(m->index(r, 0).data(item_role)));
    }
    return rows;
}
