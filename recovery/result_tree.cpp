/*
 * Builds the common result tree for each engine and names a folder by its path. The FAT, NTFS and
 * exFAT trees are copied from the engine's folder tree, one folder per node, with that engine's
 * rows function filling each folder. The deep-scan tree is built by hand as a root with one child
 * per file type.
 */
#include "recovery/result_tree.h"

#include "recovery/exfat/exfat_results.h"
#include "recovery/fat/fat_results.h"
#include "recovery/ntfs/ntfs_results.h"
#include "recovery/raw/raw_results.h"

QString result_tree_s::path_of(std::size_t folder) const
{
    QStringList names;
    // Parents are followed from the folder up to the root, prepending each name. The loop stops at
    // position 0, at a position outside the list, or once more names are gathered than there are
    // folders, so a parent loop cannot run forever. Folder 3 "b" under 1 "a" under 0 gives "/a/b".
    for (std::size_t at = folder; at != 0 && at < folders.size() && names.size() <= qsizetype(folders.size());
         at = folders[at].parent)
        names.prepend(folders[at].name);
    // The root itself, or a position outside the list, gives "/".
    return QLatin1Char('/') + names.join(QLatin1Char('/'));
}

std::optional<result_tree_s> fat_result_tree(const fat_recovery_c& engine)
{
    const std::optional<fat_folder_tree_s> tree = fat_folder_tree(engine);
    // An engine whose folder tree is empty gives no result tree.
    if (!tree)
        return std::nullopt;
    return result_tree_of(*tree, fat_folder_rows);
}

std::optional<result_tree_s> ntfs_result_tree(const ntfs_recovery_c& engine)
{
    const std::optional<ntfs_folder_tree_s> tree = ntfs_folder_tree(engine);
    if (!tree)
        return std::nullopt;
    return result_tree_of(*tree, ntfs_folder_rows);
}

std::optional<result_tree_s> exfat_result_tree(const exfat_recovery_c& engine)
{
    const std::optional<exfat_folder_tree_s> tree = exfat_folder_tree(engine);
    if (!tree)
        return std::nullopt;
    return result_tree_of(*tree, exfat_folder_rows);
}

std::optional<result_tree_s> raw_result_tree(const raw_recovery_c& engine)
{
    // The root is there even when nothing was found: a deep scan's tree always has it.
    const QStringList types = raw_folders(engine);
    result_tree_s tree;
    tree.folders.push_back({QStringLiteral("/"), 0, {}, {}});
    for (const QString& type : types) {
        // The child's position is taken as folders.size() before the push, which is exactly where
        // the new folder lands, and its parent is 0.
        tree.folders[0].children.push_back(tree.folders.size());
        tree.folders.push_back({type, 0, {}, raw_folder_rows(engine, type)});
    }
    return tree;
}
