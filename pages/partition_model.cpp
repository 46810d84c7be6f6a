#include "pages/partition_model.h"

#include <QPainter>

#include "disk/partition_repair.h"
#include "pages/page_look.h"
#include "settings/localisation.h"

partition_model_c::partition_model_c(QObject* parent) : item_list_model(parent)
{
    append(partition_item_s{});
}

void partition_model_c::follow(const partition_repair_c& search)
{
    const qsizetype found = search.found_count();
    if (found < rowCount() - 1) {
        set_items({partition_item_s{}});
    }
    for (qsizetype i = rowCount() - 1; i < found; ++i) {
        append(search.found_at(i));
    }
}

namespace {

constexpr double columns[] = {0.2, 0.4, 0.6, 0.8};

}  // namespace

void partition_delegate_c::paint_header(QPainter& p, const QRect& r) const
{
    const int w = r.width();
    paint_header_ground(p, r, columns);
    p.setPen(Qt::black);
    p.setFont(QFont(QStringLiteral("Verdana"), 10));
    const int y = r.top() + 20;
    p.drawText(15, y, translate("partition_number"));
    const char* keys[] = {"partition_fs", "partition_ss", "partition_es", "drive_size"};
    for (int i = 0; i < 4; ++i) {
        p.drawText(share_of(w, columns[i]) + 15, y, translate(keys[i]));
    }
}

void partition_delegate_c::paint_item(QPainter& p, const QRect& r, const partition_item_s& part, int row) const
{
    const int w = r.width();
    const int y = r.top() + 20;
    p.setPen(Qt::black);
    p.setFont(QFont(QStringLiteral("Verdana"), 8));
    // The header takes row 0; the first partition found is number 0.
    const QString texts[] = {QString::number(row - 1), part.file_system, QString::number(part.start_sector),
                             QString::number(part.end_sector),
                             format_size((part.end_sector - part.start_sector + 1) * 512)};
    p.drawText(15, y, texts[0]);
    for (int i = 0; i < 4; ++i) {
        p.drawText(share_of(w, columns[i]) + 15, y, texts[i + 1]);
    }
}
