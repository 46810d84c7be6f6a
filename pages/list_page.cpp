/*
 * Builds the shared list-page form from a list_form_s, sends its three buttons' clicks to
 * main-window slots, and keeps the list and buttons placed as the page resizes. make_current works
 * only after show_records has set the sorted proxy that the list shows.
 */
#include "pages/list_page.h"

#include <QPainter>

#include "app/main_window.h"
#include "pages/page_look.h"

list_page_c::list_page_c(const list_form_s& form, QWidget* parent) : QWidget(parent)
{
    begin_form(this, form.name, form.size, QString::fromLatin1(form.title));
    list_ = make_page_list(this, form.list_name, form.list);
    // Names, button pointers and buttons_x all run Back, Refresh, Scan, the same order in which
    // connect_buttons pairs buttons with click slots.
    const char* const names[] = {"btn_back", "btn_refresh", "btn_scan"};
    QPushButton** const buttons[] = {&btn_back, &btn_refresh, &btn_scan};
    for (int i = 0; i < 3; ++i) {
        // The refresh button's text is a shade off white, as designed.
        *buttons[i] = make_page_button(this, names[i], {form.buttons_x[i], 370, 75, 23},
                                       i == 1 ? QColor(253, 253, 253) : QColor(255, 255, 255));
    }
    size_and_name_list_buttons(btn_back, btn_refresh, btn_scan);
}

void list_page_c::connect_buttons(main_window_c* main_window, const list_clicks_t& clicks)
{
    const std::array<QPushButton*, 3> buttons = {btn_back, btn_refresh, btn_scan};
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        connect(buttons[i], &QPushButton::clicked, main_window, clicks[i]);
    }
}

void list_page_c::make_current(const QModelIndex& row)
{
    // The view's rows are the proxy's, so the model row is first mapped to the place the sort gave
    // it.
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
        place_list_page(width(), height(), btn_back, btn_refresh, btn_scan, list_);
    }
    QWidget::resizeEvent(event);
}
