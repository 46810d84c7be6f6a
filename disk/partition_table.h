#pragma once
// Building a master boot record from found partitions: pure functions over bytes, so that
// the repair's write path stays a short sequence of checked steps.
//
// The new table is planned from two sources: the partitions the search found and the entries
// the old sector 0 holds. An entry that is in use is only given up for a found partition that
// starts where it starts; a found partition that overlaps one in any other way is not
// written. No two written entries overlap; more than four partitions are written as logical
// ones of an extended partition (disk/ebr_chain.h), and a plan that cannot be written is
// refused as a whole. Boot code already in sector 0 is kept. A disk that uses GPT is
// planned by disk/gpt_table.h instead, into the same plan structure.
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "disk/drive_item.h"
#include "disk/partition_item.h"

constexpr std::size_t MBR_DiskSignature = 440;  // the boot code ends here
constexpr std::size_t MBR_PartitionTable = 446;
constexpr std::size_t MBR_EntrySize = 16;
constexpr std::size_t MBR_Entries = 4;
constexpr std::size_t MBR_Signature = 510;

// The largest sector number and sector count an entry's 32-bit fields can hold.
constexpr std::uint64_t mbr_sector_limit = 0xFFFFFFFFull;

// The three CHS bytes of a sector on the drive's geometry: head; sector with cylinder bits
// 8 and 9 on top; the cylinder's low 8 bits. Cylinders above 1023 wrap.
std::array<std::uint8_t, 3> chs_address(std::uint64_t sector, const disk_geometry_s& geometry);

// One 16-byte table entry. The status byte is 0x80 for the first entry; the others keep the
// status byte that `entry` already holds.
void build_partition_entry(std::span<std::uint8_t, MBR_EntrySize> entry, const partition_item_s& partition,
                           const disk_geometry_s& geometry, bool first);

// What becomes of an entry. In the old table: kept, replaced (a found partition starts where
// it starts) or dropped. In the new table: kept, replaced (the found partition that took an
// old entry's place), found (a partition that had no entry) or cut (a found partition whose
// entry ends where a later file system starts, before the end its own size records).
enum class entry_fate_e { kept, found, replaced, dropped, cut };

// One entry of the old or the new table.
struct table_entry_s {
    int slot = 0;             // 1-4: its place in the old table; 0 for a found partition
    std::uint8_t status = 0;  // 0x80 active
    std::uint8_t type = 0;
    std::uint64_t start_sector = 0;
    std::uint64_t sector_count = 0;
    QString file_system;  // the search's name for a found partition, else a name for the type
    entry_fate_e fate = entry_fate_e::kept;
    QString note;        // why an old entry is dropped, or which old entry a found one lies in
    QString found_note;  // how a found partition was found when not by its own first sector
    std::array<std::uint8_t, MBR_EntrySize> bytes{};  // an old entry's own bytes
    QString type_guid;                                // GPT: the partition type GUID
    QByteArray gpt_entry;                             // GPT: an old entry's own bytes, written again when it is kept
    // A logical partition: the sector of the extended boot record that describes it (its
    // entry's start counts from there). 0 for an entry of sector 0.
    std::uint64_t ebr_sector = 0;

    bool logical() const { return ebr_sector != 0; }

    std::uint64_t end_sector() const { return start_sector + sector_count - 1; }
};

// What the repair does with the boot code in bytes 0-439 of sector 0: the code there is kept
// as it is, or (when those bytes are all zeros) our own boot program is written.
enum class boot_code_e { kept, written };

// True when bytes 0-439 of a sector 0 hold anything but zeros.
bool holds_boot_code(std::span<const std::uint8_t, 512> sector0);

// A found partition that is not written because it overlaps, without starting where it
// starts, an old entry that is kept.
struct overlapping_partition_s {
    partition_item_s partition;
    int slot = 0;  // the old entry it overlaps
    bool operator==(const overlapping_partition_s&) const = default;
};

// The kind of partition table a plan writes.
enum class table_kind_e { mbr, gpt };

// Where a GPT plan puts its table: the header's fields that a rebuild keeps or makes.
struct gpt_layout_s {
    std::array<std::uint8_t, 16> disk_guid{};
    bool new_disk_guid = false;  // no valid header was found: the GUID is made up
    std::uint64_t first_usable = 0;
    std::uint64_t last_usable = 0;
    std::uint32_t entry_count = 128;
    std::uint32_t entry_bytes = 128;
};

