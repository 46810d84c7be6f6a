#pragma once
// The drive list's model, its header row and the painting of its rows: row 0 (the blank
// item) as the header, then each drive's path, size and number. The number is the drive's
// place in the list as given, so the first drive is number 1 however the list is sorted.
#include "disk/drive_item.h"
#include "pages/item_list_model.h"

class drive_model_c : public item_list_model<drive_item_s> {
public:
    using item_list_model::item_list_model;
    QString text(const drive_item_s& drive) const override { return drive.path; }
    QString tool_tip(const drive_item_s& drive) const override { return drive.geometry ? drive.path : QString(); }
    bool is_header(const drive_item_s& drive) const override { return !drive.geometry; }
    // By path, size or number.
    QVariant sort_key(const drive_item_s& drive, int column, int number) const override;
};

extern const list_header_s drive_header;
void paint_drive_row(QPainter& painter, const QRect& rect, const drive_item_s& drive, int number);
