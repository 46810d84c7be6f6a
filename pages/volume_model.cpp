/*
 * Gives the volume list model its name, tool tip and sort keys, lays out the list's header, and
 * paints each volume row. The header's line shares, 0.32 and 0.85, are the ones paint_volume_row
 * uses for the column lines, the bar's place and the text, so titles and row contents stay in step
 * as the width changes. paint_volume_row draws the bar's frame and leaves its inside to
 * paint_usage.
 */
#include "pages/volume_model.h"

#include <QPainter>
#include <QPixmap>

#include "pages/page_look.h"
#include "settings/localisation.h"

float free_share(const volume_item_s& volume)
{
    return static_cast<float>(static_cast<double>(volume.free_bytes) / static_cast<double>(volume.total_bytes));
}

bool shows_green(const volume_item_s& volume)
{
    return static_cast<double>(free_share(volume)) > 0.2;
}

QString volume_row_name(const volume_item_s& volume)
{
    QString root = volume.root_path;
    // A root ending in one backslash, such as D:\, shows as (D:).
    if (root.endsWith(QLatin1Char('\\'))) {
        root.chop(1);
    }
    const QString label = volume.label.isEmpty() ? translate("local_disk") : volume.label;
    return label + QStringLiteral(" (") + root + QLatin1Char(')');
}

QString volume_model_c::tool_tip(const volume_item_s& volume) const
{
    // The header's blank item has an empty root path, so the header row gets no tool tip.
    return volume.root_path.isEmpty() ? QString() : volume_row_name(volume);
}

QVariant volume_model_c::sort_key(const volume_item_s& volume, int column, int) const
{
    switch (column) {
    case 0:
        return volume_row_name(volume);
    case 1:
        // The size is given as a number, not as text, so volumes sort by how large they are.
        return QVariant::fromValue<qulonglong>(volume.total_bytes);
    default:
        return volume.file_system;
    }
}

namespace {

constexpr double columns[] = {0.32, 0.85};
constexpr header_title_s titles[] = {
    {0.0, 60, [] { return translate("volume_logical_drives"); }},
    {0.32, 165, [] { return translate("drive_size"); }},
    {0.85, 15, [] { return translate("partition_fs"); }},
};

}  // namespace

const list_header_s volume_header{"Arial", columns, titles};

namespace {

// The bar inside its frame: the used share in red or green, or, when the free space is not
// known, a grey bar that says so instead of a bar that would read as full.
void paint_usage(QPainter& p, const volume_item_s& v, int w, int top, int bar_width)
{
    // Only a mounted volume has a free figure: one that is not is described through its device.
    if (!volume_mounted(v)) {
        const QRect inside(share_of(w, 0.32) + 11, top + 6, bar_width - 1, 19);
        p.fillRect(inside, QColor(214, 218, 224));
        p.setPen(QColor(88, 96, 110));
        p.drawText(inside, Qt::AlignCenter, translate("volume_space_unknown"));
        return;
    }
    // A mounted volume with a total of zero keeps an empty frame, since free_share would divide by
    // zero.
    if (v.total_bytes == 0) {
        return;
    }
    const float f = free_share(v);
    // The red image is loaded even for a green bar because its height sets the fill's height. The
    // brush origin at the bar's top lines the texture up with each row's bar.
    const QPixmap red(QStringLiteral(":/images/partition_search/red.png"));
    const QPixmap texture = shows_green(v) ? QPixmap(QStringLiteral(":/images/partition_search/green.png")) : red;
    QBrush brush(texture);
    p.setBrushOrigin(0, top + 6);
    // With bar_width 200 and a quarter free, (1 - 0.25) * 200 - 2 gives a bar 148 pixels long.
    const int length = static_cast<int>((1 - f) * bar_width - 2);
    p.fillRect(QRect(share_of(w, 0.32) + 11, top + 6, length, red.height() + 1), brush);
}

}  // namespace

void paint_volume_row(QPainter& p, const QRect& r, const volume_item_s& v, int)
{
    const int w = r.width();
    const int y = r.top();
    paint_column_lines(p, w, y, y + r.height(), columns);
    p.drawPixmap(20, y + 5, QPixmap(QStringLiteral(":/images/partition_search/drives.png")));
    begin_row_text(p, r, QStringLiteral("Arial"));
    p.drawText(45, y + 20, fit_text(p, volume_row_name(v), share_of(w, 0.32) - 45 - 6));

    // In a row 511 pixels wide, the frame starts at 173 and is 100 pixels wide (511 * 0.53 - 170 =
    // 100.83, cut to 100).
    const int bar_x = static_cast<int>(w * 0.32 + 10);
    const int bar_width = static_cast<int>(w * 0.53 - 170);
    p.setPen(QColor(139, 184, 241));
    p.drawRect(bar_x, y + 5, bar_width, 20);
    paint_usage(p, v, w, y, bar_width);

    p.setPen(Qt::black);
    const QString space = volume_mounted(v)
                              ? format_size(v.free_bytes) + translate("recovery_free") + format_size(v.total_bytes)
                              : format_size(v.total_bytes);
    p.drawText(static_cast<int>(w * 0.32 + bar_width + 20), y + 20, space);
    p.drawText(static_cast<int>(w * 0.85 + 20), y + 20, v.file_system);
}
