#pragma once
// The volume list's model, its header row and the painting of its rows: row 0 (the blank
// item) as the header, then each volume's icon, name, usage bar with its free and total
// space, and file system.
#include "pages/item_list_model.h"
#include "volumes/volume_item.h"

class volume_model_c : public item_list_model<volume_item_s> {
public:
    using item_list_model::item_list_model;
    QString text(const volume_item_s& volume) const override { return tool_tip(volume); }
    QString tool_tip(const volume_item_s& volume) const override;
    bool is_header(const volume_item_s& volume) const override { return volume.root_path.isEmpty(); }
    // By name, total size or file system.
    QVariant sort_key(const volume_item_s& volume, int column, int number) const override;
};

// The share of a volume that is free, as the usage bar measures it: the quotient taken in
// double precision and kept in single precision. The bar is green when this is above the
// double 0.2, so exactly a fifth free (0.2000000030 as a float) still shows green.
float free_share(const volume_item_s& volume);
bool shows_green(const volume_item_s& volume);

// The row's name text: the label (or the translated "local_disk"), then the root path in
// brackets, with one trailing backslash removed.
QString volume_row_name(const volume_item_s& volume);

extern const list_header_s volume_header;
void paint_volume_row(QPainter& painter, const QRect& rect, const volume_item_s& volume, int number);
