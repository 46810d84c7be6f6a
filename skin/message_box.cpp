#include "skin/message_box.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QPixmap>

#include "settings/localisation.h"

namespace {

box_hook& current_box_hook()
{
    static box_hook hook;
    return hook;
}

file_dialog_hook& current_file_dialog_hook()
{
    static file_dialog_hook hook;
    return hook;
}

QString ask_file_dialog(const file_dialog_request_s& request)
{
    if (const auto& hook = current_file_dialog_hook()) {
        return hook(request);
    }
    switch (request.kind) {
    case file_dialog_kind::directory:
        return QFileDialog::getExistingDirectory(request.parent, request.caption, request.directory);
    case file_dialog_kind::open_file:
        return QFileDialog::getOpenFileName(request.parent, request.caption, request.directory, request.filter);
    case file_dialog_kind::save_file:
        // The caller asks before a file is replaced, once it knows the name it will write.
        return QFileDialog::getSaveFileName(request.parent, request.caption, request.directory, request.filter, nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    }
    return {};
}

// The window a box belongs to: the top-level window of the widget that asks (a page asks
// through the main window it lies on), else the active window, else the one visible window.
// A box with an owner is modal to it and shown centred on it, rather than at the screen's
// centre where it may lie half outside the window it speaks of.
QWidget* box_owner(QWidget* parent)
{
    if (parent != nullptr) {
        return parent->window();
    }
    if (QWidget* active = QApplication::activeWindow()) {
        return active;
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->isWindow() && qobject_cast<QDialog*>(widget) == nullptr) {
            return widget;
        }
    }
    return nullptr;
}

// The window's own look for boxes: white ground, the blue of the title band, blue buttons
// with white captions that grow with their text.
const char* const box_style = R"(
QMessageBox { background: #ffffff; }
QMessageBox QLabel { color: #1b2a3a; font-size: 10pt; }
QMessageBox QPushButton {
    background: #2f7ae5; color: #ffffff; font-weight: bold;
    border: 1px solid #1f5fbf; border-radius: 4px; padding: 5px 16px; min-width: 72px;
}
QMessageBox QPushButton:hover { background: #4a8ef0; }
QMessageBox QPushButton:pressed { background: #1f5fbf; }
QMessageBox QPushButton:focus { border: 1px solid #0b3d91; }
)";

}  // namespace

QMessageBox::StandardButton warning_box(QWidget* parent, const char* key, QMessageBox::StandardButtons buttons,
                                        const QString& title, const QString& details)
{
    return notice_box(parent, translate(key), buttons, title, details);
}

QMessageBox::StandardButton notice_box(QWidget* parent, const QString& text, QMessageBox::StandardButtons buttons,
                                       const QString& title, const QString& details)
{
    // A box without buttons gets the toolkit's OK when it is shown; adding it here gives the
    // same box and lets a hook see it too.
    if (buttons == QMessageBox::NoButton) {
        buttons = QMessageBox::Ok;
    }
    QMessageBox box(QMessageBox::Warning, title, text, buttons, box_owner(parent),
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setStyleSheet(QString::fromLatin1(box_style));
    box.setIconPixmap(QPixmap(QStringLiteral(":/images/top.ico")));
    if (!details.isEmpty()) {
        box.setInformativeText(details);
    }
    if (const auto& hook = current_box_hook()) {
        return hook(box);
    }
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void set_box_hook(box_hook hook)
{
    current_box_hook() = std::move(hook);
}

void set_file_dialog_hook(file_dialog_hook hook)
{
    current_file_dialog_hook() = std::move(hook);
}

QString choose_directory(QWidget* parent, const QString& caption, const QString& directory)
{
    return ask_file_dialog({file_dialog_kind::directory, parent, caption, directory, {}});
}

QString choose_open_file(QWidget* parent, const QString& caption, const QString& directory, const QString& filter)
{
    return ask_file_dialog({file_dialog_kind::open_file, parent, caption, directory, filter});
}

QString choose_save_file(QWidget* parent, const QString& caption, const QString& directory, const QString& filter)
{
    return ask_file_dialog({file_dialog_kind::save_file, parent, caption, directory, filter});
}
