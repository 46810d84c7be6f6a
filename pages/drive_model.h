#pragma once
// The drive list's model and the delegate that paints its rows: row 0 (the blank item) as
// the header, then each drive's path, size and number. The number is the row number, so
// the first drive is number 1.
#include "disk/drive_item.h"
#include "pages/item_list_model.h"

class drive_model_c : public item_list_model<drive_item_s> {
public:
    using item_list_model::item_list_model;
    QString text(const drive_item_s& drive) const override { return drive.path; }
    QString tool_tip(const drive_item_s& drive) const override { return drive.geometry ? drive.path : QString(); }
};

class drive_delegate_c : public item_delegate_c<drive_item_s> {
public:
    using item_delegate_c::item_delegate_c;

protected:
    bool is_header(const drive_item_s& drive) const override { return !drive.geometry; }
    void paint_header(QPainter& painter, const QRect& rect) const override;
    void paint_item(QPainter& painter, const QRect& rect, const drive_item_s& drive, int row) const override;
};
