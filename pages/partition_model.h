#pragma once
// The found partitions as a list: row 0 is a header (a record with no file system) that
// names the columns, then one row per partition the search found, added as it is found and
// numbered from 0 in the order found, however the list is sorted. A row changes when the
// search learns more of its partition later (where a later file system cuts it, or where a
// LUKS volume, whose size nothing records, ends).
#include "disk/partition_item.h"
#include "pages/item_list_model.h"

class partition_repair_c;

// A note of the search or of the repair's plan ("found by its backup boot sector", "cut at
// sector N where NTFS starts", "replaced by the found ext4 partition", ..., joined by "; ")
// in the window's language; a note it does not know stays as it is.
QString translated_partition_note(const QString& note);

class partition_model_c : public item_list_model<partition_item_s> {
public:
    explicit partition_model_c(QObject* parent = nullptr);
    QString text(const partition_item_s& part) const override { return part.file_system; }
    bool is_header(const partition_item_s& part) const override { return part.file_system.isEmpty(); }
    // By number, file system, first sector, last sector or size.
    QVariant sort_key(const partition_item_s& part, int column, int number) const override;
    // How the partition was found, or what another one makes of it, when not by its own
    // first sector.
    QString tool_tip(const partition_item_s& part) const override { return translated_partition_note(part.note); }

    // Adds the rows of the partitions `search` found since the last call and shows what it
    // now says of the earlier ones, or starts again from the header alone when its list is
    // shorter than the rows (a new search began).
    void follow(const partition_repair_c& search);
};

extern const list_header_s partition_header;
void paint_partition_row(QPainter& painter, const QRect& rect, const partition_item_s& part, int number);