// Consecutive sectors that a repair writes.
struct sector_span_s {
    std::uint64_t first_sector = 0;
    std::uint64_t sector_count = 0;
    bool operator==(const sector_span_s&) const = default;
};

// Why a repair writes nothing.
enum class repair_refusal_e {
    none,
    no_drive,        // no drive was searched, or it cannot be read
    search_running,  // a search is running
    nothing_found,   // no partition was found
    gpt_disk,        // the disk is partitioned with GPT
    too_many,        // the new table would need more than four entries
    beyond_mbr,      // a partition lies past what a master boot record's 32-bit fields hold
    search_stopped,  // the search was stopped, and only a whole search may be written
    no_ebr_space,    // a logical partition has no free sector before it for its boot record
};

// One extended boot record of the new table: the sector before a logical partition that
// describes it and links to the next one. Only a record whose bytes change is written.
struct ebr_plan_s {
    std::uint64_t sector = 0;
    std::array<std::uint8_t, 512> old_bytes{};  // the sector as it is now
    std::array<std::uint8_t, 512> bytes{};      // the sector after the repair
    bool changes() const { return bytes != old_bytes; }
};

// The drive's other sectors, for a plan that reads the old extended boot records and places
// new ones: a reader of one sector (false when it cannot be read), and the geometry that
// new entries' CHS fields are built on.
struct plan_disk_s {
    std::function<bool(std::uint64_t sector, std::span<std::uint8_t, 512> out)> read;
    disk_geometry_s geometry;
};

// The repair's plan: the old table, the new one, and the reason when it cannot be written.
struct table_plan_s {
    QList<table_entry_s> old_entries;  // the old table's entries with a type, in slot order
    // What is written: the entries of sector 0 in start order (at most four), then the
    // logical partitions in the order of their chain of extended boot records.
    QList<table_entry_s> new_entries;
    QList<ebr_plan_s> ebrs;                           // one per logical partition of the new table, in chain order
    QList<partition_item_s> inside_kept;              // found partitions inside a kept entry: not written
    QList<overlapping_partition_s> overlapping_kept;  // found partitions overlapping a kept entry
    boot_code_e boot_code = boot_code_e::written;
    // The old extended partition whose chain of boot records was read: its slot, or 0. It
    // holds the logical partitions rather than being one, so found ones inside it are written.
    int extended_slot = 0;
    repair_refusal_e refusal = repair_refusal_e::none;
    QString reason;  // empty when the plan can be written
    table_kind_e kind = table_kind_e::mbr;
    gpt_layout_s gpt;                        // GPT plans only
    QList<partition_item_s> outside_usable;  // GPT: found partitions outside the usable sectors
    QList<sector_span_s> written;            // the sectors the repair writes
};

// The words a description of a plan is written in; English unless the caller translates them.
struct plan_words_s {
    QString now = QStringLiteral("now");
    QString after = QStringLiteral("after the repair");
    QString empty = QStringLiteral("(empty)");
    QString nothing_written = QStringLiteral("(nothing written)");
    QString kept = QStringLiteral("kept");
    QString found = QStringLiteral("found");
    QString replaced = QStringLiteral("replaced");
    QString dropped = QStringLiteral("dropped");
    QString cut = QStringLiteral("cut");
    QString sectors_written = QStringLiteral("sectors written: %1");
    QString boot_kept = QStringLiteral("boot code in sector 0: kept as it is");
    QString boot_written = QStringLiteral("boot code in sector 0: none there; ours is written");
    // %1 the logical partition's number, %2 the sector of its extended boot record.
    QString ebr_written = QStringLiteral("extended boot record of partition %1 in sector %2: written");
    QString ebr_kept = QStringLiteral("extended boot record of partition %1 in sector %2: already right, not written");
    // The lines below the tables. %1 the old entry's number, %2 its note.
    QString old_entry_note = QStringLiteral("old entry %1: %2");
    // %1 the file system, %2 its sectors (first-last), %3 how it was found.
    QString found_how = QStringLiteral("the %1 partition at sectors %2 was %3");
    // %1 the file system, %2 and %3 its first and last sector; %4 the live entry.
    QString inside_kept = QStringLiteral(
        "the %1 partition at sectors %2-%3 lies inside a kept entry and is not written as an entry of its own");
    QString overlaps_live = QStringLiteral("the %1 partition at sectors %2-%3 overlaps live entry %4; not written");
    QString outside_usable = QStringLiteral(
        "the %1 partition at sectors %2-%3 lies outside the sectors the GPT lets partitions use; not written");
    // Puts a note of an entry or of a found partition (in English, as the search and the plan
    // give them) into these words; none keeps it as it is.
    std::function<QString(const QString&)> note;
};

