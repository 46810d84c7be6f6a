#pragma once
// The recovery page's preview pane: the picture, the beginning of the text, or for any other
// file its type, size, dates and first bytes in hex, of the row clicked last, in the box above the file table. The pane
// owns the preview thread (made when the first row is previewed and handed to the page's owner of threads), makes one
// copy at a time, previews a row clicked meanwhile next in place of any other that waited, and shows a copy only when
// it is still the one asked for last. User-interface thread only.
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QString>
#include <QThread>
#include <functional>
#include <optional>

#include "recovery/recovery_item.h"

class file_preview_c;
class recovery_session_c;

class preview_pane_c : public QObject {
    Q_OBJECT
public:
    // adopt: hands the preview thread, once made, to whoever waits for it as the window goes.
    preview_pane_c(recovery_session_c& session, std::function<void(QThread*)> adopt, QObject* parent = nullptr);
    ~preview_pane_c() override;

    // Previews `row` once its copy has been written and read.
    void request(const recovery_item_s& row);
    // Drops what is shown, the row that waited and the copy under way (which then shows nothing).
    void hide();
    // Whether a copy is being made (it reads the engine that a new scan would reset).
    bool copying() const;
    // Paints what is shown into the page's preview box for a page of w by h pixels.
    void paint(QPainter& painter, int w, int h) const;

    bool shown = false;    // whether a preview is shown
    recovery_item_s item;  // the row it shows
    file_preview_c* preview() const { return preview_; }
    const QImage& image() const { return image_; }
    const QString& text() const { return text_; }
    // Whether the text shown is the summary and hex of a file that is not text.
    bool binary() const { return binary_; }

signals:
    // What the pane shows has changed: the page repaints it.
    void changed();
    // A copy has ended; the pane has not yet looked at it (the page may hide() it first).
    void copy_ended();

private:
    void on_preview_finished();

    recovery_session_c& session_;
    std::function<void(QThread*)> adopt_;
    file_preview_c* preview_ = nullptr;
    std::optional<recovery_item_s> pending_;  // asked for while another was made
    int generation_ = 0;                      // bumped whenever the shown preview is dropped
    int requested_ = -1;                      // the generation of the preview being made
    QImage image_;                            // what the pane shows: a picture, else a text
    QString text_;
    bool binary_ = false;
};
