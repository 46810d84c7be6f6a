#pragma once
// GUID partition tables: the primary or backup header and entry array read from a disk, the
// plan that rebuilds the table from them and the found partitions, and the sectors that
// plan writes (protective MBR, both headers, both entry arrays). Pure functions over bytes
// except read_gpt, which reads an open drive.
//
// The rebuilt table follows the rules of the MBR plan: an entry in use is kept with its own
// bytes (its unique GUID and name unchanged) unless a found partition starts where it starts;
// found partitions that overlap a kept entry otherwise are not written; no two entries
// overlap. The disk GUID of the header found is kept.
#include <QByteArray>
#include <QList>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "disk/partition_item.h"
#include "disk/partition_table.h"
#include "disk/table_backup.h"

class raw_disk;

using guid_t = std::array<std::uint8_t, 16>;

// A GUID as GPT stores it (its first three fields little-endian) in the usual text form
// ("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"), and back; none for text that is no GUID.
QString guid_text(const guid_t& guid);
std::optional<guid_t> guid_from_text(const QString& text);
// A new random (version 4) GUID in the on-disk byte order.
guid_t random_guid();

// A short name for a partition type GUID ("Microsoft basic data", "EFI system", ...), or the
// GUID itself.
QString gpt_type_name(const QString& type_guid);

struct gpt_header_s {
    std::uint64_t my_lba = 0;
    std::uint64_t alternate_lba = 0;
    std::uint64_t first_usable = 0;
    std::uint64_t last_usable = 0;
    guid_t disk_guid{};
    std::uint64_t entries_lba = 0;
    std::uint32_t entry_count = 0;
    std::uint32_t entry_bytes = 0;
    std::uint32_t entries_crc = 0;
};

// The header in `sector` when it is one for `lba`: signature, size, CRC, its own LBA, and an
// entry array of sane size (entries of 128 bytes or a larger power of two, at most 1 MiB).
std::optional<gpt_header_s> parse_gpt_header(std::span<const std::uint8_t> sector, std::uint64_t lba);

// What a drive holds of a GPT: the header to rebuild from (the primary when it and its
// entry array are valid, else the backup), and whether sector 0 or a header says GPT at all.
struct gpt_disk_s {
    bool is_gpt = false;  // a protective MBR entry, a valid primary header, or a valid backup
                          // header on a disk whose sector 0 holds no MBR partition
    std::optional<gpt_header_s> header;
    bool from_backup = false;
    QByteArray entries;  // the header's entry array, entry_count x entry_bytes
};

// Reads sectors 0 and 1 and, when needed, the last sector and the entry arrays.
gpt_disk_s read_gpt(raw_disk& disk, std::uint32_t sector_bytes, std::uint64_t drive_sectors);

// Plans the rebuilt table. Entries keep their slots; a found partition takes the first free
// slot. Refused when the drive is too small for a GPT or every slot is taken.
table_plan_s plan_gpt_table(const gpt_disk_s& gpt, const QList<partition_item_s>& found, std::uint64_t drive_sectors,
                            std::uint32_t sector_bytes);

// The sectors the plan writes, each range whole: sector 0 (the protective MBR, with the boot
// code and disk signature that sector 0 holds kept), the primary header and its entries, the
// backup entries and the backup header at the drive's last sector. `old_sector0` is the
// drive's whole sector 0. New entries get random unique GUIDs.
QList<sector_range_s> build_gpt_sectors(const table_plan_s& plan, const QByteArray& old_sector0,
                                        std::uint64_t drive_sectors, std::uint32_t sector_bytes);
