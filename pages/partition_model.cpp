#include "pages/partition_model.h"

#include <QPainter>
#include <algorithm>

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
    for (int row = 1; row < rowCount(); ++row) {
        replace(row, search.found_at(row - 1));
    }
    for (qsizetype i = rowCount() - 1; i < found; ++i) {
        append(search.found_at(i));
    }
}

QVariant partition_model_c::sort_key(const partition_item_s& part, int column, int number) const
{
    if (column <= 1) {
        return column == 0 ? QVariant(number) : QVariant(part.file_system);
    }
    // The first sector, the last, and the size (in sectors, which orders as the bytes shown).
    const qulonglong sectors[] = {part.start_sector, part.end_sector, part.end_sector - part.start_sector + 1};
    return QVariant::fromValue(sectors[std::min(column, 4) - 2]);
}

namespace {

constexpr double columns[] = {0.2, 0.4, 0.6, 0.8};
constexpr header_title_s titles[] = {
    {0.0, 15, [] { return translate("partition_number"); }}, {0.2, 15, [] { return translate("partition_fs"); }},
    {0.4, 15, [] { return translate("partition_ss"); }},     {0.6, 15, [] { return translate("partition_es"); }},
    {0.8, 15, [] { return translate("drive_size"); }},
};

}  // namespace

const list_header_s partition_header{"Verdana", columns, titles};

void paint_partition_row(QPainter& p, const QRect& r, const partition_item_s& part, int number)
{
    const int w = r.width();
    const int y = begin_row_text(p, r, QStringLiteral("Verdana"));
    // The header is number 0 of the list; the first partition found is number 0 of the search.
    const QString texts[] = {QString::number(number - 1), part.file_system, QString::number(part.start_sector),
                             QString::number(part.end_sector),
                             format_size((part.end_sector - part.start_sector + 1) * 512)};
    p.drawText(15, y, texts[0]);
    for (int i = 0; i < 4; ++i) {
        p.drawText(share_of(w, columns[i]) + 15, y, texts[i + 1]);
    }
}
