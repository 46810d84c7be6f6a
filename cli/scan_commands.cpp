// scan and recover: a file scan of one volume, listed or written out.
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "cli/cli_common.h"
#include "recovery/name_filter.h"
#include "recovery/recovery_session.h"
#include "recovery/recovery_writer.h"
#include "recovery/signatures/sc_library.h"
#include "volumes/volume_device.h"
#include "volumes/volume_enumeration.h"

namespace {

QString date_text(std::int64_t seconds)
{
    return seconds == 0 ? QStringLiteral("-")
                        : QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A row of scan --json, its keys in the order a JSON object keeps them (sorted).
void write_row(json_stream_c& json, const recovery_item_s& r)
{
    json.begin_object();
    json.key(QStringLiteral("date1"));
    json.value(static_cast<double>(r.date1));
    json.key(QStringLiteral("date2"));
    json.value(static_cast<double>(r.date2));
    json.key(QStringLiteral("flags"));
    json.value(static_cast<double>(r.flags));
    json.key(QStringLiteral("id"));
    json.value(static_cast<double>(r.id));
    if (r.in_use_clusters > 0) {
        json.key(QStringLiteral("in_use_clusters"));
        json.value(static_cast<double>(r.in_use_clusters));
    }
    json.key(QStringLiteral("name"));
    json.value(r.name);
    if (r.overwritten) {
        json.key(QStringLiteral("overwritten"));
        json.value(true);
    }
    json.key(QStringLiteral("size"));
    json.value(static_cast<double>(r.size));
    json.end_object();
}

// Runs the session's scan with progress on stderr; Ctrl-C stops it and keeps what was found.
void run_scan(recovery_session_c& session, const volume_item_s& volume, bool deep)
{
    // The deep engine measures its way through the volume; the others count entries.
    const bool by_share = recovery_session_c::engine_for(volume, deep) == engine_kind::deep;
    const auto status = [&] {
        return by_share
                   ? QStringLiteral("%1%").arg(session.progress() * 100.0, 0, 'f', 1)
                   : QStringLiteral("%1 entries read, %2 found").arg(session.read_count()).arg(session.found_count());
    };
    progress_line_c line;
    interrupt_guard_c guard;
    session.start(volume, deep);
    // A stop is passed on within 20 ms, so that even a fast scan ends where it was asked to.
    while (!session.wait(20)) {
        if (interrupt_guard_c::take())
            session.stop(stop_user);
        line.show(QStringLiteral("scanning %1: %2").arg(volume.volume_path, status()));
    }
    line.done(QStringLiteral("scanned %1: %2%3")
                  .arg(volume.volume_path, status(), session.stopped() ? QStringLiteral(" (stopped)") : QString()));
}

// Byte ranges as JSON: [{"offset", "length"}].
QJsonArray ranges_json(const std::vector<byte_range_s>& list)
{
    QJsonArray out;
    for (const byte_range_s& r : list)
        out.append(
            QJsonObject{{"offset", static_cast<double>(r.first)}, {"length", static_cast<double>(r.last - r.first)}});
    return out;
}

// Says which ranges of the volume a deep scan could not read: a file that began there, or
// whose structure lay there, could not be found.
void report_unreadable(const std::vector<byte_range_s>& ranges)
{
    if (ranges.empty())
        return;
    std::uint64_t bytes = 0;
    for (const byte_range_s& r : ranges)
        bytes += r.last - r.first;
    // A badly damaged disk has many: the first ones stand for them.
    constexpr std::size_t shown = 20;
    const std::vector<byte_range_s> first(ranges.begin(), ranges.begin() + std::min(ranges.size(), shown));
    QString text = recovery_outcome_s::ranges_text(first);
    if (ranges.size() > shown)
        text += QStringLiteral(" and %1 more").arg(ranges.size() - shown);
    err_line(QStringLiteral("unreadable: %1 byte(s) in %2 place(s) skipped (%3); files there cannot be found")
                 .arg(bytes)
                 .arg(ranges.size())
                 .arg(text));
}

// What a deep scan has to say beside its files, in scan --json and recover --json alike:
// the ranges it skipped, and the file system the volume's boot sector names but that could
// not be read; each only when there is one.
void add_deep_scan_json(recovery_session_c& session, QJsonObject& doc)
{
    if (session.kind() != engine_kind::deep)
        return;
    if (!session.deep_engine().unreadable().empty())
        doc["unreadable"] = ranges_json(session.deep_engine().unreadable());
    if (const file_system_damage_s& damage = session.deep_engine().file_system_damage(); damage.found())
        doc["damaged_file_system"] = QJsonObject{{"file_system", damage.file_system}, {"reason", damage.reason()}};
}

// Scans the volume, or loads a deep scan's results. Returns false (with the reason printed)
// when the volume cannot be scanned.
bool scan_volume(const cli_args_s& args, const volume_item_s& volume, recovery_session_c& session)
{
    // The lines of Orvane.conf that were skipped are always told, one each (with --verbose
    // the engines' diagnostic lines have told them already): a setting the scan ignores
    // would otherwise go unnoticed.
    if (!args.verbose)
        for (const std::string& problem : sc_config_problems())
            err_line(QString::fromLocal8Bit(problem));
    // The engines' diagnostic lines go to stderr, buffered so that they cost the scan little.
    static char buffer[1 << 16];
    std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
    if (args.load.isEmpty()) {
        run_scan(session, volume, args.deep);
        if (const QString why = session.failure(); !why.isEmpty()) {
            err_line(QStringLiteral("vantrel-cli: the scan of %1 could not be made: %2").arg(volume.volume_path, why));
            return false;
        }
        if (session.kind() == engine_kind::deep) {
            if (const file_system_damage_s& damage = session.deep_engine().file_system_damage(); damage.found())
                err_line(QStringLiteral("%1: %2; scanned by content instead, so files come back without their "
                                        "names and folders")
                             .arg(volume.volume_path, damage.text()));
            err_line(QStringLiteral("%1 file(s) found by their content").arg(session.found_count()));
            report_unreadable(session.deep_engine().unreadable());
        }
        return true;
    }
    const QString error = session.load(args.load, {volume});
    if (!error.isEmpty()) {
        err_line(QStringLiteral("vantrel-cli: ") + error);
        return false;
    }
    // The saved offsets belong to the volume that was scanned: read from any other, they
    // would bring back the wrong bytes.
    if (!find_volume(session.volume().volume_path, {volume})) {
        err_line(QStringLiteral("vantrel-cli: %1 holds the results of %2, not of %3; name %2 to recover its files")
                     .arg(args.load, session.volume().volume_path, volume.volume_path));
        return false;
    }
    return true;
}

// Writes the rows, sorting each outcome into its list and printing it (the table unless
// JSON was asked for; failures on stderr).
void write_all(recovery_writer_c& writer, const QList<recovery_row_s>& rows, const QString& folder, bool json,
               progress_line_c& line, QJsonArray& written, QJsonArray& partial, QJsonArray& failed)
{
    writer.write(rows, folder, true, [&](const recovery_outcome_s& o) {
        if (o.partial()) {
            const auto& ranges = ranges_json;
            QJsonObject row{{"path", o.path},
                            {"size", static_cast<double>(o.size)},
                            {"result", o.result},
                            {"unreadable", ranges(o.unreadable)}};
            // Ranges that other files' clusters took are told apart from unreadable ones,
            // and only on the rows that have them.
            QStringList why;
            if (!o.unreadable.empty())
                why << QStringLiteral("unreadable, written as zeros: ") + o.unreadable_text();
            if (!o.in_use.empty()) {
                row["in_use"] = ranges(o.in_use);
                row["reason"] = recover_in_use_text();
                why << recover_in_use_text() + QStringLiteral(": ") + o.in_use_text();
            }
            partial.append(row);
            if (!json)
                line.above(QStringLiteral("partial  %1  (%2 bytes; %3)")
                               .arg(o.path)
                               .arg(o.size)
                               .arg(why.join(QStringLiteral("; "))),
                           true);
        } else if (o.written()) {
            written.append(QJsonObject{{"path", o.path}, {"size", static_cast<double>(o.size)}, {"result", o.result}});
            if (!json)
                line.above(QStringLiteral("written  %1  (%2 bytes)").arg(o.path).arg(o.size), true);
        } else {
            failed.append(QJsonObject{{"path", o.path}, {"result", o.result}, {"reason", o.reason}});
            line.above(QStringLiteral("failed   %1: %2").arg(o.path, o.reason), false);
        }
    });
}

}  // namespace

int cmd_scan(const cli_args_s& args)
{
    if (args.positionals.isEmpty()) {
        err_line(QStringLiteral("vantrel-cli: scan needs a VOLUME (vantrel-cli volumes lists them)"));
        return exit_usage;
    }
    if (!args.save.isEmpty() && !args.deep) {
        err_line(QStringLiteral("vantrel-cli: --save keeps the results of a deep scan; add --deep"));
        return exit_usage;
    }
    if (args.force && args.save.isEmpty()) {
        err_line(QStringLiteral("vantrel-cli: --force goes with --save"));
        return exit_usage;
    }
    if (!args.load.isEmpty()) {
        err_line(QStringLiteral("vantrel-cli: --load goes with recover --deep"));
        return exit_usage;
    }
    if (args.overwritten) {
        err_line(QStringLiteral("vantrel-cli: --overwritten goes with recover"));
        return exit_usage;
    }
    const std::optional<volume_item_s> volume =
        resolve_volume(args.positionals[0], args.images + args.positionals.mid(1));
    if (!volume)
        return exit_failure;
    // Refused before the scan, so that a long scan does not end in a file it cannot save.
    if (!args.save.isEmpty()) {
        const save_target_s target = check_save_target(args.save, *volume);
        if (target.state == save_target_e::refused || (target.state == save_target_e::taken && !args.force)) {
            err_line(QStringLiteral("vantrel-cli: ") + target.reason +
                     (target.state == save_target_e::taken ? QStringLiteral("; --force replaces it") : QString()));
            return exit_failure;
        }
    }
    recovery_session_c session;
    if (!scan_volume(args, *volume, session))
        return exit_failure;
    if (!args.save.isEmpty()) {
        if (const QString error = session.save(args.save, args.force); !error.isEmpty()) {
            err_line(QStringLiteral("vantrel-cli: ") + error);
            return exit_failure;
        }
        err_line(QStringLiteral("results saved to %1").arg(args.save));
    }
    const std::optional<result_tree_s> tree = session.results();
    if (args.json) {
        // The folders are written one row at a time: a scan of a hundred thousand files
        // would take several times the memory of its results as one document.
        QJsonObject doc{{"volume", volume->volume_path},
                        {"engine", recovery_session_c::engine_name(session.kind())},
                        {"read_count", static_cast<double>(session.read_count())},
                        {"found_count", static_cast<double>(session.found_count())},
                        {"stopped", session.stopped()}};
        add_deep_scan_json(session, doc);
        const QString folders_key = QStringLiteral("folders");
        json_stream_c json;
        json.begin_object();
        json.members(doc, {}, folders_key);
        json.key(folders_key);
        json.begin_array();
        if (tree)
            tree->walk([&](const result_folder_s& folder, std::size_t, const QString& path) {
                json.begin_object();
                json.key(QStringLiteral("files"));
                json.begin_array();
                for (const recovery_item_s& row : folder.rows)
                    write_row(json, row);
                json.end_array();
                json.key(QStringLiteral("path"));
                json.value(path);
                json.end_object();
            });
        json.end_array();
        json.members(doc, folders_key);
        json.end_object();
        return session.stopped() ? exit_failure : exit_ok;
    }
    std::size_t folders = 0, files = 0, overwritten = 0, partly = 0;
    if (tree)
        tree->walk([&](const result_folder_s& folder, std::size_t, const QString& path) {
            ++folders;
            if (!folder.rows.isEmpty())
                out_line(path);
            for (const recovery_item_s& row : folder.rows) {
                ++files;
                overwritten += row.overwritten ? 1 : 0;
                partly += row.in_use_clusters > 0 ? 1 : 0;
                QString mark;
                if (row.overwritten)
                    mark = QStringLiteral("  overwritten");
                else if (row.in_use_clusters > 0)
                    mark = QStringLiteral("  partly overwritten: %1 of %2 clusters")
                               .arg(row.in_use_clusters)
                               .arg(row.clusters);
                out_line(QStringLiteral("  %1  %2  %3  id %4  flags 0x%5%6")
                             .arg(cell(row.name, 30))
                             .arg(row.size, 12)
                             .arg(date_text(row.date1))
                             .arg(row.id)
                             .arg(row.flags, 2, 16, QLatin1Char('0'))
                             .arg(mark));
            }
        });
    // Files a deep scan finds by their content need not be deleted ones.
    out_line((session.kind() == engine_kind::deep ? QStringLiteral("%1 file(s) found by their content in %2 folder(s)")
                                                  : QStringLiteral("%1 deleted file(s) in %2 folder(s)"))
                 .arg(files)
                 .arg(folders));
    if (overwritten > 0)
        out_line(QStringLiteral("%1 of them overwritten: their first cluster now belongs to another file; "
                                "recover writes them only with --overwritten")
                     .arg(overwritten));
    if (partly > 0)
        out_line(QStringLiteral("%1 of them partly overwritten: some of their clusters now belong to other files; "
                                "recover writes those parts as zeros")
                     .arg(partly));
    // A scan cut short lists what it found, but a script must not take it for the whole.
    if (session.stopped()) {
        err_line(QStringLiteral("vantrel-cli: the scan was stopped; only what it found until then is listed"));
        return exit_failure;
    }
    return exit_ok;
}

int cmd_recover(const cli_args_s& args)
{
    if (args.positionals.isEmpty() || args.out.isEmpty()) {
        err_line(QStringLiteral("vantrel-cli: recover needs a VOLUME and --out DIR"));
        return exit_usage;
    }
    if (!args.load.isEmpty() && !args.deep) {
        err_line(QStringLiteral("vantrel-cli: --load reads the results of a deep scan; add --deep"));
        return exit_usage;
    }
    // Everything after the volume is a glob, even one that names a file here: images come
    // only through --image (or with the volume's own IMAGE@pN path).
    const QStringList globs = args.positionals.mid(1);
    const std::optional<volume_item_s> volume = resolve_volume(args.positionals[0], args.images);
    if (!volume)
        return exit_failure;
    const QDir out(args.out);
    // Refused before the scan: writing there could overwrite the very data being brought back.
    if (const QString why = recovery_writer_c::refusal(out.absolutePath(), *volume); !why.isEmpty()) {
        err_line(QStringLiteral("vantrel-cli: ") + why);
        return exit_failure;
    }
    recovery_session_c session;
    if (!scan_volume(args, *volume, session))
        return exit_failure;
    // A scan cut short by a signal still has its files written, but the command fails.
    const bool scan_stopped = session.stopped();
    if (scan_stopped)
        err_line(QStringLiteral("vantrel-cli: the scan was stopped; only the files it found until then are written"));

    QList<recovery_row_s> rows;
    const name_filter_c filter(globs);
    if (const std::optional<result_tree_s> tree = session.results())
        rows = recovery_writer_c::rows_of(*tree);
    // A glob that names nothing is most likely mistyped: said, and the command fails, though
    // the files the other globs name are still written.
    const QStringList unmatched = filter.unmatched(rows);
    for (const QString& glob : unmatched)
        err_line(QStringLiteral("vantrel-cli: no file matches %1").arg(glob));
    rows = filter.select(rows);
    recovery_writer_c writer(session);
    writer.write_overwritten = args.overwritten;
    // A folder without room for all the files is said before the first one; without
    // --force nothing is written, since the files written would be a share chosen by order.
    if (const recovery_writer_c::space_check_s space = writer.check_space(rows, out.absolutePath());
        space.short_of_room()) {
        const QString text = QStringLiteral("the files need %1, but %2 has %3 free")
                                 .arg(human_size(space.needed), space.folder, human_size(space.free));
        if (!args.force) {
            err_line(QStringLiteral("vantrel-cli: %1; nothing was written (--force writes as many as fit)").arg(text));
            return exit_failure;
        }
        err_line(QStringLiteral("vantrel-cli: %1; writing as many as fit").arg(text));
    }
    // Made only once there is something to write into it: a scan that fails leaves no folder.
    if (!QDir().mkpath(out.absolutePath())) {
        err_line(QStringLiteral("vantrel-cli: cannot create the folder %1").arg(args.out));
        return exit_failure;
    }
    QJsonArray written, partial, failed;
    // The files are written on a thread of their own while this one shows how far it got.
    std::uint64_t total = 0;
    for (const recovery_row_s& r : rows)
        total += r.row.size;
    progress_line_c line;
    QElapsedTimer clock;
    clock.start();
    const auto status = [&] {
        const std::uint64_t bytes = std::min(writer.bytes_done(), total);
        const double seconds = std::max<double>(static_cast<double>(clock.elapsed()) / 1000.0, 0.001);
        const double rate = static_cast<double>(bytes) / seconds;
        QString text = QStringLiteral("recovering: %1 of %2 file(s), %3 of %4")
                           .arg(writer.files_done())
                           .arg(rows.size())
                           .arg(human_size(bytes), human_size(total));
        if (clock.elapsed() >= 1000 && rate > 0)
            text += QStringLiteral(", %1/s, %2 left")
                        .arg(human_size(static_cast<std::uint64_t>(rate)),
                             duration_text(static_cast<double>(total - bytes) / rate));
        return text;
    };
    std::promise<void> ended;
    std::future<void> end = ended.get_future();
    // Ctrl-C, SIGTERM or SIGHUP stop the writing after the file being written, so that no
    // half-written file is left behind and the summary still says what was written. A
    // second one ends the program without waiting for that file, whose hidden temporary
    // file is removed first.
    interrupt_guard_c guard(true);
    std::thread writing([&] {
        write_all(writer, rows, out.absolutePath(), args.json, line, written, partial, failed);
        ended.set_value();
    });
    while (end.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (interrupt_guard_c::take())
            writer.stop();
        if (const int signal = interrupt_guard_c::ended()) {
            writer.abandon();
            line.done(status());
            err_line(QStringLiteral("vantrel-cli: ended; the file being written was removed"));
            std::signal(signal, SIG_DFL);
            std::raise(signal);
        }
        line.show(status());
    }
    writing.join();
    line.done(status());
    const qsizetype left = writer.stopped() ? rows.size() - static_cast<qsizetype>(writer.files_done()) : 0;
    if (left > 0)
        err_line(QStringLiteral("vantrel-cli: stopped; %1 file(s) were not written").arg(left));
    if (args.json) {
        QJsonObject doc{{"written", written},
                        {"partial", partial},
                        {"failed", failed},
                        {"stopped", writer.stopped() || scan_stopped},
                        {"not_written", static_cast<double>(left)}};
        if (!unmatched.isEmpty())
            doc.insert(QStringLiteral("unmatched"), QJsonArray::fromStringList(unmatched));
        add_deep_scan_json(session, doc);
        print_json(doc);
    } else
        out_line(QStringLiteral("%1 file(s) written to %2, %3 partial, %4 failed%5")
                     .arg(written.size())
                     .arg(out.absolutePath())
                     .arg(partial.size())
                     .arg(failed.size())
                     .arg(left > 0 ? QStringLiteral(", %1 not written (stopped)").arg(left) : QString()));
    // A file that is not whole is a failure for a script, though the partial one is kept.
    return failed.isEmpty() && partial.isEmpty() && left == 0 && unmatched.isEmpty() && !scan_stopped ? exit_ok
                                                                                                      : exit_failure;
}
