#pragma once
// Which of the exFAT engine's records a viewer shows: the folder tree (folders that hold a
// deleted file somewhere below) and the files of a folder, with the same marks as the FAT
// engine's rows (overwritten, clusters in use again).
#include <QList>
#include <optional>

#include "recovery/exfat/exfat_recovery.h"
#include "recovery/folder_tree.h"
#include "recovery/recovery_item.h"

using exfat_folder_tree_s = folder_tree_s<exfat_entry_s>;

// The tree under "/" for the root record, or nothing when the scan found nothing to show.
std::optional<exfat_folder_tree_s> exfat_folder_tree(const exfat_recovery_c& engine);

// The rows of a folder: its children that are files.
QList<recovery_item_s> exfat_folder_rows(const exfat_entry_s& folder);
