/*
 * Reads, checks, plans and writes GUID partition tables. read_gpt reads sector 0 and tries the
 * header at sector 1, then the one at the last sector; parse_gpt_header and read_entries check
 * each header and its entry array against their CRCs. plan_gpt_table takes the header's geometry
 * and used entries and merges them with the found partitions into a table_plan_s, using the shared
 * helpers held_back, drop_colliding_entries and keep_or_replace_old_entries. build_gpt_sectors
 * turns that plan into bytes: a protective MBR, the primary header and array, and the backup array
 * and header. The GUID helpers convert between the on-disk byte order and text.
 */
#include "disk/gpt_table.h"

#include <QUuid>

#include <algorithm>
#include <cstring>

#include "disk/byte_view.h"
#include "disk/le.h"
#include "disk/raw_disk.h"

namespace {

// Header fields.
constexpr std::size_t GPT_Signature = 0;
constexpr std::size_t GPT_Revision = 8;
constexpr std::size_t GPT_HeaderSize = 12;
constexpr std::size_t GPT_HeaderCrc = 16;
constexpr std::size_t GPT_MyLba = 24;
constexpr std::size_t GPT_AlternateLba = 32;
constexpr std::size_t GPT_FirstUsable = 40;
constexpr std::size_t GPT_LastUsable = 48;
constexpr std::size_t GPT_DiskGuid = 56;
constexpr std::size_t GPT_EntriesLba = 72;
constexpr std::size_t GPT_EntryCount = 80;
constexpr std::size_t GPT_EntryBytes = 84;
constexpr std::size_t GPT_EntriesCrc = 88;
// Size of the header fields; it is the size written and the smallest size accepted.
constexpr std::size_t GPT_HeaderBytes = 92;
// Revision 1.0, the only revision this code writes.
constexpr std::uint32_t gpt_revision = 0x00010000;

// Entry fields.
constexpr std::size_t GPE_TypeGuid = 0;
constexpr std::size_t GPE_UniqueGuid = 16;
constexpr std::size_t GPE_FirstLba = 32;
constexpr std::size_t GPE_LastLba = 40;

constexpr std::uint32_t default_entry_count = 128;
constexpr std::uint32_t default_entry_bytes = 128;
// Caps entry_count x entry_bytes at 1 MiB, so an entry array read from a corrupt header stays
// small enough to allocate.
constexpr std::uint64_t max_entry_array = 1 << 20;

constexpr std::uint8_t type_gpt_protective = 0xEE;

// Copies 16 bytes with no bounds check, so the caller must ensure that off + 16 lies within b.
guid_t guid_at(std::span<const std::uint8_t> b, std::size_t off)
{
    guid_t g{};
    std::copy(b.begin() + off, b.begin() + off + 16, g.begin());
    return g;
}

bool is_zero(const guid_t& g)
{
    return std::all_of(g.begin(), g.end(), [](std::uint8_t b) { return b == 0; });
}

// Sectors an entry array of the layout fills.
std::uint64_t array_sectors(const gpt_layout_s& layout, std::uint32_t sector_bytes)
{
    // Rounds up to whole sectors. For example, 128 entries of 128 bytes make 16384 bytes, which is
    // 32 sectors of 512 bytes.
    const std::uint64_t bytes = std::uint64_t(layout.entry_count) * layout.entry_bytes;
    return (bytes + sector_bytes - 1) / sector_bytes;
}

// True only for a sector with the 55 AA signature and at least one entry whose type byte (offset
// 4) is neither 0 nor 0xEE.
bool sector0_has_mbr_partitions(std::span<const std::uint8_t, 512> sector0)
{
    if (sector0[MBR_Signature] != 0x55 || sector0[MBR_Signature + 1] != 0xAA)
        return false;
    for (std::size_t e = 0; e < MBR_Entries; ++e) {
        const std::uint8_t type = sector0[MBR_PartitionTable + e * MBR_EntrySize + 4];
        if (type != 0 && type != type_gpt_protective)
            return true;
    }
    return false;
}

// Any 0xEE entry counts, even one that sits beside other MBR entries.
bool has_protective_entry(std::span<const std::uint8_t, 512> sector0)
{
    if (sector0[MBR_Signature] != 0x55 || sector0[MBR_Signature + 1] != 0xAA)
        return false;
    for (std::size_t e = 0; e < MBR_Entries; ++e)
        if (sector0[MBR_PartitionTable + e * MBR_EntrySize + 4] == type_gpt_protective)
            return true;
    return false;
}

bool read_bytes(raw_disk& disk, std::uint64_t offset, QByteArray& out)
{
    // out must already have its final size, because a short read counts as a failure.
    return disk.seek(offset) && disk.read(out.data(), static_cast<std::size_t>(out.size())) == out.size();
}

// The header's entry array when it reads whole and its CRC holds.
std::optional<QByteArray> read_entries(raw_disk& disk, const gpt_header_s& h, std::uint32_t sector_bytes,
                                       std::uint64_t drive_sectors)
{
    const std::uint64_t bytes = std::uint64_t(h.entry_count) * h.entry_bytes;
    // Checks entries_lba first so that drive_sectors - entries_lba cannot wrap. For example, on a
    // 1000-sector drive an array at 990 that needs 32 sectors is refused.
    if (h.entries_lba >= drive_sectors || (bytes + sector_bytes - 1) / sector_bytes > drive_sectors - h.entries_lba)
        return std::nullopt;
    QByteArray entries(static_cast<qsizetype>(bytes), '\0');
    if (!read_bytes(disk, h.entries_lba * sector_bytes, entries))
        return std::nullopt;
    // The CRC covers exactly entry_count x entry_bytes bytes.
    if (crc32_of(bytes_of(entries)) != h.entries_crc)
        return std::nullopt;
    return entries;
}

}  // namespace

