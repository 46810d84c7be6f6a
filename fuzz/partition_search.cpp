// The partition search over a drive made of the input, and the repair's write to it.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "disk/device_registry.h"
#include "disk/gpt_table.h"
#include "disk/le.h"
#include "disk/partition_repair.h"
#include "disk/partition_table.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/targets.h"

namespace {

// What every written table holds, GPT or MBR: no two partitions overlap (logical ones lie
// inside an extended entry, which holds them rather than overlapping them), every old entry
// that is kept is written with its extent, and every partition that a table may hold is
// written or named as held back by a kept entry or lying outside the usable sectors.
void check_written_entries(const table_plan_s& plan, const QList<partition_item_s>& candidates)
{
    QList<table_entry_s> data;
    for (const table_entry_s& n : plan.new_entries) {
        FUZZ_CHECK(n.sector_count != 0);
        if (plan.kind == table_kind_e::mbr && !n.logical() && is_extended_type(n.type))
            continue;
        data.append(n);
        if (n.logical())
            FUZZ_CHECK(std::any_of(plan.new_entries.begin(), plan.new_entries.end(), [&](const table_entry_s& e) {
                return !e.logical() && is_extended_type(e.type) && e.start_sector <= n.ebr_sector &&
                       n.end_sector() <= e.end_sector();
            }));
        if (plan.kind == table_kind_e::gpt)
            FUZZ_CHECK(n.start_sector >= plan.gpt.first_usable && n.end_sector() <= plan.gpt.last_usable);
    }
    std::sort(data.begin(), data.end(),
              [](const table_entry_s& a, const table_entry_s& b) { return a.start_sector < b.start_sector; });
    for (qsizetype i = 1; i < data.size(); ++i)
        FUZZ_CHECK(data[i - 1].end_sector() < data[i].start_sector);
    fuzz::check_plan_accounts_for(plan, candidates);
}

}  // namespace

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
        // The backup stays in memory: nothing of the run is made durable on disk.
        search.keep_backup_in_memory(true);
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
            check_written_entries(plan, candidates);
            // Each range written was saved as it was before anything was written, and no
            // byte outside those ranges changed.
            const std::uint64_t sectors = size / 512;
            std::vector<std::uint8_t> expected(data, data + size);
            QList<sector_span_s> saved;
            for (const sector_range_s& r : search.last_backup().ranges) {
                const std::uint64_t at = r.first_sector * 512;
                FUZZ_CHECK(at + static_cast<std::uint64_t>(r.bytes.size()) <= sectors * 512);
                FUZZ_CHECK(std::equal(r.bytes.begin(), r.bytes.end(), reinterpret_cast<const char*>(data + at)));
                std::copy(bytes->begin() + static_cast<std::ptrdiff_t>(at),
                          bytes->begin() + static_cast<std::ptrdiff_t>(at + r.bytes.size()),
                          expected.begin() + static_cast<std::ptrdiff_t>(at));
                saved.append({r.first_sector, static_cast<std::uint64_t>(r.bytes.size()) / 512});
            }
            FUZZ_CHECK(expected == *bytes);
            if (plan.kind == table_kind_e::gpt) {
                // Sector 0, the primary header and its entries, the backup entries and
                // header; both headers valid, each entry at its slot with its extent.
                FUZZ_CHECK(saved == plan.written);
                FUZZ_CHECK(parse_gpt_header(std::span<const std::uint8_t>(bytes->data() + 512, 512), 1));
                FUZZ_CHECK(parse_gpt_header(std::span<const std::uint8_t>(bytes->data() + (sectors - 1) * 512, 512),
                                            sectors - 1));
                for (const table_entry_s& n : plan.new_entries) {
                    FUZZ_CHECK(n.slot >= 1 && n.slot <= static_cast<int>(plan.gpt.entry_count));
                    const std::span<const std::uint8_t> e(
                        bytes->data() + 1024 + std::size_t(n.slot - 1) * plan.gpt.entry_bytes, plan.gpt.entry_bytes);
                    FUZZ_CHECK(le64(e, 32) == n.start_sector && le64(e, 40) == n.end_sector());
                }
            } else {
                // Sector 0 and the boot records of logical partitions that change, and
                // nothing else.
                const std::array<std::uint8_t, 512> mbr = build_master_boot_record(
                    std::span<const std::uint8_t, 512>(data, 512), plan.new_entries, *drive.geometry);
                FUZZ_CHECK(std::equal(mbr.begin(), mbr.end(), bytes->begin()));
                QList<sector_span_s> changed;
                for (qsizetype i = plan.ebrs.size() - 1; i >= 0; --i) {
                    const ebr_plan_s& r = plan.ebrs[i];
                    FUZZ_CHECK(r.sector >= 1 && r.sector < sectors);
                    FUZZ_CHECK(std::equal(r.old_bytes.begin(), r.old_bytes.end(), data + r.sector * 512));
                    FUZZ_CHECK(std::equal(r.bytes.begin(), r.bytes.end(), bytes->begin() + r.sector * 512));
                    if (r.changes())
                        changed.append({r.sector, 1});
                }
                changed.append({0, 1});
                FUZZ_CHECK(saved == changed);
            }
        }
    }
    unregister_device(name);
    return 0;
}
