#pragma once
// A snapshot of the machine's drives and volumes. Listing them opens and probes every drive,
// which on a slow or failing disk takes seconds: take_inventory() is made for a worker
// thread and touches none of the process-wide lists; install_inventory() then makes the
// snapshot those lists, in the thread that reads them (the window's, or the command line's).
#include <QList>

#include "disk/drive_item.h"
#include "volumes/volume_item.h"

struct inventory_s {
    QList<drive_item_s> drives;  // as drive_list: the blank item, then the drives
    QList<volume_info_s> volume_infos;
    QList<volume_item_s> volumes;  // as volume_item_list: the blank item, then the volumes
    bool volumes_listed = false;   // false when the platform refused to list volumes
};

// Lists the drives and the volumes of the machine (and of the images named as drives).
// Any thread; nothing process-wide is changed.
inventory_s take_inventory();

// Makes the snapshot the process-wide drive and volume lists. A snapshot whose volumes
// could not be listed leaves the volume lists empty, as enumerate_volumes does.
void install_inventory(const inventory_s& inventory);