// Swaps the first three fields into RFC 4122 order for QUuid. For example, on-disk bytes A2 A0 D0
// EB come out as the text "EBD0A0A2".
QString guid_text(const guid_t& g)
{
    // The first three fields are stored little-endian, the last two as bytes.
    const QByteArray rfc = QByteArray::fromRawData(reinterpret_cast<const char*>(g.data()), 16);
    QByteArray be(16, '\0');
    for (int i = 0; i < 4; ++i)
        be[i] = rfc[3 - i];
    be[4] = rfc[5];
    be[5] = rfc[4];
    be[6] = rfc[7];
    be[7] = rfc[6];
    for (int i = 8; i < 16; ++i)
        be[i] = rfc[i];
    return QUuid::fromRfc4122(be).toString(QUuid::WithoutBraces).toUpper();
}

std::optional<guid_t> guid_from_text(const QString& text)
{
    const QUuid u(text);
    // The all-zero GUID is null for QUuid, so its text gives none, just like text that is not a
    // GUID.
    if (u.isNull())
        return std::nullopt;
    const QByteArray be = u.toRfc4122();
    guid_t g{};
    for (int i = 0; i < 4; ++i)
        g[i] = static_cast<std::uint8_t>(be[3 - i]);
    g[4] = static_cast<std::uint8_t>(be[5]);
    g[5] = static_cast<std::uint8_t>(be[4]);
    g[6] = static_cast<std::uint8_t>(be[7]);
    g[7] = static_cast<std::uint8_t>(be[6]);
    for (int i = 8; i < 16; ++i)
        g[i] = static_cast<std::uint8_t>(be[i]);
    return g;
}

