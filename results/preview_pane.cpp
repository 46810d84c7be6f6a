#include "results/preview_pane.h"

#include <QFont>
#include <QTextOption>
#include <utility>

#include "results/file_preview.h"

preview_pane_c::preview_pane_c(recovery_session_c& session, std::function<void(QThread*)> adopt, QObject* parent)
    : QObject(parent), session_(session), adopt_(std::move(adopt))
{
}

preview_pane_c::~preview_pane_c()
{
    delete preview_;
}

bool preview_pane_c::copying() const
{
    return preview_ && preview_->isRunning();
}

void preview_pane_c::hide()
{
    shown = false;
    ++generation_;
    pending_.reset();
    emit changed();
}

void preview_pane_c::request(const recovery_item_s& row)
{
    if (!preview_) {
        preview_ = new file_preview_c(session_);
        connect(preview_, &QThread::finished, this, &preview_pane_c::on_preview_finished, Qt::QueuedConnection);
        adopt_(preview_);
    }
    // One copy is made at a time; a row clicked meanwhile is previewed next, in place of
    // any other that waited.
    if (!preview_->start_row(row)) {
        pending_ = row;
        return;
    }
    requested_ = generation_;
}

void preview_pane_c::on_preview_finished()
{
    if (preview_->isRunning())
        return;
    const int generation = generation_;
    emit copy_ended();
    // The page hid the pane for a scan that waited for this copy: nothing more to show.
    if (generation != generation_)
        return;
    if (pending_) {
        const recovery_item_s next = *std::exchange(pending_, std::nullopt);
        request(next);
        return;
    }
    if (requested_ != generation_ || !preview_->ready)
        return;
    item = preview_->row;
    image_ = preview_->image;
    binary_ = preview_->binary;
    text_ = binary_ ? preview_summary(item, preview_->head) : preview_->text;
    shown = true;
    emit changed();
}

void preview_pane_c::paint(QPainter& painter, int w, int h) const
{
    const QRect box(212, 79, w - 222, int(0.4 * (h - 143)));
    painter.save();
    painter.setClipRect(box.adjusted(1, 1, 0, 0));
    if (!image_.isNull()) {
        // As high as the box allows less 10 pixels, centred; narrower when the box is.
        QSize size = image_.size().scaled(box.width() - 10, box.height() - 10, Qt::KeepAspectRatio);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(QPoint(box.x() + (box.width() - size.width()) / 2, 84), size), image_);
    } else {
        if (binary_) {
            // Hex lines keep their columns only in a font of one width.
            QFont mono(QStringLiteral("DejaVu Sans Mono"), 8);
            mono.setStyleHint(QFont::Monospace);
            painter.setFont(mono);
        }
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        painter.drawText(QRectF(217, 84, w - 232, int(0.4 * (h - 143) - 10.0)), text_, option);
    }
    painter.restore();
}
