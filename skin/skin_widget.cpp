/*
 * The main window is frameless and translucent. It paints its own frame, title, logo and buttons,
 * and turns mouse events on those painted buttons into calls of member-function actions. The frame
 * is drawn once into frame_picture, again only after a resize. Each paint copies it into
 * back_buffer, adds the buttons in their current state and writes the result over the window. Each
 * button carries a state (0 outside, 1 after a move inside or a release, 2 on press) and an action
 * pointer that mouse releases call. The settings menu and the top mode buttons lead to the
 * language choice, help, log, table restore, page switches and closing. The mode buttons first
 * pass a check of startup and scan state.
 */
#include "skin/skin_widget.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include "settings/localisation.h"
#include "settings/settings_store.h"
#include "skin/help_window.h"
#include "skin/message_box.h"
#include "skin/shell_state.h"
#include "skin/skin_resize_handler.h"
#include "skin/window_log.h"

namespace {

using top_button = top_button_c<QSkinWidget>;
using system_button = system_button_c<QSkinWidget>;

// For example, system_image("maxButton", 2) gives ":/images/system/maxButton2.png".
QString system_image(const char* name, int look)
{
    return QStringLiteral(":/images/system/%1%2.png").arg(QLatin1String(name)).arg(look);
}

}  // namespace

// For code "de" this gives "<executable folder>/docs/help.de.html" when that file is readable,
// else help.html there.
QString help_page_path()
{
    return help_page_for(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("docs")),
                         language_code());
}

QSkinWidget::QSkinWidget(QWidget* parent) : QWidget(parent)
{
    logo = QPixmap(QStringLiteral(":/images/top/logo.png"));
    create_buttons();
    create_settings_menu();

    setWindowFlag(Qt::FramelessWindowHint);
    // The translucent surface has to be asked for before the native window exists.
    setLayered();
    setWindowTitle(QStringLiteral("Vantrel"));
    back_buffer = QPixmap(size());

    // Every 400 ms the timer asks for a repaint, whether or not anything changed.
    repaint_timer = std::make_unique<QTimer>();
    connect(repaint_timer.get(), &QTimer::timeout, this, qOverload<>(&QWidget::update));
    repaint_timer->start(400);

    setMouseTracking(true);

    edge_top = QPixmap(QStringLiteral(":/images/system/so.png"));
    edge_bottom = QPixmap(QStringLiteral(":/images/system/su.png"));
    edge_left = QPixmap(QStringLiteral(":/images/system/sl.png"));
    edge_right = QPixmap(QStringLiteral(":/images/system/sr.png"));
    // Layouts keep clear of the frame, and at least of the title band, whose presses move
    // the window and reach the painted buttons.
    setContentsMargins(edge_left.width(), std::max(edge_top.height(), title_band_height), edge_right.width(),
                       edge_bottom.height());

    // The handler's moving is switched on and off on each press by mousePressEvent.
    resize_handler = new QSkinWidgetResizeHandler(this);
    // Marking the frame dirty makes the first paint build frame_picture.
    frame_dirty = true;
}

// The buttons are made with new in create_buttons and belong to this window.
QSkinWidget::~QSkinWidget()
{
    qDeleteAll(buttons);
}

