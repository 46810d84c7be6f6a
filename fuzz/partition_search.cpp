// The partition search over a drive made of the input, and the repair's write to it.
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "disk/device_registry.h"
#include "disk/gpt_table.h"
#include "disk/partition_repair.h"
#include "disk/partition_table.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/targets.h"

int fuzz_partition_search(const std::uint8_t* data, std::size_t size)
{
    fuzz::quiet();
    const QString name = "mem:fuzz-drive";
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(data, data + size);
    register_memory_device(name, bytes);

    // One sector per cylinder, so that the geometry covers every sector of a small input.
    drive_item_s drive;
    drive.path = name;
    drive.size = size;
    drive.geometry = disk_geometry_s{static_cast<std::int64_t>(size / 512), 0, 1, 1, 512};

    partition_repair_c search;
    search.set_drive(drive);
    FUZZ_CHECK(search.scan_drive(drive) == 0);
    const QList<partition_item_s> found = search.found_partitions();
    for (qsizetype i = 0; i < found.size(); ++i) {
        const partition_item_s& p = found[i];
        FUZZ_CHECK(p.start_sector < size / 512);
        FUZZ_CHECK(p.end_sector >= p.start_sector);
        // No two found at one start: a second mark there is a copy of the first.
        for (qsizetype k = 0; k < i; ++k)
            FUZZ_CHECK(found[k].start_sector != p.start_sector);
        FUZZ_CHECK(p.type == 7 || p.type == 12 || p.type == 0x82 || p.type == 0x83);
        FUZZ_CHECK(!p.type_guid().isEmpty());
        // A cut lies inside the extent it cuts; a file of another cuts nothing.
        FUZZ_CHECK(p.cut_at == 0 || (p.cut_at > p.start_sector && p.cut_at <= p.end_sector));
    }
    // What a table may hold of them lies in start order, each ending before the next starts
    // where a cut was made.
    const QList<partition_item_s> candidates = table_candidates(found);
    for (qsizetype i = 1; i < candidates.size(); ++i)
        FUZZ_CHECK(candidates[i].start_sector >= candidates[i - 1].start_sector);

    if (!found.isEmpty()) {
        search.set_backup_folder(fuzz::scratch_dir());
        const int written = search.write_partition_table();
        const table_plan_s& plan = search.last_plan();
        if (plan.refusal != repair_refusal_e::none) {
            // A refused repair writes nothing at all.
            FUZZ_CHECK(written == -1);
            FUZZ_CHECK(std::equal(bytes->begin(), bytes->end(), data));
        } else {
            if (written != 0)
                std::fprintf(stderr, "%s\n", qPrintable(search.last_error()));
            FUZZ_CHECK(written == 0);
            QFile::remove(search.last_backup_path());
            std::vector<std::uint8_t> expected(data, data + size);
            if (plan.kind == table_kind_e::gpt) {
                // A GPT repair writes sector 0, the primary header and its entries, and the
                // backup entries and header at the drive's end, and nothing else. New entries
                // get random GUIDs, so the written ranges are checked through their headers.
                const std::uint64_t sectors = size / 512;
                const QList<sector_range_s> ranges =
                    build_gpt_sectors(plan, QByteArray(reinterpret_cast<const char*>(data), 512), sectors, 512);
                for (const sector_range_s& r : ranges) {
                    const std::uint64_t at = r.first_sector * 512;
                    FUZZ_CHECK(at + static_cast<std::uint64_t>(r.bytes.size()) <= sectors * 512);
                    std::copy(bytes->begin() + static_cast<std::ptrdiff_t>(at),
                              bytes->begin() + static_cast<std::ptrdiff_t>(at + r.bytes.size()),
                              expected.begin() + static_cast<std::ptrdiff_t>(at));
                }
                FUZZ_CHECK(expected == *bytes);
                FUZZ_CHECK(parse_gpt_header(std::span<const std::uint8_t>(bytes->data() + 512, 512), 1));
                FUZZ_CHECK(parse_gpt_header(std::span<const std::uint8_t>(bytes->data() + (sectors - 1) * 512, 512),
                                            sectors - 1));
                unregister_device(name);
                return 0;
            }
            // The repair writes sector 0 and the boot records of logical partitions that
            // change, and nothing else.
            const std::array<std::uint8_t, 512> mbr = build_master_boot_record(
                std::span<const std::uint8_t, 512>(data, 512), plan.new_entries, *drive.geometry);
            std::copy(mbr.begin(), mbr.end(), expected.begin());
            for (const ebr_plan_s& r : plan.ebrs) {
                FUZZ_CHECK(r.sector >= 1 && r.sector < size / 512);
                FUZZ_CHECK(std::equal(r.old_bytes.begin(), r.old_bytes.end(), data + r.sector * 512));
                std::copy(r.bytes.begin(), r.bytes.end(),
                          expected.begin() + static_cast<std::ptrdiff_t>(r.sector * 512));
            }
            FUZZ_CHECK(expected == *bytes);
        }
    }
    unregister_device(name);
    return 0;
}
