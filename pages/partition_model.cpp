/*
 * Turns the partition search's found list into rows of the shared item model and paints them in
 * five columns: number, file system, first sector, last sector and size. follow keeps the rows in
 * step with the search by replacing, appending or resetting rows. sort_key gives the sorting proxy
 * each column's key, and translated_partition_note turns the search's English notes into the
 * window's language for the tool tips.
 */
#include "pages/partition_model.h"

#include <QPainter>
#include <QRegularExpression>
#include <algorithm>
#include <vector>

#include "disk/partition_repair.h"
#include "pages/page_look.h"
#include "settings/localisation.h"

partition_model_c::partition_model_c(QObject* parent) : item_list_model(parent)
{
    // The blank record becomes the header row, because is_header tests for an empty file system.
    append(partition_item_s{});
}

void partition_model_c::follow(const partition_repair_c& search)
{
    const qsizetype found = search.found_count();
    // A found list shorter than the shown partitions means the search started over. With a header
    // and 3 partitions shown and 2 found, the rows reset to the header and then 2 are appended.
    // With 5 found, rows 1 to 3 are replaced (only where they differ) and found partitions 3 and 4
    // are appended.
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
    // Column 0 sorts by the row's place in the model, which is the order in which the partitions
    // were found.
    if (column <= 1) {
        return column == 0 ? QVariant(number) : QVariant(part.file_system);
    }
    // The first sector, the last, and the size (in sectors, which orders as the bytes shown).
    const qulonglong sectors[] = {part.start_sector, part.end_sector, part.end_sector - part.start_sector + 1};
    // Ranges are inclusive, so first sector 2048 and last sector 4095 give a size of 2048. Columns
    // 2, 3 and 4 pick first, last and size, and any column above 4 also sorts by size.
    return QVariant::fromValue(sectors[std::min(column, 4) - 2]);
}

namespace {

constexpr double columns[] = {0.2, 0.4, 0.6, 0.8};
// Each title is a function, so its translation is looked up each time it is called.
constexpr header_title_s titles[] = {
    {0.0, 15, [] { return translate("partition_number"); }}, {0.2, 15, [] { return translate("partition_fs"); }},
    {0.4, 15, [] { return translate("partition_ss"); }},     {0.6, 15, [] { return translate("partition_es"); }},
    {0.8, 15, [] { return translate("drive_size"); }},
};

// The notes the search and the plan write, each with the key of its translation; the
// captured parts fill the translation's %1, %2.
struct known_note_s {
    QRegularExpression english;
    const char* key;
};

const std::vector<known_note_s>& known_notes()
{
    // The patterns are compiled once, on the first call.
    static const std::vector<known_note_s> notes = {
        {QRegularExpression(QStringLiteral("^found by its backup boot sector$")), "partition_note_backup_boot"},
        {QRegularExpression(QStringLiteral("^found by its backup superblock$")), "partition_note_backup_superblock"},
        {QRegularExpression(QStringLiteral("^cut at sector (\\d+) where (.+) starts$")), "partition_note_cut"},
        {QRegularExpression(QStringLiteral("^inside (.+) at sector (\\d+)$")), "partition_note_inside"},
        {QRegularExpression(QStringLiteral("^replaced by the found (.+) partition$")), "partition_note_replaced_by"},
        {QRegularExpression(QStringLiteral("^overlaps old entry (\\d+)$")), "partition_note_overlaps"},
        {QRegularExpression(QStringLiteral("^has no sectors$")), "partition_note_no_sectors"},
        {QRegularExpression(QStringLiteral("^lies outside the drive$")), "partition_note_outside_drive"},
        {QRegularExpression(QStringLiteral("^lies outside its extended partition$")),
         "partition_note_outside_extended"},
        {QRegularExpression(QStringLiteral("^lies outside the sectors the table lets partitions use$")),
         "partition_note_outside_usable"},
        {QRegularExpression(QStringLiteral("^becomes logical partition (\\d+)$")), "partition_note_logical"},
    };
    return notes;
}

}  // namespace

const list_header_s partition_header{"Verdana", columns, titles};

QString translated_partition_note(const QString& note)
{
    // Each part is tried against the patterns in order and takes the first match. For "cut at
    // sector 4096 where NTFS starts", the key partition_note_cut gets 4096 as %1 and NTFS as %2. A
    // part that no pattern matches stays in English, and empty parts are dropped.
    QStringList parts = note.split(QStringLiteral("; "), Qt::SkipEmptyParts);
    for (QString& part : parts) {
        for (const known_note_s& known : known_notes()) {
            const QRegularExpressionMatch m = known.english.match(part);
            if (!m.hasMatch()) {
                continue;
            }
            QString text = translate(known.key);
            for (int i = 1; i <= m.lastCapturedIndex(); ++i) {
                text = text.arg(m.captured(i));
            }
            part = text;
            break;
        }
    }
    return parts.join(QStringLiteral("; "));
}

void paint_partition_row(QPainter& p, const QRect& r, const partition_item_s& part, int number)
{
    const int w = r.width();
    const int y = begin_row_text(p, r, QStringLiteral("Verdana"));
    // The header is number 0 of the list; the first partition found is number 0 of the search.
    const QString texts[] = {QString::number(number - 1), part.file_system, QString::number(part.start_sector),
                             QString::number(part.end_sector),
                             format_size((part.end_sector - part.start_sector + 1) * part.sector_bytes)};
    p.drawText(15, y, texts[0]);
    // Columns 1 to 4 start 15 pixels right of their share of the row's width. The size shown is
    // the inclusive sector count times the partition's sector size.
    for (int i = 0; i < 4; ++i) {
        p.drawText(share_of(w, columns[i]) + 15, y, texts[i + 1]);
    }
}
