// volumes: the volumes a file scan can start from.
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

#include "cli/cli_common.h"
#include "disk/block_device.h"
#include "disk/drive_list.h"
#include "volumes/volume_enumeration.h"

// Makes drives of the named images and disks, fills volume_item_list through enumerate_volumes,
// then prints one row per volume as a table or as JSON. Once the listing succeeds, it returns
// exit_ok even when there are no volumes.
int cmd_volumes(const cli_args_s& args)
{
    // Disks named as drives are listed in their place among the images, and then the
    // machine's other disks are not looked at.
    const QStringList named = args.images + args.positionals;
    // A single block device among the names is enough to narrow the machine's disks to an empty
    // list. When only image files are named, the machine's disks are still listed.
    if (std::any_of(named.begin(), named.end(), [](const QString& n) { return is_block_device(n); }))
        limit_machine_disks(QStringList{});
    if (!load_drives(named))
        return exit_failure;
    // A nonzero result fails the whole command, and nothing is printed.
    if (enumerate_volumes() != 0) {
        err_line(QStringLiteral("vantrel-cli: the volumes cannot be listed"));
        return exit_failure;
    }
    QJsonArray list;
    // Negative widths pad on the right, so the text columns line up on the left. Positive widths
    // pad on the left, so the sizes line up on the right. The rows below use the same widths.
    if (!args.json)
        out_line(QStringLiteral("%1  %2  %3  %4  %5  %6")
                     .arg(QStringLiteral("volume"), -40)
                     .arg(QStringLiteral("file system"), -11)
                     .arg(QStringLiteral("label"), -12)
                     .arg(QStringLiteral("size"), 12)
                     .arg(QStringLiteral("free"), 12)
                     .arg(QStringLiteral("mounted at")));
    // Starts at 1, so entry 0 of volume_item_list is never printed. The "no volumes" check below
    // tests size() <= 1 for the same reason.
    for (qsizetype n = 1; n < volume_item_list.size(); ++n) {
        const volume_item_s& v = volume_item_list[n];
        if (args.json) {
            // JSON numbers are doubles, so the 64-bit counts are cast.
            list.append(QJsonObject{{"volume_path", v.volume_path},
                                    {"device_name", v.device_name},
                                    {"label", v.label},
                                    {"file_system", v.file_system},
                                    {"root_path", v.root_path},
                                    {"total_bytes", static_cast<double>(v.total_bytes)},
                                    {"free_bytes", static_cast<double>(v.free_bytes)},
                                    {"partition_number", v.partition_number},
                                    {"disk_number", v.disk_number},
                                    {"start_sector", static_cast<double>(v.start_sector)},
                                    {"sector_count", static_cast<double>(v.sector_count)}});
        } else {
            // An empty file system or label prints "-" so that the columns stay in place. Free
            // space and the mount point are shown only for mounted volumes.
            out_line(QStringLiteral("%1  %2  %3  %4  %5  %6")
                         .arg(cell(v.volume_path, 40))
                         .arg(v.file_system.isEmpty() ? QStringLiteral("-") : v.file_system, -11)
                         .arg(cell(v.label.isEmpty() ? QStringLiteral("-") : v.label, 12))
                         .arg(human_size(v.total_bytes), 12)
                         .arg(volume_mounted(v) ? human_size(v.free_bytes) : QStringLiteral("-"), 12)
                         .arg(volume_mounted(v) ? v.root_path : QStringLiteral("(not mounted)")));
        }
    }
    // With --json and no volumes, the output is {"volumes": []} and no "no volumes" line.
    if (args.json)
        print_json(QJsonObject{{"volumes", list}});
    else if (volume_item_list.size() <= 1)
        out_line(QStringLiteral("no volumes"));
    return exit_ok;
}
