/*
 * Holds the drawing and layout helpers that the list pages and the partition page share. Some
 * style a form's buttons and lists, some paint the top band, row grounds, column lines and sort
 * arrows, and some name, place and style a form's parts. The painting helpers set pen, brush or
 * font on the caller's painter and leave them changed, so the item delegate saves and restores the
 * painter around them.
 */
#include "pages/page_look.h"

#include <QPainter>
#include <QPixmap>
#include <QPolygon>

#include "settings/localisation.h"

void style_page_button(QPushButton* button, const QColor& text)
{
    QFont font(QStringLiteral("Arial"), 11);
    font.setBold(true);
    font.setWeight(QFont::Bold);
    button->setFont(font);
    QPalette palette = button->palette();
    // Active and inactive groups get the same colour, so the text keeps its colour when the window
    // loses focus; disabled buttons get grey.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::ButtonText, text);
    }
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(127, 127, 127));
    button->setPalette(palette);
    // The border-image stylesheet draws the button from one of three images: one for normal, one
    // for hover and one for pressed.
    button->setStyleSheet(
        QStringLiteral("QPushButton{ border-image: url(:/images/partition_search/btn_wai_1.png); }\n"
                       "QPushButton:hover{ border-image: url(:/images/partition_search/btn_wai_2.png);}\n"
                       "QPushButton:pressed{  border-image: url(:/images/partition_search/btn_wai_3.png);}"));
}

void style_page_list(QListView* list)
{
    list->setStyleSheet(QStringLiteral("QListView  {\n    border-style: none;\n    border: 1px solid #8bb8fe;\n }\n"));
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
}

void paint_page_band(QPainter& painter, int width)
{
    const QPixmap band(QStringLiteral(":/images/background/bai.png"));
    // When the image cannot be loaded, the band is left unpainted rather than filled from a null
    // pixmap.
    if (!band.isNull()) {
        painter.fillRect(QRect(0, 0, width, band.height()), QBrush(band));
    }
}

void paint_select_heading(QPainter& painter, int width)
{
    paint_page_band(painter, width);
    painter.setFont(QFont(QStringLiteral("Arial"), 12));
    painter.setPen(Qt::black);
    painter.drawText(23, 30, translate("volume_select"));
}

void place_list_page(int w, int h, QPushButton* back, QPushButton* refresh, QPushButton* scan, QListView* list)
{
    // For an 800 x 500 page: Back goes to (175, 446), Refresh to (350, 446) and Scan to (525,
    // 446). The list goes to (25, 45) at 750 x 360, which leaves 95 pixels below it for the
    // buttons.
    back->move(175, h - 54);
    refresh->move(w / 2 - 50, h - 54);
    scan->move(w - 275, h - 54);
    list->setGeometry(25, 45, w - 50, h - 140);
}

void paint_row_ground(QPainter& painter, const QStyleOptionViewItem& option, int row)
{
    // row is the view's row, so the tint alternates in the order shown. The selection fill comes
    // second so that it covers the tint.
    if (row % 2 == 0) {
        painter.fillRect(option.rect, QColor(241, 250, 255));
    }
    if (option.state & QStyle::State_Selected) {
        painter.fillRect(option.rect, QColor(81, 149, 206));
    }
}

void paint_column_lines(QPainter& painter, int width, int top, int bottom, std::span<const double> shares)
{
    painter.setPen(QPen(QColor(211, 231, 255), 1));
    for (const double share : shares) {
        // For width 751 and share 0.2 the line falls at x 150, which is 150.2 truncated.
        const int x = share_of(width, share);
        painter.drawLine(x, top, x, bottom);
    }
}

void paint_header_ground(QPainter& painter, const QRect& rect, std::span<const double> shares)
{
    painter.fillRect(rect, QColor(232, 246, 255));
    paint_column_lines(painter, rect.width(), 0, rect.top() + rect.height(), shares);
}

void paint_sort_arrow(QPainter& painter, const QRect& rect, Qt::SortOrder order)
{
    // The triangle is 8 pixels wide and starts 14 pixels in from the right edge. For an ascending
    // sort, tip -3 puts the base 3 pixels below the centre and the point 3 above it, so it points
    // up.
    const int x = rect.right() - 14, y = rect.center().y();
    const int tip = order == Qt::AscendingOrder ? -3 : 3;
    const QPolygon arrow({QPoint(x, y - tip), QPoint(x + 8, y - tip), QPoint(x + 4, y + tip)});
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(81, 149, 206));
    painter.setPen(Qt::NoPen);
    painter.drawPolygon(arrow);
}

int begin_row_text(QPainter& painter, const QRect& rect, const QString& family)
{
    painter.setPen(Qt::black);
    painter.setFont(QFont(family, 8));
    // In a 30-pixel row, the baseline lies 20 pixels below the row's top.
    return rect.top() + 20;
}

void begin_form(QWidget* form, const char* name, QSize size, const QString& title)
{
    // An object name that the caller has already set is kept.
    if (form->objectName().isEmpty()) {
        form->setObjectName(QString::fromLatin1(name));
    }
    form->resize(size);
    form->setWindowTitle(title);
}

QPushButton* make_page_button(QWidget* form, const char* name, const QRect& geometry, const QColor& text)
{
    auto* button = new QPushButton(form);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    style_page_button(button, text);
    return button;
}

QListView* make_page_list(QWidget* form, const char* name, const QRect& geometry)
{
    auto* list = new QListView(form);
    list->setObjectName(QString::fromLatin1(name));
    list->setGeometry(geometry);
    style_page_list(list);
    return list;
}

void size_and_name_list_buttons(QPushButton* back, QPushButton* refresh, QPushButton* scan)
{
    for (QPushButton* b : {back, refresh, scan}) {
        b->resize(100, 30);
    }
    back->setText(translate("btn_back"));
    scan->setText(translate("btn_scan"));
    refresh->setText(translate("btn_refresh"));
}

QString fit_text(const QPainter& painter, const QString& text, int width)
{
    return painter.fontMetrics().elidedText(text, Qt::ElideMiddle, width);
}
