// drives, search and repair.
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "cli/cli_common.h"
#include "disk/drive_list.h"
#include "disk/partition_repair.h"
#include "disk/raw_disk.h"
#include "disk/table_backup.h"

namespace {

// One found partition as a JSON object; the sector numbers go in as double, the number type
// QJsonValue keeps, so sectors stay exact up to 2^53.
QJsonObject partition_json(const partition_item_s& p)
{
    QJsonObject o{{"file_system", p.file_system},
                  {"type", p.type},
                  {"start_sector", static_cast<double>(p.start_sector)},
                  {"end_sector", static_cast<double>(p.end_sector)}};
    // The key is left out rather than given empty, so a partition without a note has no "note"
    // member.
    if (!p.note.isEmpty())
        o.insert("note", p.note);
    return o;
}

QJsonArray partitions_json(const QList<partition_item_s>& list)
{
    QJsonArray a;
    for (const partition_item_s& p : list)
        a.append(partition_json(p));
    return a;
}

// One line of the search listing: file system left-aligned in 5 columns, type right-aligned in 2,
// the inclusive sector range and its size.
QString partition_line(const partition_item_s& p)
{
    // The range is inclusive and counted at 512 bytes a sector: sectors 2048-4095 are 2048
    // sectors, 1048576 bytes, which human_size shows as about 1 MiB.
    const std::uint64_t bytes = (p.end_sector - p.start_sector + 1) * 512;
    QString line = QStringLiteral("%1  type %2  sectors %3-%4  %5")
                       .arg(p.file_system, -5)
                       .arg(p.type, 2)
                       .arg(p.start_sector)
                       .arg(p.end_sector)
                       .arg(human_size(bytes));
    if (!p.note.isEmpty())
        line += QStringLiteral("  (%1)").arg(p.note);
    return line;
}

// Runs the search on its thread, printing each partition as it is found (unless JSON was
// asked for) and the progress on stderr. Ctrl-C stops the search and keeps what was found.
// Returns false when the drive could not be read at all.
bool run_search(partition_repair_c& search, const drive_item_s& drive, bool json)
{
    // On a terminal the progress is rewritten in place with \r; elsewhere a new line is printed
    // only when another tenth is reached.
    const bool tty = ::isatty(STDERR_FILENO);
    // The guard lives for the whole loop, so a Ctrl-C only sets what take() reports and the loop
    // turns it into request_stop().
    interrupt_guard_c guard;
    search.set_drive(drive);
    search.start_search();
    qsizetype shown = 0;
    int last_step = -1;
    // Polls every 200 ms; when wait() reports the end, the body still runs once more, so the
    // partitions found last and the final progress are printed before the loop leaves.
    for (bool done = false; !done;) {
        done = search.wait(200);
        if (interrupt_guard_c::take())
            search.request_stop();
        // shown counts the partitions already handled, so each one is printed once, in the order
        // found; with JSON they are only counted, and the document lists them later.
        for (; shown < search.found_count(); ++shown)
            if (!json)
                out_line(partition_line(search.found_at(shown)));
        const double p = search.progress();
        if (tty) {
            std::fprintf(stderr, "\rsearching %s: %5.1f%%", drive.path.toLocal8Bit().constData(), p * 100.0);
            std::fflush(stderr);
        } else if (static_cast<int>(p * 10) != last_step) {
            last_step = static_cast<int>(p * 10);
            std::fprintf(stderr, "searching %s: %d%%\n", drive.path.toLocal8Bit().constData(), last_step * 10);
        }
    }
    // Ends the line the \r updates kept rewriting, so the next message starts on a line of its
    // own.
    if (tty)
        std::fputc('\n', stderr);

    // Unreadable ranges are reported before the result is checked, so they appear on a failed
    // search too; first_sector 100 with 8 sectors reads "100-107 (8 sectors)".
    for (const bad_range_s& r : search.bad_ranges())
        err_line(QStringLiteral("unreadable: sectors %1-%2 (%3 sectors) skipped")
                     .arg(r.first_sector)
                     .arg(r.first_sector + r.sector_count - 1)
                     .arg(r.sector_count));
    // A nonzero result means the drive could not be read at all; the caller then exits with
    // exit_failure.
    if (search.last_result() != 0) {
        err_line(QStringLiteral("vantrel-cli: cannot open %1 for reading").arg(drive.path));
        return false;
    }
    // A stopped search still returns true: what was found is listed, and the percentage reached is
    // given to one decimal.
    if (search.was_stopped())
        err_line(QStringLiteral("search stopped at %1%; the partitions found so far are listed")
                     .arg(search.progress() * 100.0, 0, 'f', 1));
    return true;
}

// The base document of search; repair inserts its own keys into the same object.
QJsonObject search_json(const partition_repair_c& search, const drive_item_s& drive)
{
    return QJsonObject{{"drive", drive.path},
                       {"partitions", partitions_json(search.found_partitions())},
                       {"bytes_read", static_cast<double>(search.bytes_read())},
                       {"stopped", search.was_stopped()}};
}

// The fixed names the JSON "refusal" member uses; none gives an empty string.
QString refusal_name(repair_refusal_e refusal)
{
    switch (refusal) {
    case repair_refusal_e::none:
        return {};
    case repair_refusal_e::no_drive:
        return QStringLiteral("no_drive");
    case repair_refusal_e::search_running:
        return QStringLiteral("search_running");
    case repair_refusal_e::nothing_found:
        return QStringLiteral("nothing_found");
    case repair_refusal_e::gpt_disk:
        return QStringLiteral("gpt_disk");
    case repair_refusal_e::too_many:
        return QStringLiteral("too_many_entries");
    case repair_refusal_e::beyond_mbr:
        return QStringLiteral("beyond_mbr");
    case repair_refusal_e::search_stopped:
        return QStringLiteral("search_stopped");
    case repair_refusal_e::no_ebr_space:
        return QStringLiteral("no_ebr_space");
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}

QJsonArray table_json(const QList<table_entry_s>& entries)
{
    QJsonArray a;
    for (const table_entry_s& e : entries) {
        // "active" is bit 0x80 of the entry's status byte.
        QJsonObject o{{"active", (e.status & 0x80) != 0},
                      {"type", e.type},
                      {"file_system", e.file_system},
                      {"start_sector", static_cast<double>(e.start_sector)},
                      {"end_sector", static_cast<double>(e.end_sector())},
                      {"sector_count", static_cast<double>(e.sector_count)},
                      {"fate", entry_fate_name(e.fate)}};
        // A GPT entry keeps its slot in the entry array; an MBR entry's slot is only its old place.
        const bool old_slot =
            e.fate == entry_fate_e::kept || e.fate == entry_fate_e::replaced || e.fate == entry_fate_e::dropped;
        // An MBR entry (no type GUID) gets old_entry for any nonzero slot; a GPT entry gets it
        // only when kept, replaced or dropped, because its slot is also given as "entry".
        if (e.slot != 0 && (e.type_guid.isEmpty() || old_slot))
            o.insert("old_entry", e.slot);
        if (!e.type_guid.isEmpty()) {
            o.insert("type_guid", e.type_guid);
            o.insert("entry", e.slot);
        }
        if (!e.note.isEmpty())
            o.insert("note", e.note);
        if (!e.found_note.isEmpty())
            o.insert("found_note", e.found_note);
        // Only logical partitions live in an extended boot record, so only they carry its sector.
        if (e.logical())
            o.insert("ebr_sector", static_cast<double>(e.ebr_sector));
        a.append(o);
    }
    return a;
}

// The extended boot records of the logical partitions, in chain order, and whether each was
// written or already right.
QJsonArray boot_records_json(const table_plan_s& plan)
{
    // One object per boot record in plan.ebrs, with "written" true where changes() reports the
    // sector differs from what is on the disk.
    QJsonArray a;
    for (const ebr_plan_s& r : plan.ebrs)
        a.append(QJsonObject{{"sector", static_cast<double>(r.sector)}, {"written", r.changes()}});
    return a;
}

// The found partitions that the plan does not write, each with the kept entry in its way.
QJsonArray not_written_json(const table_plan_s& plan)
{
    // Two kinds of found partitions are left out of the new table: those inside a kept entry, and
    // those overlapping one, which also name that entry's slot.
    QJsonArray a;
    for (const partition_item_s& p : plan.inside_kept) {
        QJsonObject o = partition_json(p);
        o.insert("reason", QStringLiteral("lies inside a kept entry"));
        a.append(o);
    }
    for (const overlapping_partition_s& p : plan.overlapping_kept) {
        QJsonObject o = partition_json(p.partition);
        o.insert("old_entry", p.slot);
        o.insert("reason", QStringLiteral("overlaps live entry %1; not written").arg(p.slot));
        a.append(o);
    }
    return a;
}

// The old table and the new one side by side, then what each note says, so that the
// question is asked about what will really be written.
void print_plan(const table_plan_s& plan, const QString& drive)
{
    // The header, then the lines describe_table_plan builds from the plan, which are the same plan
    // the question and the write refer to.
    out_line(QStringLiteral("Partition table of %1 (* active; sectors, type, file system):").arg(drive));
    for (const QString& line : describe_table_plan(plan))
        out_line(line);
}

// Reads the answer to a question printed on stderr; only "yes" goes on.
bool answered_yes()
{
    // The question goes to stderr, so stdout carries only listings and documents.
    std::fputs("Type yes to go on: ", stderr);
    std::fflush(stderr);
    char line[64] = {};
    // EOF, or any answer other than "yes" once surrounding spaces are trimmed, refuses; at most 63
    // bytes are read, so a longer line never matches.
    if (!std::fgets(line, sizeof line, stdin) || QString::fromLocal8Bit(line).trimmed() != QLatin1String("yes")) {
        err_line(QStringLiteral("vantrel-cli: not confirmed; nothing written"));
        return false;
    }
    return true;
}

bool confirmed(const drive_item_s& drive, const table_plan_s& plan)
{
    // Without a terminal on stdin no question is asked at all: input from a pipe or file is never
    // taken as an answer, only --yes.
    if (!::isatty(STDIN_FILENO)) {
        err_line(QStringLiteral("vantrel-cli: not writing without a confirmation; run on a terminal or add --yes"));
        return false;
    }
    // The question names the table kind and the sector spans that will be overwritten and backed
    // up.
    std::fprintf(stderr,
                 "Write a new %s to %s?\n"
                 "Its partition table becomes the one shown \"after the repair\"; the sectors written (%s) are\n"
                 "saved to a backup file first.\n",
                 plan.kind == table_kind_e::gpt ? "GUID partition table" : "master boot record",
                 drive.path.toLocal8Bit().constData(), sector_spans_text(plan.written).toLocal8Bit().constData());
    return answered_yes();
}

}  // namespace

int cmd_drives(const cli_args_s& args)
{
    // Positional arguments are taken as image paths as well as the --image ones.
    if (!load_drives(args.images + args.positionals))
        return exit_failure;
    QJsonArray list;
    if (!args.json)
        out_line(QStringLiteral("#  %1  %2  geometry (cylinders/heads/sectors)")
                     .arg(QStringLiteral("path"), -40)
                     .arg(QStringLiteral("size"), 12));
    // Entry 0 of drive_list is skipped; entry n is shown as number n - 1, so the first drive
    // listed is 0.
    for (qsizetype n = 1; n < drive_list.size(); ++n) {
        const drive_item_s& d = drive_list[n];
        // A drive without geometry is shown with a default disk_geometry_s rather than being
        // skipped.
        const disk_geometry_s g = d.geometry.value_or(disk_geometry_s{});
        if (args.json) {
            list.append(QJsonObject{{"number", static_cast<int>(n - 1)},
                                    {"path", d.path},
                                    {"size", static_cast<double>(d.size)},
                                    {"cylinders", static_cast<double>(g.cylinders)},
                                    {"tracks_per_cylinder", static_cast<double>(g.tracks_per_cylinder)},
                                    {"sectors_per_track", static_cast<double>(g.sectors_per_track)},
                                    {"bytes_per_sector", static_cast<double>(g.bytes_per_sector)}});
        } else {
            out_line(QStringLiteral("%1  %2  %3  %4/%5/%6")
                         .arg(n - 1)
                         .arg(cell(d.path, 40))
                         .arg(human_size(d.size), 12)
                         .arg(g.cylinders)
                         .arg(g.tracks_per_cylinder)
                         .arg(g.sectors_per_track));
        }
    }
    // A list of one entry or fewer has nothing past the skipped entry 0, so there is nothing to
    // list.
    if (args.json)
        print_json(QJsonObject{{"drives", list}});
    else if (drive_list.size() <= 1)
        out_line(QStringLiteral("no drives"));
    return exit_ok;
}

namespace {

// Drive numbers move when images are added or disks come and go, so a write without a
// question names the drive by its path; says so and returns true for a number with --yes.
bool numbered_without_question(const cli_args_s& args)
{
    bool is_number = false;
    // The comma expression sets is_number through toInt before testing it; only --yes with a first
    // positional that parses as an integer is refused: "repair 1 --yes" ends with exit_usage,
    // "repair /dev/sdb --yes" goes on.
    if (!args.yes || args.positionals.isEmpty() || (args.positionals[0].toInt(&is_number), !is_number))
        return false;
    err_line(QStringLiteral("vantrel-cli: %1 --yes takes the drive's path, not its number: numbers change when "
                            "images are added (vantrel-cli drives shows the path of each number)")
                 .arg(args.command));
    return true;
}

// Finds the drive the command names and searches it; the exit code when that fails.
std::optional<exit_code> search_named_drive(const cli_args_s& args, partition_repair_c& search,
                                            std::optional<drive_item_s>& drive)
{
    // The drive is the first positional; a missing one is a usage error (exit 2), not a failure.
    if (args.positionals.isEmpty()) {
        err_line(QStringLiteral("vantrel-cli: %1 needs a DRIVE (a number or a path)").arg(args.command));
        return exit_usage;
    }
    // The positionals after the drive are added to the --image paths, so the named drive can be
    // one of those images.
    drive = resolve_drive(args.positionals[0], args.images + args.positionals.mid(1));
    // Both resolve_drive and run_search print their own reason, so only the exit code is passed on
    // here.
    if (!drive || !run_search(search, *drive, args.json))
        return exit_failure;
    // No exit code means the search ran and the caller goes on with drive set.
    return std::nullopt;
}

}  // namespace

int cmd_search(const cli_args_s& args)
{
    partition_repair_c search;
    std::optional<drive_item_s> drive;
    if (const std::optional<exit_code> failed = search_named_drive(args, search, drive))
        return *failed;
    // With --json nothing was printed during the search; the partitions appear only in this
    // document.
    if (args.json)
        print_json(search_json(search, *drive));
    else
        out_line(QStringLiteral("%1 partition(s) found on %2").arg(search.found_count()).arg(drive->path));
    return exit_ok;
}

int cmd_repair(const cli_args_s& args)
{
    // Drive numbers move when images are added or disks come and go, so a write without a
    // question names the drive by its path; a number is taken only with the question, which
    // shows the path it stands for.
    if (numbered_without_question(args))
        return exit_usage;
    partition_repair_c search;
    // Ctrl-C during the search means "abort": a partial search is never written.
    search.require_whole_search(true);
    std::optional<drive_item_s> drive;
    if (const std::optional<exit_code> failed = search_named_drive(args, search, drive))
        return *failed;
    // The plan is worked out from the found partitions; it may carry a refusal instead of a table
    // to write.
    const table_plan_s plan = search.plan_repair();
    // The plan is printed even when it is refused, so the current table is still shown.
    if (!args.json)
        print_plan(plan, drive->path);
    // A refused plan writes nothing: the JSON document gives result -1, the refusal's name, the
    // old table and an empty new table.
    if (plan.refusal != repair_refusal_e::none) {
        if (args.json) {
            QJsonObject doc = search_json(search, *drive);
            doc.insert("result", -1);
            doc.insert("refusal", refusal_name(plan.refusal));
            doc.insert("table_kind", table_kind_name(plan.kind));
            doc.insert("error", search.last_error());
            doc.insert("old_table", table_json(plan.old_entries));
            doc.insert("new_table", QJsonArray{});
            print_json(doc);
        }
        err_line(QStringLiteral("vantrel-cli: ") + search.last_error());
        return exit_failure;
    }
    // --yes skips the question; without it confirmed() may refuse, for example when stdin is not a
    // terminal.
    if (!args.yes && !confirmed(*drive, plan))
        return exit_failure;

    // From here the document describes last_plan() and last_refusal() as they stand after the
    // write, not the local plan.
    const int result = search.write_partition_table();
    if (args.json) {
        QJsonObject doc = search_json(search, *drive);
        doc.insert("result", result);
        doc.insert("backup", search.last_backup_path());
        if (!search.last_warning().isEmpty())
            doc.insert("warning", search.last_warning());
        doc.insert("table_kind", table_kind_name(search.last_plan().kind));
        doc.insert("old_table", table_json(search.last_plan().old_entries));
        doc.insert("new_table", table_json(search.last_plan().new_entries));
        // The boot code, unwritten partitions and boot records are only given for a plan that was
        // not refused.
        if (search.last_plan().refusal == repair_refusal_e::none) {
            doc.insert("boot_code", boot_code_name(search.last_plan().boot_code));
            doc.insert("not_written", not_written_json(search.last_plan()));
            if (!search.last_plan().ebrs.isEmpty())
                doc.insert("boot_records", boot_records_json(search.last_plan()));
        }
        if (search.last_refusal() != repair_refusal_e::none)
            doc.insert("refusal", refusal_name(search.last_refusal()));
        if (result != 0)
            doc.insert("error", search.last_error());
        print_json(doc);
    }
    if (result != 0) {
        err_line(QStringLiteral("vantrel-cli: ") + search.last_error());
        return exit_failure;
    }
    if (!args.json)
        out_line(QStringLiteral("new %1 written to %2 (sectors %3); the sectors as they were are saved in %4")
                     .arg(search.last_plan().kind == table_kind_e::gpt ? QStringLiteral("GUID partition table")
                                                                       : QStringLiteral("master boot record"),
                          drive->path, sector_spans_text(search.last_plan().written), search.last_backup_path()));
    // The warning goes to stderr even with --json, where the document also carries it.
    if (!search.last_warning().isEmpty())
        err_line(QStringLiteral("vantrel-cli: ") + search.last_warning());
    return exit_ok;
}

int cmd_restore_table(const cli_args_s& args)
{
    // Needs DRIVE then BACKUP; the usage check comes before the drive-number check, so too few
    // arguments is reported first.
    if (args.positionals.size() < 2) {
        err_line(QStringLiteral("vantrel-cli: restore-table needs a DRIVE and a BACKUP file"));
        return exit_usage;
    }
    if (numbered_without_question(args))
        return exit_usage;
    const QString backup_path = args.positionals[1];
    QJsonObject doc{{"backup", backup_path}};
    // Prints the document built so far with result -1 and the reason, so a failure after resolving
    // still names the drive and ranges already added.
    const auto failed = [&](const QString& why) {
        if (args.json) {
            doc.insert("result", -1);
            doc.insert("error", why);
            print_json(doc);
        }
        err_line(QStringLiteral("vantrel-cli: ") + why);
        return exit_failure;
    };
    // Positionals after DRIVE and BACKUP are taken as extra images.
    const std::optional<drive_item_s> drive = resolve_drive(args.positionals[0], args.images + args.positionals.mid(2));
    if (!drive)
        return exit_failure;
    doc.insert("drive", drive->path);
    QString error;
    const std::optional<table_backup_s> backup = read_table_backup(backup_path, &error);
    if (!backup)
        return failed(error + QStringLiteral("; nothing written"));
    QJsonArray ranges;
    // Each range's length in sectors is its byte count over the backup's sector size: 1024 bytes
    // at 512 a sector gives 2.
    for (const sector_range_s& r : backup->ranges)
        ranges.append(QJsonObject{{"first_sector", static_cast<double>(r.first_sector)},
                                  {"sector_count", static_cast<double>(r.bytes.size() / backup->sector_bytes)}});
    doc.insert("ranges", ranges);
    doc.insert("old_format", backup->old_format);
    // A backup of another drive is refused before anything is asked.
    const auto sector_bytes = static_cast<std::uint32_t>(drive_sector_bytes(*drive));
    // The size the disk reports now is preferred; the listed size is used when it cannot be
    // queried. 1 GiB at 512 bytes a sector is 2097152 sectors.
    const std::optional<std::uint64_t> size = raw_disk::query_size(drive->path);
    if (const QString why = backup_mismatch(*backup, size.value_or(drive->size) / sector_bytes, sector_bytes);
        !why.isEmpty())
        return failed(why + QStringLiteral("; nothing written"));

    if (!args.json) {
        out_line(QStringLiteral("%1 holds these sectors of %2%3:")
                     .arg(backup_path, drive->path,
                          backup->old_format ? QStringLiteral(" (an old backup of sector 0 alone)") : QString()));
        for (const QString& line : describe_backup_ranges(*backup))
            out_line(QStringLiteral("   ") + line);
    }
    // The same rule as repair: without --yes, a question is asked only on a terminal, and only
    // "yes" goes on.
    if (!args.yes) {
        if (!::isatty(STDIN_FILENO)) {
            err_line(QStringLiteral("vantrel-cli: not writing without a confirmation; run on a terminal or add --yes"));
            return exit_failure;
        }
        std::fprintf(stderr,
                     "Write these sectors back onto %s?\n"
                     "The sectors they replace are saved to a new backup file first.\n",
                     drive->path.toLocal8Bit().constData());
        if (!answered_yes())
            return exit_failure;
    }
    const restore_result_s result = restore_table_backup(*drive, *backup, QString());
    // The path of the new backup is recorded before the result is checked, so a failed restore's
    // document carries it too.
    doc.insert("saved_backup", result.backup_path);
    if (!result.written)
        return failed(result.error);
    if (args.json) {
        doc.insert("result", 0);
        if (!result.warning.isEmpty())
            doc.insert("warning", result.warning);
        print_json(doc);
    } else {
        out_line(QStringLiteral("backup written back to %1; the sectors it replaced are saved in %2")
                     .arg(drive->path, result.backup_path));
    }
    // The warning goes to stderr in both output modes, as in repair.
    if (!result.warning.isEmpty())
        err_line(QStringLiteral("vantrel-cli: ") + result.warning);
    return exit_ok;
}
