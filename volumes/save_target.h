#pragma once
// Where a file of results (a deep scan's .sav) may be saved, and the one way it is written.
// The check keeps a saved file off the data being recovered: never the image or device being
// scanned (nor the image behind a loop device being scanned), never any drive or partition
// device, never a file on the scanned volume, never through a symbolic link. The command
// line and the window both ask it, before the scan and again when they save.
#include <QByteArray>
#include <QString>

#include "volumes/volume_item.h"

enum class save_target_e {
    free,     // nothing by that name yet
    taken,    // a regular file that may be replaced, when the user says so
    refused,  // never written there
};

struct save_target_s {
    save_target_e state = save_target_e::refused;
    QString reason;  // why refused, or that the file exists
};

// What a file saved at path would do to the volume being scanned.
save_target_s check_save_target(const QString& path, const volume_item_s& volume);

// Writes data to path through a new hidden file in the same folder, which is then given the
// name: a reader never sees half a file and a failed write leaves the old one. Neither name
// is followed when it is a symbolic link. A file already there is replaced only when replace
// is set. Empty on success, else why not (nothing is then left behind).
QString write_saved_file(const QString& path, const QByteArray& data, bool replace);