// Logical partitions are numbered from 5, after the four entries of sector 0.
constexpr int first_logical_number = 5;

// The number the new table gives its row-th entry: 1-4 in sector 0, from 5 for logical ones.
int new_entry_number(const table_plan_s& plan, qsizetype row);

// An entry's fate in the given words (the English ones name it in JSON documents too).
QString entry_fate_name(entry_fate_e fate, const plan_words_s& words = {});

// "mbr" or "gpt", as JSON documents name the kind of table.
QString table_kind_name(table_kind_e kind);

// The spans as text: "0, 1-33, 2097119-2097151".
QString sector_spans_text(const QList<sector_span_s>& spans);

// "kept" or "written", as JSON documents name what becomes of the boot code.
QString boot_code_name(boot_code_e boot_code);

// The old table and the new one side by side, one line a row (start-end, type byte, file
// system, fate; * for the active entry), for a fixed-width font; then one line per note, one
// per extended boot record of a logical partition (written, or already right) and one on the
// boot code, so that a repair is asked about what will really be written.
QStringList describe_table_plan(const table_plan_s& plan, const plan_words_s& words = {});

// A short name for a partition type byte ("NTFS/exFAT", "FAT32", "Linux", "extended", ...).
QString partition_type_name(std::uint8_t type);

// Whether an old entry's type marks an extended partition, whose logical partitions lie
// inside it.
bool is_extended_type(std::uint8_t type);

// True when the disk uses GPT: sector 0 holds a protective entry of type 0xEE, or sector 1
// starts with "EFI PART" and its header's CRC-32 holds.
bool is_gpt_disk(std::span<const std::uint8_t, 512> sector0, std::span<const std::uint8_t, 512> sector1);

// The rules that MBR and GPT plans share. Old entries that overlap another usable one are
// dropped (entries already dropped take no part): the old table is inconsistent there, and
// the backup keeps them. The extended partition in `extended_slot` holds its logical
// partitions rather than colliding with them.
void drop_colliding_entries(QList<table_entry_s>& old_entries, int extended_slot = 0);

// Whether a live old entry stands in the way of a found partition: one it lies wholly inside
// (its content: a logical partition, or an image inside a live file system; added to
// inside_kept), or one it overlaps without starting where it starts (added to
// overlapping_kept). The extended partition whose chain was read (plan.extended_slot) holds
// no partition back: one inside it becomes a logical partition. A live entry may hold a
// partition in use, so it is only given up for a
// found partition that starts exactly where it starts: that entry is set in `same_start`.
bool held_back(table_plan_s& plan, const partition_item_s& found, const table_entry_s** same_start);

// Marks each live old entry whose slot a written entry took as replaced, and appends the
// others, kept, to the new table.
void keep_or_replace_old_entries(table_plan_s& plan, const QList<table_entry_s>& written);

// Plans the new table from the old sector 0 (and sector 1, for the GPT check), the found
// partitions in ascending start order and the drive's size in sectors. With `disk`, the old
// extended partition's logical partitions are part of the old table, and more than four
// partitions are written as three primary ones and an extended one holding the rest; without
// it, a table that needs more than four entries is refused.
table_plan_s plan_partition_table(std::span<const std::uint8_t, 512> sector0,
                                  std::span<const std::uint8_t, 512> sector1, const QList<partition_item_s>& found,
                                  std::uint64_t drive_sectors, const plan_disk_s* disk = nullptr);

// The new sector 0: the old boot code (our boot program where bytes 0-439 were all zeros),
// the old disk signature and the two bytes after it, the planned entries of sector 0 in
// order (old entries with their own bytes, found ones built on the geometry; logical
// partitions are not among them), zeros in the unused entries, and the boot signature.
std::array<std::uint8_t, 512> build_master_boot_record(std::span<const std::uint8_t, 512> old_sector,
                                                       const QList<table_entry_s>& entries,
                                                       const disk_geometry_s& geometry);