guid_t random_guid()
{
    // A version 4 UUID has its version bits set, so it is never null and the optional always holds
    // a value.
    return *guid_from_text(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

QString gpt_type_name(const QString& type_guid)
{
    static const struct {
        const char* guid;
        const char* name;
    } names[] = {
        {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "Microsoft basic data"},
        {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "Microsoft reserved"},
        {"DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", "Windows recovery"},
        {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI system"},
        {"21686148-6449-6E6F-744E-656564454649", "BIOS boot"},
        {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux filesystem"},
        {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "Linux swap"},
        {"CA7D7CCB-63ED-4C53-861C-1742536059CC", "LUKS"},
        {"E6D6D379-F507-44C2-A23C-238F2A3DF928", "Linux LVM"},
        {"A19D880F-05FC-4D3B-A006-743F0F84911E", "Linux RAID"},
        {"933AC7E1-2EB4-4F13-B844-0E14E2AEF915", "Linux home"},
        {"48465300-0000-11AA-AA11-00306543ECAC", "Apple HFS+"},
    };
    // Matches without regard to case. An unknown GUID comes back unchanged.
    for (const auto& n : names)
        if (type_guid.compare(QLatin1String(n.guid), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(n.name);
    return type_guid;
}

std::optional<gpt_header_s> parse_gpt_header(std::span<const std::uint8_t> sector, std::uint64_t lba)
{
    if (sector.size() < GPT_HeaderBytes || std::memcmp(sector.data() + GPT_Signature, "EFI PART", 8) != 0)
        return std::nullopt;
    const std::uint32_t size = le32(sector, GPT_HeaderSize);
    // The declared size must lie between 92 bytes and the sector length, because the CRC below is
    // taken over exactly that many bytes.
    if (size < GPT_HeaderBytes || size > sector.size())
        return std::nullopt;
    // The CRC covers the header's own size with the CRC field taken as zero.
    std::vector<std::uint8_t> copy(sector.begin(), sector.begin() + size);
    put_le32(copy, GPT_HeaderCrc, 0);
    if (crc32_of(copy) != le32(sector, GPT_HeaderCrc))
        return std::nullopt;
    gpt_header_s h;
    h.my_lba = le64(sector, GPT_MyLba);
    h.alternate_lba = le64(sector, GPT_AlternateLba);
    h.first_usable = le64(sector, GPT_FirstUsable);
    h.last_usable = le64(sector, GPT_LastUsable);
    h.disk_guid = guid_at(sector, GPT_DiskGuid);
    h.entries_lba = le64(sector, GPT_EntriesLba);
    h.entry_count = le32(sector, GPT_EntryCount);
    h.entry_bytes = le32(sector, GPT_EntryBytes);
    h.entries_crc = le32(sector, GPT_EntriesCrc);
    // entry_bytes must be a power of two of at least 128. 256 passes; 192 fails because 192 & 191
    // is 128.
    const bool entry_size_ok = h.entry_bytes >= 128 && (h.entry_bytes & (h.entry_bytes - 1)) == 0;
    // The header must name the sector it was read from, and it needs at least one entry and a
    // usable range that is not inverted. With 128 x 128 the array is 16 KiB, well under the cap.
    if (h.my_lba != lba || !entry_size_ok || h.entry_count == 0 ||
        std::uint64_t(h.entry_count) * h.entry_bytes > max_entry_array || h.first_usable > h.last_usable)
        return std::nullopt;
    return h;
}

gpt_disk_s read_gpt(raw_disk& disk, std::uint32_t sector_bytes, std::uint64_t drive_sectors)
{
    gpt_disk_s gpt;
    // Fewer than three sectors leave no room for sector 0, a primary header and a backup header,
    // so the result is an empty gpt_disk_s that is not GPT.
    if (drive_sectors < 3)
        return gpt;
    QByteArray sector0(sector_bytes, '\0');
    QByteArray sector(sector_bytes, '\0');
    if (!read_bytes(disk, 0, sector0))
        return gpt;
    // Assumes sector_bytes is at least 512.
    const std::span<const std::uint8_t, 512> first512(bytes_of(sector0).data(), 512);
    const auto try_header = [&](std::uint64_t lba, bool backup) {
        // Once a header has been taken with a valid array, later calls do nothing, so the backup
        // is read only when the primary failed.
        if (gpt.header || !read_bytes(disk, lba * sector_bytes, sector))
            return;
        const std::optional<gpt_header_s> h = parse_gpt_header(bytes_of(sector), lba);
        if (!h)
            return;
        // A backup header alone says GPT only where sector 0 holds no MBR partition: an MBR
        // written over an old GPT leaves its backup behind.
        if (backup && sector0_has_mbr_partitions(first512))
            return;
        // A valid header marks the disk GPT even when its entry array fails. In that case header
        // stays empty and the next candidate is still tried.
        gpt.is_gpt = true;
        if (std::optional<QByteArray> entries = read_entries(disk, *h, sector_bytes, drive_sectors)) {
            gpt.header = h;
            gpt.from_backup = backup;
            gpt.entries = *entries;
        }
    };
    // Primary first, so that it wins whenever it and its array are valid.
    try_header(1, false);
    try_header(drive_sectors - 1, true);
    // A protective entry alone marks the disk GPT, even with no valid header.
    gpt.is_gpt = gpt.is_gpt || has_protective_entry(first512);
    return gpt;
}

table_plan_s plan_gpt_table(const gpt_disk_s& gpt, const QList<partition_item_s>& found, std::uint64_t drive_sectors,
                            std::uint32_t sector_bytes)
{
    table_plan_s plan;
    plan.kind = table_kind_e::gpt;
    // A GPT disk boots through its EFI system partition or a boot loader that knows GPT:
    // whatever code sector 0 holds stays, and none is added.
    plan.boot_code = boot_code_e::kept;
    gpt_layout_s& layout = plan.gpt;
    // With a header, its disk GUID and array geometry are kept. Without one, the disk gets a
    // random GUID and the entry count and size stay as gpt_layout_s sets them.
    if (gpt.header) {
        layout.disk_guid = gpt.header->disk_guid;
        layout.entry_count = gpt.header->entry_count;
        layout.entry_bytes = gpt.header->entry_bytes;
    } else {
        layout.disk_guid = random_guid();
        layout.new_disk_guid = true;
    }
    const std::uint64_t array = array_sectors(layout, sector_bytes);
    // Sector 0, the primary header and its array, the backup array and header, and room
    // for at least one sector of partition between them.
    if (drive_sectors < 2 * (array + 1) + 2) {
        plan.refusal = repair_refusal_e::gpt_disk;
        plan.reason = QStringLiteral("the drive is too small for a GPT");
        return plan;
    }
    // For a 32-sector array on a 1000-sector drive, lowest is 34 and highest is 966, because the
    // backup array fills 967..998 and its header 999.
    const std::uint64_t lowest = 2 + array;
    const std::uint64_t highest = drive_sectors - 2 - array;
    // The old usable range is kept but clamped into what this geometry allows, and last_usable is
    // never below first_usable.
    layout.first_usable = gpt.header ? std::clamp(gpt.header->first_usable, lowest, highest) : lowest;
    layout.last_usable = gpt.header ? std::clamp(gpt.header->last_usable, layout.first_usable, highest) : highest;

    // The old entries in use, in slot order.
    for (std::uint32_t k = 0; k < layout.entry_count && gpt.header; ++k) {
        const auto raw = bytes_of(gpt.entries).subspan(std::size_t(k) * layout.entry_bytes, layout.entry_bytes);
        const guid_t type = guid_at(raw, GPE_TypeGuid);
        // A zero type GUID marks an unused slot.
        if (is_zero(type))
            continue;
        table_entry_s o;
        o.slot = static_cast<int>(k) + 1;
        o.type_guid = guid_text(type);
        o.file_system = gpt_type_name(o.type_guid);
        o.start_sector = le64(raw, GPE_FirstLba);
        const std::uint64_t last = le64(raw, GPE_LastLba);
        // A last LBA below the first gives 0 sectors, and such an entry is dropped below.
        o.sector_count = last >= o.start_sector ? last - o.start_sector + 1 : 0;
        // The entry's raw bytes are kept so that its name, unique GUID and attributes can be
        // written back unchanged.
        o.gpt_entry = QByteArray(reinterpret_cast<const char*>(raw.data()), static_cast<qsizetype>(raw.size()));
        plan.old_entries.append(o);
    }

    // Checked only after the old entries are listed, so a refused plan still shows them.
    if (found.isEmpty()) {
        plan.refusal = repair_refusal_e::nothing_found;
        plan.reason = QStringLiteral("no partition was found");
        return plan;
    }

    // Entries that describe nothing usable, or that collide with each other, are not written
    // again; the backup keeps them.
    for (table_entry_s& o : plan.old_entries) {
        if (o.sector_count == 0) {
            o.fate = entry_fate_e::dropped;
            o.note = QStringLiteral("has no sectors");
        } else if (o.start_sector < layout.first_usable || o.end_sector() > layout.last_usable) {
            o.fate = entry_fate_e::dropped;
            o.note = QStringLiteral("lies outside the sectors the table lets partitions use");
        }
    }
    drop_colliding_entries(plan.old_entries);

    QList<table_entry_s> written;
    for (const partition_item_s& f : found) {
        // An end before the start is treated as a one-sector extent.
        const std::uint64_t f_end = std::max(f.end_sector, f.start_sector);
        if (f.start_sector < layout.first_usable || f_end > layout.last_usable) {
            // Found partitions outside the usable range are listed apart and get no entry.
            plan.outside_usable.append(f);
            continue;
        }
        const table_entry_s* same_start = nullptr;
        // Partitions that held_back rejects are not written. same_start is the old entry it
        // reports, used below.
        if (held_back(plan, f, &same_start))
            continue;
        table_entry_s n;
        n.start_sector = f.start_sector;
        n.sector_count = f_end - f.start_sector + 1;
        n.file_system = f.file_system;
        n.type_guid = f.type_guid();
        n.fate = f.cut_at != 0 ? entry_fate_e::cut : entry_fate_e::found;
        n.found_note = f.note;
        // With no type from the file system, the entry gets Microsoft basic data.
        if (n.type_guid.isEmpty())
            n.type_guid = QStringLiteral("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
        if (same_start) {
            // The entry stays the same partition to the system (its unique GUID, name and
            // attributes), and its type keeps what it was made for (an EFI system partition
            // holds FAT); only its extent becomes the file system's.
            n.fate = entry_fate_e::replaced;
            n.slot = same_start->slot;
            n.type_guid = same_start->type_guid;
            n.gpt_entry = same_start->gpt_entry;
            n.note = QStringLiteral("replaces old entry %1").arg(same_start->slot);
        }
        written.append(n);
    }
    // After this call, plan.new_entries holds entries whose slots are taken. Written entries with
    // slot 0 get one next.
    keep_or_replace_old_entries(plan, written);
    // Found partitions without an entry take the free slots from the first.
    QList<int> taken;
    for (const table_entry_s& n : plan.new_entries)
        taken << n.slot;
    for (const table_entry_s& n : written)
        if (n.slot != 0)
            taken << n.slot;
    // With slots 1, 2 and 4 taken, two new partitions get slots 3 and 5.
    int next = 1;
    for (table_entry_s& n : written) {
        if (n.slot != 0)
            continue;
        while (taken.contains(next))
            ++next;
        // Refused as soon as a needed slot lies past entry_count, for example a 129th entry in a
        // 128-slot array.
        if (next > static_cast<int>(layout.entry_count)) {
            plan.refusal = repair_refusal_e::too_many;
            plan.reason = QStringLiteral("the GPT holds %1 entries, and every one is taken").arg(layout.entry_count);
            return plan;
        }
        n.slot = next;
        taken << next;
    }
    plan.new_entries.append(written);
    // A stable sort, so entries with equal starts keep their order.
    std::stable_sort(plan.new_entries.begin(), plan.new_entries.end(),
                     [](const table_entry_s& a, const table_entry_s& b) { return a.start_sector < b.start_sector; });
    // Each pair is a first sector and a count. On a 1000-sector drive with a 32-sector array these
    // are sector 0, sectors 1..33 and sectors 967..999.
    plan.written = {{0, 1}, {1, 1 + array}, {drive_sectors - 1 - array, 1 + array}};
    return plan;
}

QList<sector_range_s> build_gpt_sectors(const table_plan_s& plan, const QByteArray& old_sector0,
                                        std::uint64_t drive_sectors, std::uint32_t sector_bytes)
{
    const gpt_layout_s& layout = plan.gpt;
    const std::uint64_t array = array_sectors(layout, sector_bytes);
    const std::uint64_t last = drive_sectors - 1;

    // The entry array, slot by slot.
    QByteArray entries(static_cast<qsizetype>(array * sector_bytes), '\0');
    for (const table_entry_s& n : plan.new_entries) {
        // Entries whose slot lies outside 1..entry_count are skipped.
        if (n.slot < 1 || n.slot > static_cast<int>(layout.entry_count))
            continue;
        auto e = bytes_of(entries).subspan(std::size_t(n.slot - 1) * layout.entry_bytes, layout.entry_bytes);
        // Old bytes are copied only when their size matches the layout's entry size.
        if (n.gpt_entry.size() == static_cast<qsizetype>(layout.entry_bytes))
            std::copy(n.gpt_entry.begin(), n.gpt_entry.end(), e.begin());
        // Kept entries are written byte for byte. Every other entry gets its type and extent
        // rewritten, and a random unique GUID only when it had no old bytes.
        if (n.fate != entry_fate_e::kept) {
            if (n.gpt_entry.isEmpty()) {
                const guid_t unique = random_guid();
                std::copy(unique.begin(), unique.end(), e.begin() + GPE_UniqueGuid);
            }
            const guid_t type = guid_from_text(n.type_guid).value_or(guid_t{});
            std::copy(type.begin(), type.end(), e.begin() + GPE_TypeGuid);
            put_le64(e, GPE_FirstLba, n.start_sector);
            put_le64(e, GPE_LastLba, n.end_sector());
        }
    }
    // The CRC covers only the entries, not the padding to the sector's end.
    const std::uint32_t entries_crc =
        crc32_of(bytes_of(entries).first(std::size_t(layout.entry_count) * layout.entry_bytes));

    // Each header starts from a zeroed sector, so the CRC field is still zero when the CRC over
    // the first 92 bytes is taken as the last step.
    const auto header = [&](std::uint64_t my, std::uint64_t alternate, std::uint64_t entries_lba) {
        QByteArray h(sector_bytes, '\0');
        auto b = bytes_of(h);
        std::memcpy(b.data() + GPT_Signature, "EFI PART", 8);
        put_le32(b, GPT_Revision, gpt_revision);
        put_le32(b, GPT_HeaderSize, GPT_HeaderBytes);
        put_le64(b, GPT_MyLba, my);
        put_le64(b, GPT_AlternateLba, alternate);
        put_le64(b, GPT_FirstUsable, layout.first_usable);
        put_le64(b, GPT_LastUsable, layout.last_usable);
        std::copy(layout.disk_guid.begin(), layout.disk_guid.end(), b.begin() + GPT_DiskGuid);
        put_le64(b, GPT_EntriesLba, entries_lba);
        put_le32(b, GPT_EntryCount, layout.entry_count);
        put_le32(b, GPT_EntryBytes, layout.entry_bytes);
        put_le32(b, GPT_EntriesCrc, entries_crc);
        put_le32(b, GPT_HeaderCrc, crc32_of(b.first(GPT_HeaderBytes)));
        return h;
    };

    // The protective MBR: one entry of type 0xEE over the whole drive (as far as 32 bits
    // reach), behind the boot code and disk signature that sector 0 already holds.
    QByteArray mbr = old_sector0;
    mbr.resize(sector_bytes);
    auto m = bytes_of(mbr);
    // Clears every partition entry between the table's start and the signature, including the boot
    // flags.
    std::fill(m.begin() + MBR_PartitionTable, m.begin() + MBR_Signature, std::uint8_t{0});
    const auto entry = m.subspan(MBR_PartitionTable, MBR_EntrySize);
    // The CHS start of the entry: head 0, sector 2, cylinder 0, which is LBA 1. Bytes 5..7 set the
    // CHS end to its maximum.
    entry[1] = 0x00;
    entry[2] = 0x02;
    entry[3] = 0x00;
    entry[4] = type_gpt_protective;
    entry[5] = entry[6] = entry[7] = 0xFF;
    put_le32(entry, 8, 1);
    // The entry starts at sector 1, so a count equal to the last sector's number reaches the
    // drive's end. For example, 999 on a 1000-sector drive, capped at mbr_sector_limit.
    put_le32(entry, 12, static_cast<std::uint32_t>(std::min<std::uint64_t>(last, mbr_sector_limit)));
    m[MBR_Signature] = 0x55;
    m[MBR_Signature + 1] = 0xAA;

    // The backup array ends right before the backup header. With 1000 sectors and a 32-sector
    // array it starts at 967.
    const std::uint64_t backup_entries = last - array;
    // The primary header at sector 1 points to the last sector as its alternate and to its array
    // at 2; the backup points back to 1 and to its own array. Each range is written as one
    // contiguous block.
    return {{0, mbr}, {1, header(1, last, 2) + entries}, {backup_entries, entries + header(last, 1, backup_entries)}};
}
