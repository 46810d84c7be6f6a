#pragma once
// The exFAT engine: walks an exFAT volume's folders from the root, live ones and deleted
// ones, and records every folder and every deleted file by where its entry set lies on the
// volume (its byte offset, unique to it). A deleted folder is walked through the clusters
// that are still free; files found in it count as deleted whatever their own entries say.
// After the walk the bitmap tells, as the FAT tells the FAT engine, which deleted files
// have their first cluster in use again (overwritten) and how many of the clusters they
// would be read from are (written as zeros). The records are then linked into a tree and
// the folders that hold a deleted file somewhere below are marked.
//
// A deleted file is read from its first cluster for its valid data length: through its FAT
// chain where that is still whole, else from the clusters that follow the first one (always
// so with NoFatChain); the bytes from its valid data length up to its size are zeros, as the
// file system reads them. The volume stays open after a scan, for recover_item, until the
// next scan or reset().
#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "recovery/exfat/exfat_volume.h"
#include "recovery/recovery_base.h"

// Row flags: the file attributes, with these bits of the FAT engine's meaning.
constexpr std::uint32_t exfat_flag_folder = 0x10;
constexpr std::uint32_t exfat_flag_deleted = 0x40;

struct exfat_entry_s {
    std::uint64_t key = 0;     // byte offset of its file entry on the volume; 0 the root
    std::uint64_t parent = 0;  // its folder's key
    QList<exfat_entry_s*> children;
    std::uint8_t has_content = 0;
    QString name;
    bool folder = false;
    bool deleted = false;  // its own entries say so, or it was found in a deleted folder
    std::uint16_t attributes = 0;
    std::int64_t created = 0;
    std::int64_t modified = 0;
    std::int64_t accessed = 0;
    std::uint32_t first_cluster = 0;
    bool no_fat_chain = false;
    std::uint64_t size = 0;          // data length
    std::uint64_t valid_length = 0;  // bytes of it that were written
    // Of a deleted file: whether the bitmap marks its first cluster in use again
    // (overwritten); else how many clusters its size takes, and how many of those it is
    // read from that are in use again.
    std::uint8_t overwritten = 0;
    std::uint32_t clusters = 0;
    std::uint32_t in_use_clusters = 0;
};

class exfat_recovery_c : public recovery_engine_c {
    Q_OBJECT

public:
    // Every record of the last scan; the root folder under key 0. Read only after finished().
    std::unordered_map<std::uint64_t, exfat_entry_s> entry_table;

    exfat_recovery_c() { reset(); }
    ~exfat_recovery_c() override;
    void reset() override;
    std::int32_t get_item_path(std::uint64_t id, QString& out) override;
    std::int32_t recover_item(std::uint64_t id, QString path) override;
    // Sectors that cannot be read and clusters in use again become zeros (recover_partial,
    // with report.unreadable and report.in_use), though an overwritten file is read as it
    // lies; a file whose clusters lie past the end of the volume fails (recover_truncated).
    std::int32_t recover_item_reported(std::uint64_t id, const QString& path, recover_report_s& report) override;

protected:
    void run() override;

private:
    void walk();
    void mark_reused_clusters();
    void link_children();
    void mark_content();

    // The open volume; recover_item reads through it, one file at a time.
    std::unique_ptr<exfat_volume_c> fs_;
    std::mutex fs_lock_;
};
