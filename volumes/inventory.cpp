/*
 * Fills an inventory_s with the drives and, when the platform lists them, the volumes, and later
 * copies its three lists over drive_list, volume_info_list and volume_item_list.
 */
#include "volumes/inventory.h"

#include "disk/drive_list.h"
#include "volumes/linux_volume_platform.h"
#include "volumes/volume_enumeration.h"

inventory_s take_inventory()
{
    inventory_s inventory;
    inventory.drives.append(drive_item_s{});
    inventory.drives.append(list_drives());
    linux_volume_platform platform;
    // When listing fails, volumes_listed stays false and both volume lists stay empty.
    if (std::optional<QList<volume_info_s>> infos = list_volumes(platform)) {
        inventory.volume_infos = std::move(*infos);
        inventory.volumes = volume_items_of(inventory.volume_infos);
        inventory.volumes_listed = true;
    }
    return inventory;
}

void install_inventory(const inventory_s& inventory)
{
    drive_list = inventory.drives;
    volume_info_list = inventory.volume_infos;
    volume_item_list = inventory.volumes;
}
