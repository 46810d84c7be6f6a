#include "pages/drive_model.h"

#include <QPainter>

#include "pages/page_look.h"
#include "settings/localisation.h"

namespace {

constexpr double columns[] = {0.5, 0.85};

}  // namespace

void drive_delegate_c::paint_header(QPainter& p, const QRect& r) const
{
    const int w = r.width();
    paint_header_ground(p, r, columns);
    p.setPen(Qt::black);
    p.setFont(QFont(QStringLiteral("Verdana"), 10));
    const int y = r.top() + 20;
    p.drawText(60, y, translate("drive_physical_drives"));
    p.drawText(share_of(w, 0.5) + 70, y, QObject::tr("Size"));
    p.drawText(share_of(w, 0.85) + 15, y, QObject::tr("Number"));
}

void drive_delegate_c::paint_item(QPainter& p, const QRect& r, const drive_item_s& drive, int row) const
{
    const int w = r.width();
    const int y = r.top() + 20;
    p.setPen(Qt::black);
    p.setFont(QFont(QStringLiteral("Verdana"), 8));
    p.drawText(60, y, fit_text(p, drive.path, share_of(w, 0.5)));
    p.drawText(share_of(w, 0.5) + 70, y, format_size(drive.size));
    p.drawText(share_of(w, 0.85) + 15, y, QString::number(row));
}
