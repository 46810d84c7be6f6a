#pragma once
// Helpers of the page tests: what a list view shows, as pixels.
#include <QAbstractItemView>
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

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