void QSkinWidget::create_buttons()
{
    struct top_s {
        int x;
        void (QSkinWidget::*action)();
    };
    const top_s tops[] = {
        {10, &QSkinWidget::on_top_files}, {113, &QSkinWidget::on_top_partition}, {216, &QSkinWidget::on_top_deep_scan}};
    // Three top buttons sit at x 10, 113 and 216, each 95 by 70 at y 25. The images come from the
    // language code read now. For i = 0 the normal look is
    // ":/images/multilang/<code>/btn_top11.png", so a later language change leaves them as they
    // are.
    for (int i = 0; i < 3; ++i) {
        auto* b = new top_button;
        const QString a = QString::number(i + 1);
        b->setup(top_button_image_path(a, QStringLiteral("1")), top_button_image_path(a, QStringLiteral("2")),
                 top_button_image_path(a, QStringLiteral("3")), QRect(tops[i].x, 25, 95, 70));
        b->action = tops[i].action;
        buttons.append(b);
    }

    struct system_s {
        const char* image;
        int x;
        void (QSkinWidget::*action)();
    };
    const system_s systems[] = {{"quiButton", 1, &QSkinWidget::on_click_close},
                                {"maxButton", 31, &QSkinWidget::maximize_window},
                                {"minButton", 61, &QSkinWidget::minimize_window},
                                {"settingButton", 91, &QSkinWidget::show_settings_menu}};
    // Four system buttons, each 30 by 21 at y 1, are offset 30 apart; each look number selects
    // image 1 to 3.
    for (const system_s& s : systems) {
        auto* b = new system_button;
        b->setup(system_image(s.image, 1), system_image(s.image, 2), system_image(s.image, 3), QRect(s.x, 1, 30, 21));
        b->action = s.action;
        buttons.append(b);
        // Only the maximize button is remembered, because its images and action swap between
        // maximize and restore, and a double click on the title band calls it.
        if (s.action == &QSkinWidget::maximize_window) {
            maximize_button = b;
        }
    }
}

void QSkinWidget::create_settings_menu()
{
    settings_menu = new QMenu(this);
    QMenu* languages = settings_menu->addMenu(tr("Language"));
    // Listed from the last section of the localisation file to the first.
    for (qsizetype i = language_list.size() - 1; i >= 0; --i) {
        QAction* action = languages->addAction(language_list[i]);
        action->setData(int(i));
        connect(action, &QAction::triggered, this, &QSkinWidget::on_click_language);
    }
    settings_menu->addSeparator();
    connect(settings_menu->addAction(translate("menu_help")), &QAction::triggered, this, &QSkinWidget::on_click_help);
    connect(settings_menu->addAction(translate("menu_log")), &QAction::triggered, this, &QSkinWidget::on_click_log);
    connect(settings_menu->addAction(translate("menu_restore")), &QAction::triggered, this,
            &QSkinWidget::restore_table_backup);
    settings_menu->addSeparator();
    connect(settings_menu->addAction(translate("menu_exit")), &QAction::triggered, this, &QSkinWidget::on_click_close);
}

// Before startup has finished, only a notice is shown and the switch is refused. While a scan
// runs, only a No answer refuses it; any other answer lets the switch go on.
bool QSkinWidget::mode_button_guard()
{
    if (!startup_done) {
        warning_box(this, "startup_warning", QMessageBox::Ok);
        return false;
    }
    if (scan_busy && warning_box(this, "back_warning", QMessageBox::Yes | QMessageBox::No) == QMessageBox::No) {
        return false;
    }
    return true;
}

void QSkinWidget::on_top_files()
{
    if (!mode_button_guard()) {
        return;
    }
    // Files and deep scan share page 1 and differ only in scan_mode (0 or 1). The partition button
    // leaves scan_mode unchanged and shows page 2.
    scan_mode = 0;
    leave_recovery_page();
    show_page(1);
}

void QSkinWidget::on_top_partition()
{
    if (!mode_button_guard()) {
        return;
    }
    leave_recovery_page();
    show_page(2);
}

void QSkinWidget::on_top_deep_scan()
{
    if (!mode_button_guard()) {
        return;
    }
    scan_mode = 1;
    leave_recovery_page();
    show_page(1);
}

void QSkinWidget::maximize_window()
{
    // The same button then shows the resume images and calls restore_window next time, and
    // restore_window swaps both back.
    maximize_button->set_images(system_image("resumeButton", 1), system_image("resumeButton", 2),
                                system_image("resumeButton", 3));
    maximize_button->action = &QSkinWidget::restore_window;
    toggle_maximized();
}

void QSkinWidget::restore_window()
{
    maximize_button->set_images(system_image("maxButton", 1), system_image("maxButton", 2),
                                system_image("maxButton", 3));
    maximize_button->action = &QSkinWidget::maximize_window;
    toggle_maximized();
}

