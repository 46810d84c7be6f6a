#pragma once
// The strip at the top of the recovery page: the line that says what the page is doing (a
// recovery's count, a result file being read or saved, a loaded result, or the scan with how
// it ended), the progress bar under it, and the count of files found. The page keeps the
// scan's part of it here (its progress, how it ended, the file it was loaded from) and tells
// the rest each time the strip is drawn. User-interface thread only.
#include <QPainter>
#include <QString>
#include <cstdint>

#include "pages/progress_bar.h"
#include "volumes/volume_item.h"

class recovery_session_c;

class recovery_status_c {
public:
    explicit recovery_status_c(recovery_session_c& session);

    // What else the page is doing, which the line tells of before the scan.
    struct activity_s {
        bool writing = false;  // a recovery writes files: written of to_write are done
        int written = 0;
        int to_write = 0;
        QString filing;         // a result file being read or saved, as the line says it
        bool scanning = false;  // a scan runs, or waits to start
        bool waiting = false;   // the scan waits for a preview copy or a scan that was left
    };

    // The line for a scan of `volume` (deep: a deep scan was asked for).
    QString text(const volume_item_s& volume, bool deep, const activity_s& now) const;
    // The files found, as the strip shows them; tree_files: the files of the tree shown.
    std::int64_t found(bool waiting, std::int64_t tree_files) const;
    // Paints the strip's line, bar and count into a page w pixels wide.
    void paint(QPainter& painter, int w, const QString& line, std::int64_t found);
    // Back to a page without a scan.
    void reset();

    double progress = 0.0;
    // How the last scan ended: nullptr while it runs or before any, else the key of
    // "finished" or "stopped".
    const char* end_key = nullptr;
    // The file the results shown were loaded from; empty for a scan's results. A loaded
    // result does not say how much of its volume was scanned, so the strip shows no share.
    QString loaded_from;

private:
    recovery_session_c& session_;
    progress_bar_c bar_;
};
