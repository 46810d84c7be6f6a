#include "recovery/exfat/exfat_results.h"

std::optional<exfat_folder_tree_s> exfat_folder_tree(const exfat_recovery_c& engine)
{
    const auto root = engine.entry_table.find(0);
    if (root == engine.entry_table.end())
        return std::nullopt;
    exfat_folder_tree_s tree = build_folder_tree(
        &root->second, [](const exfat_entry_s& e) { return e.folder && e.has_content && e.key != 0; },
        [](const exfat_entry_s& e) { return e.name; });
    // Deleted files straight in the root count as found too, not only folders with content.
    if (tree.nodes[0].children.empty() && !root->second.has_content)
        return std::nullopt;
    return tree;
}

QList<recovery_item_s> exfat_folder_rows(const exfat_entry_s& folder)
{
    QList<recovery_item_s> rows;
    for (const exfat_entry_s* c : folder.children) {
        if (c->folder || c->key == 0)
            continue;
        recovery_item_s row;
        row.name = c->name;
        row.size = c->size;
        row.date1 = c->modified;
        row.date2 = c->created;
        row.id = c->key;
        row.flags = (c->attributes & 0xFFu & ~exfat_flag_deleted) | (c->deleted ? exfat_flag_deleted : 0);
        row.overwritten = c->overwritten != 0;
        row.in_use_clusters = c->in_use_clusters;
        row.clusters = c->clusters;
        rows.append(row);
    }
    return rows;
}