void QSkinWidget::minimize_window()
{
    // Every state is reset so that no button still looks hovered or pressed when the window comes
    // back.
    for (skin_button* b : buttons) {
        b->state = 0;
    }
    showMinimized();
}

void QSkinWidget::show_settings_menu()
{
    settings_menu->exec(QCursor::pos());
}

void QSkinWidget::toggle_maximized()
{
    // When not maximized, the geometry is saved and the window fills the available area of the
    // primary screen; the next toggle restores the saved geometry.
    if (restored) {
        saved_geometry = saveGeometry();
        setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    } else {
        restoreGeometry(saved_geometry);
    }
    restored = !restored;
}

void QSkinWidget::on_click_close()
{
    // Here any answer but Yes keeps the window open, while the mode guard refuses only on No.
    if (scan_busy && warning_box(this, "quit_warning", QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    // The flag tells closeEvent not to ask again. It is cleared afterwards, so closes from
    // elsewhere still ask.
    close_confirmed = true;
    close();
    close_confirmed = false;
}

void QSkinWidget::on_click_help()
{
    // The help window is made once, owned by this window, and reused for later requests.
    if (help == nullptr) {
        help = new help_window_c(this);
    }
    const QString path = help_page_path();
    // show_page has already emptied the browser, so the window is not shown. The notice names the
    // path in native separators.
    if (!help->show_page(path)) {
        notice_box(this, translate("help_missing").arg(QDir::toNativeSeparators(path)), QMessageBox::Ok);
        return;
    }
    help->show();
    help->raise();
}

void QSkinWidget::on_click_log()
{
    // The lines still held in memory first, so that the viewer shows the scan up to now.
    flush_window_log();
    // The log file opens in whatever program the system associates with it.
    QDesktopServices::openUrl(QUrl::fromLocalFile(window_log_path()));
}

void QSkinWidget::on_click_language()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (action == nullptr) {
        return;
    }
    const int n = action->data().toInt();
    // Choosing the current language or an index outside the list does nothing.
    if (n == current_language_index || n < 0 || n >= language_list.size()) {
        return;
    }
    // The texts and images already shown stay as they are until the next start.
    language = language_list[n];
    current_language_index = n;
    save_settings();
    warning_box(this, "language_warning", QMessageBox::Ok);
}

void QSkinWidget::setLayered()
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void QSkinWidget::updateStyle()
{
    const int w = width();
    const int h = height();
    // The picture starts transparent, so only the edges and the white contents area cover the
    // desktop.
    frame_picture = QPixmap(size());
    frame_picture.fill(Qt::transparent);
    QPainter p(&frame_picture);
    // The pages paint only what they draw; behind them the window is opaque white.
    p.fillRect(contentsRect(), Qt::white);

    const QPixmap& so = edge_top;
    const QPixmap& su = edge_bottom;
    const QPixmap& sl = edge_left;
    const QPixmap& sr = edge_right;
    const int corner = 64;
    if (!so.isNull()) {
        // The top edge keeps 64-pixel corners unscaled at both ends and stretches its middle. For
        // w = 800 the middle spans 672 pixels, taken from so.width() - 128 source pixels.
        p.drawPixmap(QRect(w - corner, 0, corner, so.height()), so, QRect(so.width() - corner, 0, corner, so.height()));
        p.drawPixmap(QRect(0, 0, corner, so.height()), so, QRect(0, 0, corner, so.height()));
        p.drawPixmap(QRect(corner, 0, w - 2 * corner, so.height()), so,
                     QRect(corner, 0, so.width() - 2 * corner, so.height()));
    }
    if (!su.isNull()) {
        const int y = h - su.height();
        // The bottom edge's corners are as wide as the side images. Its middle is stretched
        // between them.
        p.drawPixmap(QRect(sl.width(), y, w - sl.width() - sr.width(), su.height()), su,
                     QRect(sl.width(), 0, su.width() - sl.width() - sr.width(), su.height()));
        p.drawPixmap(QRect(0, y, sl.width(), su.height()), su, QRect(0, 0, sl.width(), su.height()));
        p.drawPixmap(QRect(w - sr.width(), y, sr.width(), su.height()), su,
                     QRect(su.width() - sr.width(), 0, sr.width(), su.height()));
    }
    // The sides stretch vertically between the bottom of the top edge and the top of the bottom
    // edge.
    const int side_height = h - so.height() - su.height();
    if (!sr.isNull()) {
        p.drawPixmap(QRect(w - sr.width(), so.height(), sr.width(), side_height), sr);
    }
    if (!sl.isNull()) {
        p.drawPixmap(QRect(0, so.height(), sl.width(), side_height), sl);
    }
    p.drawPixmap(w - 120, 24, logo);
    p.setFont(QFont(QStringLiteral("Comic Sans MS")));
    p.setPen(Qt::white);
    p.drawText(10, 20, windowTitle());
    p.end();
    frame_dirty = false;
}

void QSkinWidget::updateAlpha()
{
    QPainter p(this);
    // Source composition replaces pixels together with their alpha instead of blending them over
    // the previous content, so the translucent parts stay exact.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawPixmap(0, 0, back_buffer);
}

void QSkinWidget::paintEvent(QPaintEvent*)
{
    // The cached frame is rebuilt only when it is marked dirty or its size no longer matches.
    if (frame_dirty || frame_picture.size() != size()) {
        updateStyle();
    }
    // The buttons are painted onto a fresh copy, so a state change never needs a rebuild of the
    // frame.
    back_buffer = frame_picture;
    QPainter p(&back_buffer);
    for (const skin_button* b : buttons) {
        b->paint(p, rect());
    }
    p.end();
    updateAlpha();
}

void QSkinWidget::resizeEvent(QResizeEvent* event)
{
    frame_dirty = true;
    QWidget::resizeEvent(event);
}

void QSkinWidget::closeEvent(QCloseEvent* event)
{
    // A close that does not come through the close button or Exit (the window manager's own,
    // a key) asks the same question while a scan runs.
    if (!close_confirmed && scan_busy &&
        warning_box(this, "quit_warning", QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    emit aboutToClose();
    QWidget::closeEvent(event);
}

void QSkinWidget::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // Presses below the title band never move the window or touch the buttons.
    if (pos.y() > title_band_height) {
        resize_handler->set_moving_enabled(false);
        return;
    }
    bool on_button = false;
    for (skin_button* b : buttons) {
        if (!b->contains(pos, rect())) {
            continue;
        }
        on_button = true;
        // The first button under the pointer that is not yet pressed becomes state 2. Moving is
        // enabled only when the press hits no button, so dragging the band moves the window.
        if (b->state != 2) {
            b->state = 2;
            repaint_buttons();
            break;
        }
    }
    resize_handler->set_moving_enabled(!on_button);
}

void QSkinWidget::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    for (skin_button* b : buttons) {
        // The first button under the pointer that is not in state 1 (pressed, or never hovered) is
        // set to 1, and then its action runs.
        if (b->state == 1 || !b->contains(pos, rect())) {
            continue;
        }
        b->state = 1;
        repaint_buttons();
        event->accept();
        // The action may open a modal box or close the window: nothing of the walk is used after it.
        (this->*(b->action))();
        return;
    }
}

void QSkinWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    for (skin_button* b : buttons) {
        const bool inside = b->contains(pos, rect());
        // Each move changes at most one button: the first whose hover state differs from where the
        // pointer now is.
        if ((inside && b->state == 0) || (!inside && b->state != 0)) {
            b->state = inside ? 1 : 0;
            repaint_buttons();
            return;
        }
    }
}

void QSkinWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // A double click on the band, away from all buttons, acts like the maximize button and calls
    // maximize or restore, whichever the button now holds.
    if (pos.y() > title_band_height) {
        return;
    }
    for (const skin_button* b : buttons) {
        if (b->contains(pos, rect())) {
            return;
        }
    }
    (this->*(maximize_button->action))();
}
