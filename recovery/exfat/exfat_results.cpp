#include "recovery/exfat/exfat_results.h"

std::optional<exfat_folder_tree_s> exfat_folder_tree(const exfat_recovery_c& engine)
{
    const auto root = engine.entry_table.find(0);
    // The root is marked when a deleted file lies anywhere below it: without one, or without
    // a root (the volume could not be read), there is nothing to show.
    if (root == engine.entry_table.end() || !root->second.has_content)
        return std::nullopt;
    return build_folder_tree(
        &root->second, [](const exfat_entry_s& e) { return e.folder && e.has_content && e.key != 0; },
        [](const exfat_entry_s& e) { return e.name; });
}

QList<recovery_item_s> exfat_folder_rows(const exfat_entry_s& folder)
{
    QList<recovery_item_s> rows;
    for (const exfat_entry_s* c : folder.children) {
        if (c->folder || c->key == 0)
            continue;
        const std::uint32_t flags =
            (c->attributes & 0xFFu & ~exfat_flag_deleted) | (c->deleted ? exfat_flag_deleted : 0);
        rows.append({.name = c->name,
                     .size = c->size,
                     .date1 = c->modified,
                     .date2 = c->created,
                     .id = c->key,
                     .flags = flags,
                     .overwritten = c->overwritten != 0,
                     .in_use_clusters = c->in_use_clusters,
                     .clusters = c->clusters});
    }
    return rows;
}
