/*
 * Sorts and paints drive rows as path, size and number, in columns whose left edges are shared
 * fractions of the row's width.
 */
#include "pages/drive_model.h"

#include <QPainter>

#include "pages/page_look.h"
#include "settings/localisation.h"

// Size goes out as an unsigned 64-bit number so it sorts by value rather than as text; every
// column past 1 sorts by number.
QVariant drive_model_c::sort_key(const drive_item_s& drive, int column, int number) const
{
    switch (column) {
    case 0:
        return drive.path;
    case 1:
        return QVariant::fromValue<qulonglong>(drive.size);
    default:
        return number;
    }
}

namespace {

constexpr double lines[] = {0.5, 0.85};
constexpr header_title_s titles[] = {
    {0.0, 60, [] { return translate("drive_physical_drives"); }},
    {0.5, 70, [] { return QObject::tr("Size"); }},
    {0.85, 15, [] { return QObject::tr("Number"); }},
};

}  // namespace

const list_header_s drive_header{"Verdana", lines, titles};

// Offsets match the header titles' offsets so text sits under them; a width of 400 puts size at
// 270 and number at 355.
void paint_drive_row(QPainter& p, const QRect& r, const drive_item_s& drive, int number)
{
    const int w = r.width();
    const int y = begin_row_text(p, r, QStringLiteral("Verdana"));
    p.drawText(60, y, fit_text(p, drive.path, share_of(w, 0.5)));
    p.drawText(share_of(w, 0.5) + 70, y, format_size(drive.size));
    p.drawText(share_of(w, 0.85) + 15, y, QString::number(number));
}
