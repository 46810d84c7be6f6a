// vantrel-cli as a user or a script runs it: exit codes, messages and JSON documents.
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <map>
#include <unistd.h>
#include <vector>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "disk/table_backup.h"
#include "tests/support/exfat_images.h"
#include "tests/support/failing_mount.h"
#include "tests/support/fat_images.h"
#include "tests/support/images.h"
#include "tests/support/ntfs_images.h"

using namespace test_images;

namespace {

struct cli_result_s {
    int code = -1;
    QByteArray out;
    QString err;
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
};

// Runs vantrel-cli; the machine's own disks are hidden unless with_disks is set.
cli_result_s cli(const QStringList& args, const QString& cwd = {}, bool with_disks = false)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!with_disks)
        env.insert("VANTREL_IMAGES_ONLY", "1");
    p.setProcessEnvironment(env);
    if (!cwd.isEmpty())
        p.setWorkingDirectory(cwd);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(VANTREL_CLI, args);
    cli_result_s r;
    if (!p.waitForFinished(300000))
        return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

struct lost_disk_s {
    QTemporaryDir dir;
    QString image;
};

void build_lost_disk(lost_disk_s& d)
{
    ASSERT_TRUE(d.dir.isValid());
    d.image = d.dir.filePath("lost.img");
    make_sparse(d.image, 40 * cylinder_bytes);
    splice(d.image, 2048, make_fat32(d.dir.path(), "a.fat", 140000));
    splice(d.image, 400000, make_ntfs(d.dir.path(), "b.ntfs", 30000));
}

QJsonArray expected_partitions()
{
    return QJsonArray{
        QJsonObject{{"file_system", "FAT32"}, {"type", 12}, {"start_sector", 2048}, {"end_sector", 2047 + 140000}},
        QJsonObject{{"file_system", "NTFS"}, {"type", 7}, {"start_sector", 400000}, {"end_sector", 429999}}};
}

}  // namespace

TEST(cli, drives_search_and_repair)
{
    lost_disk_s d;
    build_lost_disk(d);
    if (HasFatalFailure())
        return;
    const QByteArray before = file_md5(d.image);

    const cli_result_s drives = cli({"drives", "--json", d.image});
    ASSERT_EQ(drives.code, 0) << drives.err.toStdString();
    const QJsonArray list = drives.json()["drives"].toArray();
    ASSERT_EQ(list.size(), 1);
    const QJsonObject first = list[0].toObject();
    EXPECT_EQ(first["number"].toInt(), 0);
    EXPECT_EQ(first["path"].toString(), d.image);
    EXPECT_EQ(first["size"].toDouble(), 40.0 * cylinder_bytes);
    EXPECT_EQ(first["cylinders"].toInt(), 40);
    EXPECT_EQ(first["tracks_per_cylinder"].toInt(), 255);
    EXPECT_EQ(first["sectors_per_track"].toInt(), 63);
    EXPECT_EQ(first["bytes_per_sector"].toInt(), 512);

    // By path, and by number with the image given as a drive.
    for (const QStringList& args :
         {QStringList{"search", d.image, "--json"}, QStringList{"search", "0", d.image, "--json"}}) {
        const cli_result_s search = cli(args);
        ASSERT_EQ(search.code, 0) << search.err.toStdString();
        EXPECT_EQ(search.json()["drive"].toString(), d.image);
        EXPECT_EQ(search.json()["partitions"].toArray(), expected_partitions());
        EXPECT_TRUE(search.err.contains("100%")) << search.err.toStdString();
    }

    const cli_result_s text = cli({"search", d.image});
    ASSERT_EQ(text.code, 0);
    EXPECT_TRUE(text.out.contains("FAT32  type 12  sectors 2048-142047")) << text.out.toStdString();
    EXPECT_TRUE(text.out.contains("2 partition(s) found")) << text.out.toStdString();

    // Searching never writes, and without a terminal and without --yes, neither does repair.
    const cli_result_s refused = cli({"repair", d.image}, d.dir.path());
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.contains("--yes")) << refused.err.toStdString();
    EXPECT_EQ(file_md5(d.image), before);

    const cli_result_s repair = cli({"repair", d.image, "--yes", "--json"}, d.dir.path());
    ASSERT_EQ(repair.code, 0) << repair.err.toStdString();
    const QJsonObject doc = repair.json();
    EXPECT_EQ(doc["result"].toInt(), 0);
    EXPECT_EQ(doc["partitions"].toArray(), expected_partitions());
    EXPECT_TRUE(QFileInfo(doc["backup"].toString()).isFile());
    EXPECT_EQ(QFileInfo(doc["backup"].toString()).absolutePath(), QDir(d.dir.path()).absolutePath());
    EXPECT_EQ(read_at(d.image, 510, 2), QByteArray("\x55\xAA"));
}

TEST(cli, restore_table_writes_a_backup_back_and_refuses_one_it_cannot_trust)
{
    lost_disk_s d;
    build_lost_disk(d);
    if (HasFatalFailure())
        return;
    const QByteArray original = file_md5(d.image);
    const cli_result_s repair = cli({"repair", d.image, "--yes", "--json"}, d.dir.path());
    ASSERT_EQ(repair.code, 0) << repair.err.toStdString();
    const QString backup_path = repair.json()["backup"].toString();
    const QByteArray repaired = file_md5(d.image);
    QFile backup_file(backup_path);
    ASSERT_TRUE(backup_file.open(QIODevice::ReadOnly));
    const QByteArray backup = backup_file.readAll();
    ASSERT_GT(backup.size(), 512);

    table_backup_s other_drive = *decode_table_backup(backup, nullptr);
    other_drive.drive_sectors += 8;
    QByteArray flipped = backup;
    flipped[100] = char(flipped[100] ^ 1);
    struct case_s {
        const char* name;
        QByteArray bytes;
        const char* reason;
    } cases[] = {
        {"truncated", backup.left(backup.size() - 10), "truncated"},
        {"corrupt", flipped, "corrupt"},
        {"of another drive", encode_table_backup(other_drive), "this one has"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = d.dir.filePath(QStringLiteral("bad-%1.bin").arg(QString(c.name).replace(' ', '-')));
        write_at(path, 0, c.bytes);
        const cli_result_s r = cli({"restore-table", d.image, path, "--yes"}, d.dir.path());
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.contains(c.reason) && r.err.contains("nothing written")) << r.err.toStdString();
        EXPECT_EQ(file_md5(d.image), repaired);
    }
    // Without a terminal and without --yes the question cannot be asked: nothing is written.
    const cli_result_s unasked = cli({"restore-table", d.image, backup_path}, d.dir.path());
    EXPECT_EQ(unasked.code, 1);
    EXPECT_TRUE(unasked.out.contains("sectors 0-0 (1 sector(s), 512 bytes)")) << unasked.out.toStdString();
    EXPECT_EQ(file_md5(d.image), repaired);
    EXPECT_EQ(QDir(d.dir.path()).entryList({"table-backup-*"}).size(), 1);

    const cli_result_s restored = cli({"restore-table", d.image, backup_path, "--yes", "--json"}, d.dir.path());
    ASSERT_EQ(restored.code, 0) << restored.err.toStdString();
    EXPECT_EQ(file_md5(d.image), original);
    EXPECT_EQ(restored.json()["ranges"].toArray(), (QJsonArray{QJsonObject{{"first_sector", 0}, {"sector_count", 1}}}));
    const QString saved = restored.json()["saved_backup"].toString();
    EXPECT_NE(saved, backup_path);
    EXPECT_TRUE(QFileInfo(saved).isFile());
    EXPECT_EQ(QDir(d.dir.path()).entryList({".*.part"}, QDir::Hidden | QDir::Files), QStringList());
}

namespace {

// Writes a partition table with sfdisk from its script.
void sfdisk(const QString& image, const QByteArray& script)
{
    QProcess p;
    p.start(tool("sfdisk"), {"--no-reread", "--no-tell-kernel", "-q", image});
    p.write(script);
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

struct table_entry_bytes_s {
    int type;
    std::uint32_t start;
    std::uint32_t count;
    bool operator==(const table_entry_bytes_s&) const = default;
};

void PrintTo(const table_entry_bytes_s& e, std::ostream* os)
{
    *os << "{type " << e.type << ", start " << e.start << ", count " << e.count << "}";
}

std::vector<table_entry_bytes_s> table_of(const QString& image)
{
    const QByteArray s = read_at(image, 0, 512);
    const auto* b = reinterpret_cast<const std::uint8_t*>(s.constData());
    const auto le = [&](int at) {
        return std::uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24);
    };
    std::vector<table_entry_bytes_s> entries;
    for (int e = 0; e < 4; ++e)
        if (b[446 + e * 16 + 4] != 0)
            entries.push_back({b[446 + e * 16 + 4], le(446 + e * 16 + 8), le(446 + e * 16 + 12)});
    return entries;
}

}  // namespace

TEST(cli, repair_keeps_the_partitions_it_does_not_find_on_mbr_and_gpt_disks)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ntfs = make_ntfs(dir.path(), "n.ntfs", 40960);

    // A Linux partition holding nothing that the search recognises, then an NTFS one that it
    // finds.
    const QString mixed = dir.filePath("mixed.img");
    make_sparse(mixed, 64 << 20);
    sfdisk(mixed, "label: dos\nstart=2048, size=40960, type=83\nstart=43008, size=40960, type=7\n");
    splice(mixed, 43008, ntfs);
    const cli_result_s repair = cli({"repair", mixed, "--yes"}, dir.path());
    ASSERT_EQ(repair.code, 0) << repair.err.toStdString();
    EXPECT_EQ(table_of(mixed), (std::vector<table_entry_bytes_s>{{0x83, 2048, 40960}, {0x07, 43008, 40960}}));
    // The question was about both tables: the Linux entry kept, the NTFS one replaced.
    EXPECT_TRUE(repair.out.contains("after the repair")) << repair.out.toStdString();
    EXPECT_TRUE(repair.out.contains("Linux")) << repair.out.toStdString();
    EXPECT_TRUE(repair.out.contains("kept")) << repair.out.toStdString();
    EXPECT_TRUE(repair.out.contains("replaced")) << repair.out.toStdString();

    // A GPT disk with an entry for a Linux partition the search cannot recognise and an NTFS
    // volume without one: the entry is kept and the NTFS one added in the next slot, both
    // headers and arrays written.
    const QString gpt = dir.filePath("gpt.img");
    make_sparse(gpt, 64 << 20);
    sfdisk(gpt, "label: gpt\nstart=2048, size=40960, type=linux\n");
    splice(gpt, 43008, ntfs);
    const cli_result_s text = cli({"repair", gpt, "--yes"}, dir.path());
    ASSERT_EQ(text.code, 0) << text.err.toStdString();
    for (const char* part : {"Linux filesystem", "kept", "found", "sectors written: 0, 1-33, 131039-131071",
                             "new GUID partition table written"})
        EXPECT_TRUE(text.out.contains(part)) << part << " not in " << text.out.toStdString();
    EXPECT_EQ(table_of(gpt), (std::vector<table_entry_bytes_s>{{0xEE, 1, 131071}}));

    // Searched and repaired again, the NTFS entry is there to be replaced by itself.
    const cli_result_s again = cli({"repair", gpt, "--yes", "--json"}, dir.path());
    ASSERT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_EQ(again.json()["table_kind"].toString(), "gpt");
    const QJsonArray written = again.json()["new_table"].toArray();
    ASSERT_EQ(written.size(), 2);
    const struct {
        int entry;
        const char* type_guid;
        const char* fate;
        int start;
    } expected[] = {{1, "0FC63DAF-8483-4772-8E79-3D69D8477DE4", "kept", 2048},
                    {2, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "replaced", 43008}};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject e = written[i].toObject();
        EXPECT_EQ(e["entry"].toInt(), expected[i].entry) << i;
        EXPECT_EQ(e["type_guid"].toString(), expected[i].type_guid) << i;
        EXPECT_EQ(e["fate"].toString(), expected[i].fate) << i;
        EXPECT_EQ(e["start_sector"].toInt(), expected[i].start) << i;
    }
}

TEST(cli, repair_keeps_boot_code_and_a_live_entry_that_a_found_partition_overlaps)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A Linux entry whose last 40 sectors an NTFS found after it overlaps, and in sector 0
    // a Linux boot loader's first stage.
    const QString image = dir.filePath("overlap.img");
    make_sparse(image, 64 << 20);
    sfdisk(image, "label: dos\nstart=2048, size=41000, type=83\n");
    splice(image, 43008, make_ntfs(dir.path(), "n.ntfs", 40960));
    QFile loader("/usr/lib/syslinux/mbr/mbr.bin");
    ASSERT_TRUE(loader.open(QIODevice::ReadOnly)) << "tools/setup.sh installs syslinux-common";
    const QByteArray code = loader.readAll();
    ASSERT_EQ(code.size(), 440);
    write_at(image, 0, code);
    const QByteArray before = read_at(image, 0, 512);
    // Sector 0 as before; only the kept entry is made active, as no entry was.
    const auto unchanged = [&] {
        const QByteArray now = read_at(image, 0, 512);
        EXPECT_EQ(now.left(446), before.left(446));
        EXPECT_EQ(now.mid(447), before.mid(447));
        EXPECT_EQ(now[446], char(0x80));
    };

    const cli_result_s text = cli({"repair", image, "--yes"}, dir.path());
    ASSERT_EQ(text.code, 0) << text.err.toStdString();
    for (const char* line : {"overlaps live entry 1; not written", "boot code in sector 0: kept as it is"})
        EXPECT_TRUE(text.out.contains(line)) << line << " not in " << text.out.toStdString();
    unchanged();

    const cli_result_s json = cli({"repair", image, "--yes", "--json"}, dir.path());
    ASSERT_EQ(json.code, 0) << json.err.toStdString();
    const QJsonObject doc = json.json();
    EXPECT_EQ(doc["boot_code"].toString(), "kept");
    const QJsonArray old_table = doc["old_table"].toArray();
    ASSERT_EQ(old_table.size(), 1);
    EXPECT_EQ(old_table[0].toObject()["fate"].toString(), "kept");
    const QJsonArray not_written = doc["not_written"].toArray();
    ASSERT_EQ(not_written.size(), 1);
    EXPECT_EQ(not_written[0].toObject()["start_sector"].toInt(), 43008);
    EXPECT_EQ(not_written[0].toObject()["old_entry"].toInt(), 1);
    unchanged();

    // On a sector 0 of zeros the program's own boot code is written, and JSON says so.
    write_at(image, 0, QByteArray(440, '\0'));
    const cli_result_s zeros = cli({"repair", image, "--yes", "--json"}, dir.path());
    ASSERT_EQ(zeros.code, 0) << zeros.err.toStdString();
    EXPECT_EQ(zeros.json()["boot_code"].toString(), "written");
    EXPECT_NE(read_at(image, 0, 440), QByteArray(440, '\0'));
}

TEST(cli, repair_of_five_partitions_lists_the_boot_records_it_writes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Five ext4 file systems on a wiped table: 2048 free sectors before each, or none before
    // the last (it follows the fourth at once).
    const QString ext = make_ext(dir.path(), "e.ext4", 8192);
    struct case_s {
        const char* name;
        std::uint64_t last_start;
    };
    for (const case_s c : {case_s{"room before each", 43008}, case_s{"no room before the last", 40960}}) {
        SCOPED_TRACE(c.name);
        const QString image = dir.filePath("five.img");
        make_sparse(image, 64 << 20);
        for (const std::uint64_t start : std::vector<std::uint64_t>{2048, 12288, 22528, 32768, c.last_start})
            splice(image, start, ext);
        const QByteArray before = file_md5(image);
        const cli_result_s text = cli({"repair", image, "--yes"}, dir.path());
        if (c.last_start == 40960) {
            EXPECT_EQ(text.code, 1);
            EXPECT_TRUE(text.err.contains("no free sector before it")) << text.err.toStdString();
            const cli_result_s json = cli({"repair", image, "--yes", "--json"}, dir.path());
            EXPECT_EQ(json.json()["refusal"].toString(), "no_ebr_space");
            EXPECT_EQ(file_md5(image), before);
            continue;
        }
        ASSERT_EQ(text.code, 0) << text.err.toStdString();
        // The question lists the logical partitions, numbered from 5, and their boot records.
        for (const char* line :
             {"5  32768-40959", "6  43008-51199", "extended boot record of partition 5 in sector 30720: written",
              "extended boot record of partition 6 in sector 40960: written"})
            EXPECT_TRUE(text.out.contains(line)) << line << " not in " << text.out.toStdString();
        // Run again, the table is found as written and nothing needs writing but sector 0.
        const cli_result_s again = cli({"repair", image, "--yes", "--json"}, dir.path());
        ASSERT_EQ(again.code, 0) << again.err.toStdString();
        const QJsonArray records = again.json()["boot_records"].toArray();
        ASSERT_EQ(records.size(), 2);
        EXPECT_EQ(records[0].toObject()["sector"].toInteger(), 30720);
        EXPECT_FALSE(records[0].toObject()["written"].toBool());
        EXPECT_EQ(records[1].toObject()["sector"].toInteger(), 40960);
        EXPECT_FALSE(records[1].toObject()["written"].toBool());
        const QJsonArray table = again.json()["new_table"].toArray();
        ASSERT_EQ(table.size(), 6);
        EXPECT_EQ(table[3].toObject()["type"].toInt(), 0x0F);
        EXPECT_EQ(table[4].toObject()["ebr_sector"].toInteger(), 30720);
        EXPECT_EQ(table[4].toObject()["fate"].toString(), "replaced");
    }
}

TEST(cli, a_volume_found_by_its_backup_boot_sector_is_written_at_its_real_start)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString image = dir.filePath("lost-start.img");
    make_sparse(image, 64 << 20);
    splice(image, 2048, make_ntfs(dir.path(), "n.ntfs", 40960));
    write_at(image, 2048 * 512, QByteArray(512, '\0'));

    const cli_result_s search = cli({"search", image, "--json"});
    ASSERT_EQ(search.code, 0) << search.err.toStdString();
    const QJsonArray found = search.json()["partitions"].toArray();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].toObject()["start_sector"].toInt(), 2048);
    EXPECT_EQ(found[0].toObject()["note"].toString(), "found by its backup boot sector");

    const cli_result_s repair = cli({"repair", image, "--yes"}, dir.path());
    ASSERT_EQ(repair.code, 0) << repair.err.toStdString();
    EXPECT_TRUE(repair.out.contains("the NTFS partition at sectors 2048-43007 was found by its backup boot sector"))
        << repair.out.toStdString();
    EXPECT_EQ(table_of(image), (std::vector<table_entry_bytes_s>{{0x07, 2048, 40960}}));
}

TEST(cli, bad_input_gives_a_clear_reason)
{
    QTemporaryDir dir;
    const QString odd = dir.filePath("odd.img");
    make_sparse(odd, 3 * cylinder_bytes + 333);  // not a whole number of sectors
    write_at(odd, 63 * 512, ntfs_boot_sector(1000));
    const QString tiny = dir.filePath("tiny.img");
    make_sparse(tiny, 5000);  // shorter than one read and than one cylinder

    struct case_s {
        QStringList args;
        int code;
        const char* message;  // in stderr
    };
    const case_s cases[] = {
        {{"search", dir.filePath("missing.img")}, 1, "No such file or directory"},
        {{"search", dir.path()}, 1, "neither a disk nor an image file"},
        {{"search", "7", odd}, 1, "there is no drive 7"},
        {{"drives", dir.filePath("missing.img")}, 1, "missing.img"},
        {{"search"}, 2, "needs a DRIVE"},
        {{"frobnicate"}, 2, "unknown command"},
        {{"search", odd, "--fast"}, 2, "unknown option --fast"},
        {{"repair", tiny, "--yes"}, 1, "no partition was found; nothing written"},
        {{"repair", "0", tiny, "--yes"}, 2, "takes the drive's path, not its number"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const cli_result_s r = cli(c.args, dir.path());
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        // With --json the reason comes on stdout too, as a document a script can read.
        const cli_result_s j = cli(c.args + QStringList{"--json"}, dir.path());
        EXPECT_EQ(j.code, c.code);
        EXPECT_TRUE(j.json()["error"].toString().contains(c.message)) << j.out.toStdString();
    }

    const cli_result_s r = cli({"search", odd, "--json"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonArray parts = r.json()["partitions"].toArray();
    ASSERT_EQ(parts.size(), 1);
    EXPECT_EQ(parts[0].toObject()["start_sector"].toInt(), 63);
}

TEST(cli, volumes_of_images)
{
    QTemporaryDir dir;
    const QString whole = make_fat32(dir.path(), "whole.img", 140000);
    const QString empty = dir.filePath("empty.img");
    make_sparse(empty, 4 << 20);
    const cli_result_s r = cli({"volumes", "--json", "--image", whole, empty});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonArray list = r.json()["volumes"].toArray();
    ASSERT_EQ(list.size(), 2);
    const QJsonObject fat = list[0].toObject();
    EXPECT_EQ(fat["volume_path"].toString(), whole + "@p0");
    EXPECT_EQ(fat["device_name"].toString(), whole + "@p0");
    EXPECT_EQ(fat["root_path"].toString(), whole + "@p0");
    EXPECT_EQ(fat["file_system"].toString(), "FAT32");
    EXPECT_EQ(fat["label"].toString(), "LOST");
    EXPECT_EQ(fat["total_bytes"].toDouble(), 140000.0 * 512);
    EXPECT_EQ(fat["free_bytes"].toDouble(), 0.0);
    EXPECT_EQ(fat["partition_number"].toInt(), 0);
    EXPECT_EQ(fat["disk_number"].toInt(), 0);
    // A drive that holds nothing known is still a volume, with no file-system name.
    const QJsonObject blank = list[1].toObject();
    EXPECT_EQ(blank["volume_path"].toString(), empty + "@p0");
    EXPECT_EQ(blank["file_system"].toString(), "");
    EXPECT_EQ(blank["disk_number"].toInt(), 1);
}

namespace {

// Whether strace may trace a process here.
bool tracer_runs()
{
    return QProcess::execute(tool("strace"), {"-qq", "-o", "/dev/null", "true"}) == 0;
}

// Runs vantrel-cli under strace with the machine's disks visible and gives the path of
// each open it made, in order, whether it succeeded or not; nothing (with a failure) when
// the command failed.
QStringList traced_opens(const QStringList& command, const QTemporaryDir& dir)
{
    const QString trace = dir.filePath("trace.txt");
    QProcess p;
    // The leak checker of a sanitizer build cannot run under a tracer.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(tool("strace"),
            QStringList{"-f", "-qq", "-e", "trace=open,openat,openat2", "-o", trace, VANTREL_CLI} + command);
    if (!p.waitForFinished(300000) || p.exitCode() != 0) {
        ADD_FAILURE() << p.readAllStandardError().toStdString();
        return {};
    }
    QFile f(trace);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList opened;
    static const QRegularExpression path(QStringLiteral("open[a-z0-9]*\\([^\"]*\"([^\"]*)\""));
    for (const QString& line : QString::fromLocal8Bit(f.readAll()).split('\n'))
        if (const QRegularExpressionMatch m = path.match(line); m.hasMatch())
            opened << m.captured(1);
    return opened;
}

// The disk nodes among opened paths, in their order, one space between two.
std::string disk_nodes(const QStringList& opened)
{
    static const QRegularExpression node(QStringLiteral("^/dev/(sd|vd|hd|xvd|nvme|mmcblk|loop\\d|sr)"));
    return opened.filter(node).join(' ').toStdString();
}

}  // namespace

// Work on an image opens no disk of the machine: the commands are traced with the machine's
// disks visible, and no block device node may be opened.
TEST(cli, work_on_an_image_opens_no_disk_of_the_machine)
{
    if (!tracer_runs())
        GTEST_SKIP() << "this machine does not allow tracing a process";
    QTemporaryDir dir;
    const fat_image_s img = make_fat_image(dir.path(), "fat.img", 32, false, 70000);
    const QString a = make_file(dir.path(), "GONE.TXT", 5000, 1);
    mtools("mcopy", img, {"-m", a, "::/"});
    mtools("mdel", img, {"::/GONE.TXT"});
    lost_disk_s lost;
    build_lost_disk(lost);

    const QStringList commands[] = {{"scan", img.volume_path}, {"search", lost.image}};
    for (const QStringList& command : commands) {
        SCOPED_TRACE(command.join(' ').toStdString());
        const QStringList opened = traced_opens(command, dir);
        const QString image = QFileInfo(command[1].section('@', 0, 0)).fileName();
        ASSERT_FALSE(opened.filter(image).isEmpty()) << "the trace holds no open of the image";
        EXPECT_EQ(disk_nodes(opened), "");
    }
}

// Work on a disk opens that disk once, however many steps (listing the drives, reading the
// partition table, probing the file system, scanning with each engine, writing files) read
// it, and opens no other disk of the machine. Traced on loop devices, with another one attached that nothing
// names.
TEST(cli, work_on_a_disk_opens_it_once_and_no_other)
{
    if (!tracer_runs())
        GTEST_SKIP() << "this machine does not allow tracing a process";
    QTemporaryDir dir;
    const fat_image_s whole = make_fat_image(dir.path(), "whole.img", 32, false, 70000);
    const QString gone = make_file(dir.path(), "GONE.TXT", 5000, 1);
    mtools("mcopy", whole, {"-m", gone, "::/"});
    mtools("mdel", whole, {"::/GONE.TXT"});
    const QString parted = make_fat_image(dir.path(), "parted.img", 32, true, 70000).path;
    const QString ntfs = make_ntfs(dir.path(), "n.ntfs", 30000);
    const QString idle = dir.filePath("idle.img");
    make_sparse(idle, 8 << 20);

    const loop_device_c fat_loop(whole.path);
    const loop_device_c parted_loop(parted);
    const loop_device_c ntfs_loop(ntfs);
    const loop_device_c idle_loop(idle);
    for (const loop_device_c* l : {&fat_loop, &parted_loop, &ntfs_loop, &idle_loop})
        if (l->path().isEmpty())
            GTEST_SKIP() << l->error().toStdString();
    const QString disk = fat_loop.path();
    const QString out = dir.filePath("out");

    // The one disk node each command opens.
    const std::pair<QStringList, QString> cases[] = {
        {{"scan", disk}, disk},
        {{"scan", disk, "--deep"}, disk},
        {{"scan", ntfs_loop.path()}, ntfs_loop.path()},
        {{"recover", disk, "--out", out}, disk},
        {{"search", disk}, disk},
        {{"volumes", parted_loop.path()}, parted_loop.path()},
    };
    for (const auto& [command, opened] : cases) {
        SCOPED_TRACE(command.join(' ').toStdString());
        EXPECT_EQ(disk_nodes(traced_opens(command, dir)), opened.toStdString());
    }
    EXPECT_EQ(file_md5(out + "/#ONE.TXT"), file_md5(gone));
}

TEST(cli, scan_and_recover_a_fat_volume)
{
    qputenv("TZ", "UTC");
    QTemporaryDir dir;
    const fat_image_s img = make_fat_image(dir.path(), "fat.img", 16, true, 32768);
    const QString a = make_file(dir.path(), "ABC.TXT", 5000, 1);
    const QString b = make_file(dir.path(), "REPORT.TXT", 3000, 2);
    const QString c = make_file(dir.path(), "NOTE.TXT", 100, 3);
    mtools("mcopy", img, {"-m", a, "::/"});
    mtools("mmd", img, {"::/DOCS", "::/ABCDEFGHIJKLM"});
    mtools("mcopy", img, {"-m", b, "::/DOCS/"});
    mtools("mcopy", img, {"-m", c, "::/ABCDEFGHIJKLM/"});
    mtools("mdel", img, {"::/ABC.TXT", "::/DOCS/REPORT.TXT", "::/ABCDEFGHIJKLM/NOTE.TXT"});
    // The long name of the last folder now reads "..": a name that must not lead out of
    // the output folder.
    const QByteArray lfn_tail("A\0B\0C\0D\0E\0", 10);
    ASSERT_NE(patch_entry(img, "?" + lfn_tail,
                          [](QByteArray& e) {
                              const int offsets[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
                              const char16_t name[13] = {u'.',   u'.',   0,      0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                                         0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
                              for (int i = 0; i < 13; ++i) {
                                  e[offsets[i]] = char(name[i] & 0xFF);
                                  e[offsets[i] + 1] = char(name[i] >> 8);
                              }
                          }),
              0u);
    const QByteArray before = file_md5(img.path);

    const cli_result_s scan = cli({"scan", img.volume_path, "--json"});
    ASSERT_EQ(scan.code, 0) << scan.err.toStdString();
    const QJsonObject doc = scan.json();
    EXPECT_EQ(doc["engine"].toString(), "fat");
    EXPECT_EQ(doc["volume"].toString(), img.volume_path);
    QStringList found;
    for (const QJsonValue& folder : doc["folders"].toArray())
        for (const QJsonValue& file : folder.toObject()["files"].toArray())
            found << folder.toObject()["path"].toString() + " " + file.toObject()["name"].toString() + " " +
                         QString::number(file.toObject()["size"].toInteger());
    found.sort();
    EXPECT_EQ(found, (QStringList{"/ #BC.TXT 5000", "/.. #OTE.TXT 100", "/DOCS #EPORT.TXT 3000"}));

    const QString out = dir.filePath("out");
    const cli_result_s all = cli({"recover", img.volume_path, "--out", out, "--json"});
    ASSERT_EQ(all.code, 0) << all.err.toStdString();
    EXPECT_EQ(all.json()["written"].toArray().size(), 3);
    EXPECT_EQ(file_md5(out + "/#BC.TXT"), file_md5(a));
    EXPECT_EQ(file_md5(out + "/DOCS/#EPORT.TXT"), file_md5(b));
    EXPECT_EQ(file_md5(out + "/_../#OTE.TXT"), file_md5(c));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 4);  // nothing beside out/

    // Without --verbose stderr carries the progress lines, not the engine's console lines.
    EXPECT_TRUE(all.err.contains("recovering: 3 of 3 file(s), 7.91 KiB of 7.91 KiB")) << all.err.toStdString();
    EXPECT_FALSE(all.err.contains("file count:")) << all.err.toStdString();
    const cli_result_s verbose = cli({"scan", img.volume_path, "--verbose"});
    EXPECT_TRUE(verbose.err.contains("file count:")) << verbose.err.toStdString();

    // Every argument after the volume is a glob, also one that names a file in the current
    // folder; images come through --image.
    write_at(dir.filePath("#EPORT.TXT"), 0, "a file of the user's, not an image");
    // A glob that matches no file is named and fails the command; the others still count.
    struct glob_case_s {
        QStringList args;
        QStringList written;
        QStringList unmatched;
    };
    const glob_case_s globs[] = {
        {{"/DOCS/*"}, {"DOCS/#EPORT.TXT"}, {}},
        {{"#EPORT.TXT"}, {"DOCS/#EPORT.TXT"}, {}},
        {{"--image", img.path, "#BC.TXT", "#OTE.TXT"}, {"#BC.TXT", "_../#OTE.TXT"}, {}},
        {{"NOTHING.*"}, {}, {"NOTHING.*"}},
        {{"#BC.TXT", "/NODIR/*", "*.JPG"}, {"#BC.TXT"}, {"/NODIR/*", "*.JPG"}},
    };
    for (const glob_case_s& g : globs) {
        SCOPED_TRACE(g.args.join(' ').toStdString());
        QTemporaryDir some;
        const cli_result_s globbed =
            cli(QStringList{"recover", img.volume_path, "--out", some.path(), "--json"} + g.args, dir.path());
        EXPECT_EQ(globbed.code, g.unmatched.isEmpty() ? 0 : 1) << globbed.err.toStdString();
        QStringList paths;
        for (const QJsonValue& w : globbed.json()["written"].toArray())
            paths << w.toObject()["path"].toString();
        EXPECT_EQ(paths, g.written);
        QStringList unmatched;
        for (const QJsonValue& u : globbed.json()["unmatched"].toArray())
            unmatched << u.toString();
        EXPECT_EQ(unmatched, g.unmatched);
        for (const QString& u : g.unmatched)
            EXPECT_TRUE(globbed.err.contains("no file matches " + u)) << globbed.err.toStdString();
    }

    EXPECT_EQ(file_md5(img.path), before);

    const cli_result_s not_fat = cli({"scan", img.path + "@p7"});
    EXPECT_EQ(not_fat.code, 1);
    EXPECT_TRUE(not_fat.err.contains("no volume")) << not_fat.err.toStdString();
}

// A deleted file whose first cluster a live file took is marked in the table and the JSON,
// fails with the reason unless --overwritten asks for it, and does not hold back the others.
TEST(cli, overwritten_files_are_marked_and_written_only_when_asked)
{
    QTemporaryDir dir;
    const fat_image_s img = make_fat_image(dir.path(), "fat.img", 16, true, 32768);
    const reused_clusters_s sources = reuse_clusters(img, dir.filePath("src"));

    const cli_result_s scan = cli({"scan", img.volume_path, "--json"});
    ASSERT_EQ(scan.code, 0) << scan.err.toStdString();
    std::map<QString, QJsonObject> files;
    for (const QJsonValue& folder : scan.json()["folders"].toArray())
        for (const QJsonValue& file : folder.toObject()["files"].toArray())
            files[file.toObject()["name"].toString()] = file.toObject();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files["#LD.TXT"]["overwritten"], QJsonValue(true));
    EXPECT_FALSE(files["#REE.TXT"].contains("overwritten"));

    const cli_result_s table = cli({"scan", img.volume_path});
    ASSERT_EQ(table.code, 0) << table.err.toStdString();
    QStringList marked;
    for (const QString& line : QString::fromUtf8(table.out).split('\n'))
        if (line.startsWith("  ") && line.endsWith("  overwritten"))
            marked << line.trimmed().section(' ', 0, 0);
    EXPECT_EQ(marked, QStringList{"#LD.TXT"}) << table.out.toStdString();

    struct run_s {
        QStringList extra;
        int code;
        bool old_written;
    };
    for (const run_s& r : {run_s{{}, 1, false}, run_s{{"--overwritten"}, 0, true}}) {
        SCOPED_TRACE(r.extra.join(' ').toStdString());
        const QString out = dir.filePath("out" + r.extra.join(""));
        const cli_result_s rec = cli(QStringList{"recover", img.volume_path, "--out", out, "--json"} + r.extra);
        EXPECT_EQ(rec.code, r.code) << rec.err.toStdString();
        const QJsonObject doc = rec.json();
        EXPECT_EQ(file_md5(out + "/#REE.TXT"), file_md5(sources.intact));
        // Written anyway, it holds the bytes of the file that took its place.
        EXPECT_EQ(QFile::exists(out + "/#LD.TXT"), r.old_written);
        if (r.old_written) {
            EXPECT_EQ(file_md5(out + "/#LD.TXT"), file_md5(sources.live));
            EXPECT_EQ(doc["written"].toArray().size(), 2);
            EXPECT_TRUE(doc["failed"].toArray().isEmpty());
        } else {
            EXPECT_EQ(doc["written"].toArray().size(), 1);
            const QJsonArray failed = doc["failed"].toArray();
            ASSERT_EQ(failed.size(), 1);
            EXPECT_EQ(failed[0].toObject()["path"].toString(), "#LD.TXT");
            EXPECT_EQ(failed[0].toObject()["reason"].toString(),
                      "overwritten: its first cluster now belongs to another file");
            EXPECT_TRUE(rec.err.contains("#LD.TXT: overwritten")) << rec.err.toStdString();
        }
        EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
                  r.old_written ? 2 : 1);
    }

    const cli_result_s misplaced = cli({"scan", img.volume_path, "--overwritten"});
    EXPECT_EQ(misplaced.code, 2);
}

// A deleted file whose clusters a live file took in the middle is partial, with those
// ranges zeros and told apart from unreadable ones in the table and the JSON.
TEST(cli, clusters_a_live_file_took_are_zeros_and_reported_apart)
{
    QTemporaryDir dir;
    const fat_image_s img = make_fat_image(dir.path(), "fat.img", 32, true, 36000, {"-s", "1"});
    const crossed_run_s run = cross_run(img, dir.filePath("src"), 6000, 4, 1000);

    // The scan tells already: two of its twelve clusters belong to the live file.
    const cli_result_s scan = cli({"scan", img.volume_path, "--json"});
    ASSERT_EQ(scan.code, 0) << scan.err.toStdString();
    const QJsonArray scanned = scan.json()["folders"].toArray()[0].toObject()["files"].toArray();
    ASSERT_EQ(scanned.size(), 1) << scan.out.toStdString();
    EXPECT_EQ(scanned[0].toObject()["in_use_clusters"], QJsonValue(2));
    EXPECT_FALSE(scanned[0].toObject().contains("overwritten"));
    const cli_result_s listed = cli({"scan", img.volume_path});
    EXPECT_TRUE(listed.out.contains("  partly overwritten: 2 of 12 clusters\n")) << listed.out.toStdString();
    EXPECT_TRUE(listed.out.contains("1 of them partly overwritten")) << listed.out.toStdString();

    const QString out = dir.filePath("out");
    const cli_result_s rec = cli({"recover", img.volume_path, "--out", out, "--json"});
    EXPECT_EQ(rec.code, 1) << rec.err.toStdString();
    const QJsonArray partial = rec.json()["partial"].toArray();
    ASSERT_EQ(partial.size(), 1) << rec.out.toStdString();
    const QJsonObject row = partial[0].toObject();
    EXPECT_EQ(row["path"].toString(), "#EL.BIN");
    EXPECT_EQ(row["size"].toInt(), 6000);
    EXPECT_EQ(row["unreadable"].toArray(), QJsonArray());
    EXPECT_EQ(row["in_use"].toArray(), (QJsonArray{QJsonObject{{"offset", 2048}, {"length", 1024}}}));
    EXPECT_TRUE(row["reason"].toString().contains("belong to other files")) << row["reason"].toString().toStdString();
    QByteArray expected = read_at(run.deleted, 0, 6000);
    expected.replace(2048, 1024, QByteArray(1024, '\0'));
    EXPECT_EQ(read_at(out + "/#EL.BIN", 0, 7000), expected);

    const cli_result_s table = cli({"recover", img.volume_path, "--out", dir.filePath("out2")});
    EXPECT_EQ(table.code, 1);
    EXPECT_TRUE(
        table.out.contains("partial  #EL.BIN  (6000 bytes; parts of it belong to other files now and were "
                           "written as zeros: bytes 2048-3071)"))
        << table.out.toStdString();
}

TEST(cli, scan_and_recover_an_ntfs_volume)
{
    QTemporaryDir dir;
    const QByteArray photo = random_bytes(70000, 11);
    const ntfs_image_s img = make_ntfs_image(dir.path(), "ntfs.img", {32, 0, false}, [&](const QString& m) {
        make_folder(m + "/photos");
        write_file(m + "/photos/beach.jpg", photo);
        write_file(m + "/photos/kept.jpg", "live");
        QFile::remove(m + "/photos/beach.jpg");
    });
    const cli_result_s scan = cli({"scan", img.volume_path, "--json"});
    ASSERT_EQ(scan.code, 0) << scan.err.toStdString();
    EXPECT_EQ(scan.json()["engine"].toString(), "ntfs");
    const QString out = dir.filePath("out");
    const cli_result_s rec = cli({"recover", img.volume_path, "--out", out, "*.jpg", "--json"});
    ASSERT_EQ(rec.code, 0) << rec.err.toStdString();
    const QJsonArray written = rec.json()["written"].toArray();
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written[0].toObject()["path"].toString(), "photos/beach.jpg");
    QFile f(out + "/photos/beach.jpg");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), photo);
}

// An exFAT volume is scanned by its own engine: deleted files under their folders and
// names, a file whose first cluster a later file took marked and left out unless asked
// for; a volume whose bitmap cannot be found fails with the reason, and the deep scan still
// reads it.
TEST(cli, scan_and_recover_an_exfat_volume)
{
    if (const QString why = exfat_mount_missing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    QTemporaryDir dir;
    const QByteArray photo = random_bytes(70000, 11), old = random_bytes(3 * 4096, 12), newer = random_bytes(4096, 13);
    const QString folder = QString::fromUtf8("Отпуск 2025");
    const exfat_image_s img = make_exfat_image(dir.path(), "exfat.img", 32, 4096, [&](const QString& m) {
        QDir().mkpath(m + "/" + folder);
        write_file(m + "/" + folder + "/beach.jpg", photo);
        write_file(m + "/" + folder + "/kept.jpg", "live");
        // In a folder of its own, so that newer.bin takes its first cluster but not its entry.
        QDir().mkpath(m + "/docs");
        write_file(m + "/docs/old.bin", old);
        QFile::remove(m + "/docs/old.bin");
        write_file(m + "/newer.bin", newer);
        QFile::remove(m + "/" + folder + "/beach.jpg");
    });
    const cli_result_s volumes = cli({"volumes", "--json", img.path});
    ASSERT_EQ(volumes.json()["volumes"].toArray()[0].toObject()["file_system"].toString(), "exFAT")
        << volumes.out.toStdString();

    const cli_result_s scan = cli({"scan", img.volume_path, "--json"});
    ASSERT_EQ(scan.code, 0) << scan.err.toStdString();
    EXPECT_EQ(scan.json()["engine"].toString(), "exfat");
    std::map<QString, QJsonObject> files;
    for (const QJsonValue& f : scan.json()["folders"].toArray())
        for (const QJsonValue& file : f.toObject()["files"].toArray())
            files[f.toObject()["path"].toString() + "|" + file.toObject()["name"].toString()] = file.toObject();
    ASSERT_EQ(files.size(), 2u) << scan.out.toStdString();
    EXPECT_EQ(files["/" + folder + "|beach.jpg"]["size"].toInt(), photo.size());
    EXPECT_FALSE(files["/" + folder + "|beach.jpg"].contains("overwritten"));
    EXPECT_EQ(files["/docs|old.bin"]["overwritten"], QJsonValue(true));

    const QString out = dir.filePath("out");
    const cli_result_s rec = cli({"recover", img.volume_path, "--out", out, "--json"});
    EXPECT_EQ(rec.code, 1) << rec.err.toStdString();
    const QJsonArray written = rec.json()["written"].toArray();
    ASSERT_EQ(written.size(), 1) << rec.out.toStdString();
    EXPECT_EQ(written[0].toObject()["path"].toString(), folder + "/beach.jpg");
    EXPECT_EQ(read_at(out + "/" + folder + "/beach.jpg", 0, 100000), photo);
    ASSERT_EQ(rec.json()["failed"].toArray().size(), 1);
    EXPECT_EQ(rec.json()["failed"].toArray()[0].toObject()["path"].toString(), "docs/old.bin");
    const cli_result_s all = cli({"recover", img.volume_path, "--out", dir.filePath("all"), "--overwritten", "--json"});
    EXPECT_EQ(all.code, 0) << all.err.toStdString();
    EXPECT_EQ(read_at(dir.filePath("all/docs/old.bin"), 0, 100000), newer + old.mid(4096));

    // The bitmap's entry in the root folder wiped: no bitmap, no scan by name.
    const QByteArray root = read_at(img.path, cluster_offset_of(img, root_cluster_of(img)), 4096);
    const qsizetype bitmap = root.indexOf(char(0x81));
    ASSERT_GE(bitmap, 0);
    write_at(img.path, cluster_offset_of(img, root_cluster_of(img)) + std::uint64_t(bitmap), QByteArray(1, char(0x01)));
    const cli_result_s failed = cli({"scan", img.volume_path});
    EXPECT_EQ(failed.code, 1);
    EXPECT_TRUE(failed.err.contains("the exFAT file system on " + img.volume_path +
                                    " cannot be read: its root folder "
                                    "names no allocation bitmap"))
        << failed.err.toStdString();
    const cli_result_s deep = cli({"scan", img.volume_path, "--deep", "--json"});
    EXPECT_EQ(deep.code, 0) << deep.err.toStdString();
    EXPECT_EQ(deep.json()["engine"].toString(), "deep");
}

TEST(cli, deep_scan_saved_and_loaded)
{
    QTemporaryDir dir;
    // A gzip stream at sector 1000 of an image without a file system.
    const QString blob = dir.filePath("blob");
    write_at(blob, 0, random_bytes(300000, 5));
    run("gzip", {"-k", "-9", blob});
    QFile gz(blob + ".gz");
    ASSERT_TRUE(gz.open(QIODevice::ReadOnly));
    const QByteArray packed = gz.readAll();
    const QString image = dir.filePath("raw.img");
    make_sparse(image, 8 << 20);
    write_at(image, 1000 * 512, packed);
    const QString volume = image + "@p0";

    const QString sav = dir.filePath("results.sav");
    const cli_result_s scan = cli({"scan", volume, "--deep", "--save", sav, "--json"});
    ASSERT_EQ(scan.code, 0) << scan.err.toStdString();
    EXPECT_EQ(scan.json()["engine"].toString(), "deep");
    EXPECT_EQ(QFileInfo(sav).size(), 256 + 32);
    const cli_result_s table = cli({"scan", volume, "--deep"});
    EXPECT_TRUE(table.out.contains("1 file(s) found by their content in")) << table.out.toStdString();

    const QString out = dir.filePath("out");
    const cli_result_s rec = cli({"recover", volume, "--out", out, "--deep", "--load", sav, "--json"});
    ASSERT_EQ(rec.code, 0) << rec.err.toStdString();
    QFile back(out + "/gz/00000000.gz");
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), packed);

    write_at(dir.filePath("short.sav"), 0, QByteArray(300, 'x'));
    const cli_result_s bad = cli({"recover", volume, "--out", out, "--deep", "--load", dir.filePath("short.sav")});
    EXPECT_EQ(bad.code, 1);
    EXPECT_TRUE(bad.err.contains("not a scan-result file")) << bad.err.toStdString();
    EXPECT_EQ(cli({"scan", volume, "--save", sav}).code, 2);
}

// A deep scan's results never land on a source: not on the image or device scanned, nor the
// image behind a loop device scanned, nor any device, nor through a symbolic link, nor over
// a file unless --force is given. Each refusal comes before the scan and leaves all as it was.
TEST(cli, saved_results_never_land_on_a_source)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "attaching a loop device needs root";
    QTemporaryDir dir;
    const QString blob = dir.filePath("blob");
    write_at(blob, 0, random_bytes(100000, 9));
    run("gzip", {"-k", "-9", blob});
    const QString image = dir.filePath("raw.img");
    make_sparse(image, 4 << 20);
    write_at(image, 4096, read_at(blob + ".gz", 0, 1 << 20));
    // A device that no one scans here, and one that is scanned: a write to either would show
    // in the file behind it.
    const QString spare = dir.filePath("spare.img"), behind = dir.filePath("behind.img");
    write_at(spare, 0, random_bytes(1 << 20, 4));
    ASSERT_TRUE(QFile::copy(image, behind));
    const loop_device_s loop(spare), scanned_loop(behind);
    if (loop.path.isEmpty() || scanned_loop.path.isEmpty())
        GTEST_SKIP() << "this machine gives no loop device";
    // A volume mounted where the results would go (ext2, which this kernel mounts).
    const QString ext2 = dir.filePath("ext2.img"), mnt = dir.filePath("mnt");
    make_sparse(ext2, 16 << 20);
    run("mke2fs", {"-q", "-F", ext2});
    const loop_device_s mounted_loop(ext2);
    ASSERT_FALSE(mounted_loop.path.isEmpty());
    ASSERT_TRUE(QDir().mkpath(mnt));
    struct mount_s {
        QString at;
        bool done;
        ~mount_s()
        {
            if (done)
                QProcess::execute(tool("umount"), {at});
        }
    } const mount{mnt, QProcess::execute(tool("mount"), {mounted_loop.path, mnt}) == 0};
    if (!mount.done)
        GTEST_SKIP() << "this machine does not let us mount a file system";
    const QString other_name = dir.filePath("other-name.img");
    ASSERT_EQ(::link(QFile::encodeName(image).constData(), QFile::encodeName(other_name).constData()), 0);
    const QString link = dir.filePath("link.sav"), existing = dir.filePath("existing.sav");
    ASSERT_TRUE(QFile::link(dir.filePath("target.sav"), link));
    write_at(existing, 0, "earlier results");

    const QString volume = image + "@p0";
    struct case_s {
        const char* what;
        QString volume;
        QString save;
        bool force;
        int code;
        QString err;
    } cases[] = {
        {"the image scanned", volume, image, false, 1, "is the image being scanned"},
        {"the image under another name", volume, other_name, true, 1, "is the image being scanned"},
        {"a loop device", volume, loop.path, true, 1, "is a drive or partition device"},
        {"the image behind the loop device scanned", scanned_loop.path, behind, true, 1, "is the image behind"},
        {"a symbolic link", volume, link, true, 1, "is a symbolic link"},
        {"a file on the volume scanned", mounted_loop.path, mnt + "/results.sav", true, 1,
         "lies on the volume being scanned"},
        {"a file that is there", volume, existing, false, 1, "exists; --force replaces it"},
        {"a file that is there, with --force", volume, existing, true, 0, "results saved to"},
    };
    const QByteArray image_md5 = file_md5(image), spare_md5 = file_md5(spare), behind_md5 = file_md5(behind);
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList args{"scan", c.volume, "--deep", "--save", c.save};
        if (c.force)
            args << "--force";
        const cli_result_s r = cli(args, {}, c.volume.startsWith("/dev/"));
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
        EXPECT_EQ(file_md5(image), image_md5);
        EXPECT_EQ(file_md5(spare), spare_md5);
        EXPECT_EQ(file_md5(behind), behind_md5);
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("target.sav")));
    }
    EXPECT_EQ(QFileInfo(existing).size(), 256 + 32);
    EXPECT_EQ(QDir(mnt).entryList({"*.sav", ".vantrel-save-*"}, QDir::Hidden | QDir::Files), QStringList());
    EXPECT_TRUE(QDir(dir.path()).entryList({".vantrel-save-*"}, QDir::Hidden | QDir::Files).isEmpty());
}

// Loaded results are read from the volume given on the command line only when it is the one
// they were made of (under any name of it); another volume is refused, never read instead.
TEST(cli, loaded_results_are_read_only_from_their_own_volume)
{
    QTemporaryDir dir;
    const QString blob = dir.filePath("blob");
    write_at(blob, 0, random_bytes(100000, 6));
    run("gzip", {"-k", "-9", blob});
    const QByteArray packed = read_at(blob + ".gz", 0, 1 << 20);
    // Two images of one size: the stream lies in the first; the second holds other bytes there.
    const QString first = dir.filePath("first.img"), second = dir.filePath("second.img");
    make_sparse(first, 4 << 20);
    write_at(first, 8192, packed);
    make_sparse(second, 4 << 20);
    write_at(second, 0, random_bytes(1 << 20, 7));
    const QString sav = dir.filePath("first.sav");
    ASSERT_EQ(cli({"scan", first + "@p0", "--deep", "--save", sav}).code, 0);

    const QString refused_out = dir.filePath("refused");
    const cli_result_s other = cli({"recover", second + "@p0", "--out", refused_out, "--deep", "--load", sav});
    EXPECT_EQ(other.code, 1);
    EXPECT_TRUE(other.err.contains(QStringLiteral("holds the results of %1@p0, not of %2@p0").arg(first, second)))
        << other.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(refused_out));

    // The same image named relative to the working folder is the same volume.
    const QString out = dir.filePath("out");
    const cli_result_s same = cli({"recover", "first.img@p0", "--out", out, "--deep", "--load", sav}, dir.path());
    ASSERT_EQ(same.code, 0) << same.err.toStdString();
    EXPECT_EQ(read_at(out + "/gz/00000000.gz", 0, 1 << 20), packed);
}

namespace {

// Readies a process that runs vantrel-cli under a tracer: the machine's disks hidden, and
// the leak checker of a sanitizer build (which cannot run under a tracer) off.
void prepare_traced(QProcess& p)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VANTREL_IMAGES_ONLY", "1");
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
}

// The tracer's command line that runs vantrel-cli with every read delayed; a recovery from
// an image file copies through copy_file_range rather than reading.
QStringList slowed_command(const QStringList& args, int delay_us)
{
    return QStringList{tool("strace"),
                       "-f",
                       "-qq",
                       "-o",
                       "/dev/null",
                       "-e",
                       "trace=pread64,copy_file_range",
                       "-e",
                       QStringLiteral("inject=pread64,copy_file_range:delay_exit=%1").arg(delay_us),
                       VANTREL_CLI} +
           args;
}

// Whether strace may run here and delay a traced program's system calls.
bool tracer_can_delay()
{
    return QProcess::execute(tool("strace"), {"-qq", "-o", "/dev/null", "-e", "inject=getpid:delay_exit=1", "true"}) ==
           0;
}

// A gzip stream of `size` random bytes, made by gzip.
QByteArray gzip_stream(const QTemporaryDir& dir, int size, int seed)
{
    const QString blob = dir.filePath(QStringLiteral("blob-%1").arg(seed));
    write_at(blob, 0, random_bytes(size, seed));
    run("gzip", {"-k", "-9", blob});
    return read_at(blob + ".gz", 0, 1 << 20);
}

// An image file `name` in dir of `bytes` zero bytes with `packed` written at each offset.
QString image_with_streams(const QTemporaryDir& dir, const QString& name, int bytes, const QByteArray& packed,
                           const std::vector<std::uint64_t>& offsets)
{
    const QString image = dir.filePath(name);
    write_at(image, 0, QByteArray(bytes, '\0'));
    for (const std::uint64_t at : offsets)
        write_at(image, at, packed);
    return image;
}

// Runs vantrel-cli with every read of a volume slowed down by a tracer, and sends it a
// signal two seconds after its first progress line (starting with `line`) shows that it
// is at work with its handlers in place; `times` signals, a second apart. Each read is
// delayed by delay_us.
cli_result_s slowed_cli(const QStringList& args, const QByteArray& line, int signal, int times = 1,
                        int delay_us = 250000)
{
    cli_result_s r;
    QProcess p;
    prepare_traced(p);
    const QStringList command = slowed_command(args, delay_us);
    p.start(command[0], command.mid(1));
    if (!p.waitForStarted())
        return r;
    QByteArray err;
    while (!err.contains(line) && p.state() == QProcess::Running) {
        p.waitForReadyRead(100);
        err += p.readAllStandardError();
    }
    // The program runs as the tracer's child.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(p.processId()));
    const pid_t pid = children.open(QIODevice::ReadOnly) ? children.readAll().trimmed().split(' ').value(0).toInt() : 0;
    EXPECT_TRUE(err.contains(line)) << err.toStdString();
    EXPECT_GT(pid, 0);
    for (int i = 0; i < times && pid > 0; ++i) {
        QThread::msleep(i == 0 ? 2000 : 1000);
        EXPECT_EQ(::kill(pid, signal), 0);
    }
    if (!p.waitForFinished(120000))
        return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = QString::fromLocal8Bit(err + p.readAllStandardError());
    return r;
}

}  // namespace

// SIGTERM or SIGHUP during a deep scan with --save stops it, keeps what it found and saves
// that; during a recovery they stop it after the file being written, which is kept whole,
// and nothing half-written is left. The tracer slows every read, so the work is still
// running long after the signal is sent.
TEST(cli, a_signal_stops_a_deep_scan_or_a_recovery_and_keeps_what_was_done)
{
    if (!tracer_can_delay())
        GTEST_SKIP() << "this machine does not allow tracing a process with delays";
    QTemporaryDir dir;
    const QByteArray packed = gzip_stream(dir, 200000, 7);
    // A gzip stream every 3 MiB of 48 MiB, all of it data (no holes to skip).
    const int streams = 16;
    std::vector<std::uint64_t> offsets;
    for (int i = 0; i < streams; ++i)
        offsets.push_back(std::uint64_t(i) * (3 << 20) + 4096);
    const QString image = image_with_streams(dir, "slow.img", 48 << 20, packed, offsets);
    const QString volume = image + "@p0";

    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const QString sav = dir.filePath(QStringLiteral("stopped-%1.sav").arg(signal));
        const cli_result_s scan = slowed_cli({"scan", volume, "--deep", "--save", sav, "--json"}, "scanning", signal);
        // Stopped short of the end: a failure for a script, with what was found so far.
        ASSERT_EQ(scan.code, 1) << scan.err.toStdString();
        EXPECT_TRUE(scan.json()["stopped"].toBool());
        const int found = scan.json()["found_count"].toInt();
        EXPECT_GE(found, 1);
        EXPECT_LT(found, streams);
        EXPECT_TRUE(scan.err.contains("results saved to")) << scan.err.toStdString();

        // The saved results load and give back the files found before the signal.
        const QString out = dir.filePath(QStringLiteral("out-%1").arg(signal));
        const cli_result_s rec = cli({"recover", volume, "--out", out, "--deep", "--load", sav, "--json"});
        ASSERT_EQ(rec.code, 0) << rec.err.toStdString();
        EXPECT_EQ(rec.json()["written"].toArray().size(), found);
        EXPECT_EQ(read_at(out + "/gz/00000000.gz", 0, 1 << 20), packed);
    }

    // Without --json the listing says it was cut short; a recovery whose scan was stopped
    // writes what the scan found and fails too.
    const cli_result_s text = slowed_cli({"scan", volume, "--deep"}, "scanning", SIGINT);
    EXPECT_EQ(text.code, 1);
    EXPECT_TRUE(text.out.contains("file(s) found by their content")) << text.out.toStdString();
    EXPECT_TRUE(text.err.contains("the scan was stopped")) << text.err.toStdString();
    const QString early = dir.filePath("out-early");
    const cli_result_s cut = slowed_cli({"recover", volume, "--out", early, "--deep", "--json"}, "scanning", SIGINT);
    EXPECT_EQ(cut.code, 1);
    EXPECT_TRUE(cut.json()["stopped"].toBool()) << cut.out.toStdString();
    EXPECT_GE(cut.json()["written"].toArray().size(), 1);
    EXPECT_EQ(cut.json()["not_written"].toInt(), 0);
    EXPECT_TRUE(cut.err.contains("the scan was stopped")) << cut.err.toStdString();

    // A recovery of all sixteen, stopped.
    const QString all = dir.filePath("all.sav");
    ASSERT_EQ(cli({"scan", volume, "--deep", "--save", all}).code, 0);
    const QString out = dir.filePath("out-all");
    const cli_result_s rec =
        slowed_cli({"recover", volume, "--out", out, "--deep", "--load", all, "--json"}, "recovering", SIGTERM);
    EXPECT_EQ(rec.code, 1);
    EXPECT_TRUE(rec.json()["stopped"].toBool()) << rec.out.toStdString();
    const QJsonArray written = rec.json()["written"].toArray();
    EXPECT_GE(written.size(), 1);
    EXPECT_EQ(rec.json()["not_written"].toInt(), streams - written.size());
    EXPECT_TRUE(rec.err.contains("stopped;")) << rec.err.toStdString();
    const QStringList files = QDir(out + "/gz").entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(files.size(), written.size()) << files.join(' ').toStdString();
    for (const QString& f : files)
        EXPECT_EQ(read_at(out + "/gz/" + f, 0, 1 << 20), packed) << f.toStdString();
}

// A second signal during a recovery ends the program without waiting for the file being
// written, and removes that file's hidden temporary file first.
TEST(cli, a_second_signal_ends_a_recovery_and_leaves_no_hidden_file)
{
    if (!tracer_can_delay())
        GTEST_SKIP() << "this machine does not allow tracing a process with delays";
    QTemporaryDir dir;
    // One file of 4 MiB, read 2 KiB at a time: with each read slowed by 5 ms, writing it
    // takes about ten seconds, the scan before it about three.
    const fat_image_s img = make_fat_image(dir.path(), "fat.img", 16, false, 32768);
    mtools("mcopy", img, {"-m", make_file(dir.path(), "BIG.BIN", 4 << 20, 1), "::/"});
    mtools("mdel", img, {"::/BIG.BIN"});
    const QString out = dir.filePath("out");
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const cli_result_s rec = slowed_cli({"recover", img.volume_path, "--out", out}, "recovering", signal, 2, 5000);
        EXPECT_NE(rec.code, 0);
        EXPECT_TRUE(rec.err.contains("the file being written was removed")) << rec.err.toStdString();
        EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
    }
}

// On a terminal the progress line is rewritten in place, and each file's line comes on a
// line of its own rather than after the progress text. Reads are slowed by a tracer so that
// the progress line is on the screen before the first file is written.
TEST(cli, progress_line_and_file_lines_do_not_run_together_on_a_terminal)
{
    if (!tracer_can_delay())
        GTEST_SKIP() << "this machine does not allow tracing a process with delays";
    // Two gzip streams found by a deep scan; the recovery reads only them, from saved results.
    QTemporaryDir dir;
    const QByteArray packed = gzip_stream(dir, 100000, 3);
    const QString image = image_with_streams(dir, "two.img", 4 << 20, packed, {4096, 2 << 20});
    const QString sav = dir.filePath("two.sav");
    ASSERT_EQ(cli({"scan", image + "@p0", "--deep", "--save", sav}).code, 0);
    const QString out = dir.filePath("out");
    const QStringList command =
        slowed_command({"recover", image + "@p0", "--out", out, "--deep", "--load", sav}, 300000);
    QStringList quoted;
    for (const QString& a : command)
        quoted << "'" + a + "'";
    QProcess p;
    prepare_traced(p);
    p.start(tool("script"), {"-qec", quoted.join(' '), "/dev/null"});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QByteArray screen = p.readAllStandardOutput();
    ASSERT_EQ(p.exitCode(), 0) << screen.toStdString();
    EXPECT_TRUE(screen.contains("\rrecovering: ")) << screen.toStdString();
    // Each file's line begins a line: after a newline, or after the progress line was cleared.
    int lines = 0;
    for (qsizetype at = screen.indexOf("written  "); at >= 0; at = screen.indexOf("written  ", at + 1), ++lines)
        EXPECT_TRUE(screen.mid(at - 1, 1) == "\n" || screen.mid(at - 4, 4) == "\r\x1b[K") << screen.toStdString();
    EXPECT_EQ(lines, 2) << screen.toStdString();
}

// The lines of Orvane.conf that the deep scan skips are told on stderr, once each, with and
// without --verbose; the lines it takes still count.
TEST(cli, skipped_settings_lines_are_always_told)
{
    QTemporaryDir dir;
    const QByteArray packed = gzip_stream(dir, 20000, 5);
    const QString image = image_with_streams(dir, "one.img", 1 << 20, packed, {4096});
    write_at(dir.filePath("Orvane.conf"), 0, "gz on\nnosuchtype on\njpg maybe\n# a comment\npng on 1M extra\n");
    const char* const skipped[] = {"Orvane.conf:2: unknown type, line skipped",
                                   "Orvane.conf:3: expected on or off after the type, line skipped",
                                   "Orvane.conf:5: extra words, line skipped"};
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        QStringList args{"scan", image + "@p0", "--deep", "--json"};
        if (verbose)
            args << "--verbose";
        const cli_result_s r = cli(args, dir.path());
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(r.json()["found_count"].toInt(), 1);
        for (const char* line : skipped)
            EXPECT_EQ(r.err.count(QLatin1String(line)), 1) << line << "\n" << r.err.toStdString();
    }
    // Off through the file: a line that is read is obeyed.
    QFile::remove(dir.filePath("Orvane.conf"));
    write_at(dir.filePath("Orvane.conf"), 0, "gz off\n");
    EXPECT_EQ(cli({"scan", image + "@p0", "--deep", "--json"}, dir.path()).json()["found_count"].toInt(), 0);
}

// A volume whose file system cannot be read is a failed scan with its reason, never a
// volume without deleted files.
TEST(cli, a_scan_that_cannot_start_fails_with_the_reason)
{
    QTemporaryDir dir;
    const QString whole = make_ntfs(dir.path(), "whole.ntfs", 40960);
    // Cut just after the first MFT records: the volume still reads as NTFS (boot sector,
    // $MFT and $Volume are there), but the rest of its metadata is gone.
    const QByteArray boot = read_at(whole, 0, 512);
    const auto le = [&](int at, int n) {
        std::uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = v << 8 | static_cast<std::uint8_t>(boot[at + i]);
        return v;
    };
    const std::uint64_t mft = le(0x30, 8) * le(0x0B, 2) * le(0x0D, 1);
    const std::uint64_t kept = mft + 4096;
    const QString cut = dir.filePath("cut.img");
    write_at(cut, 0, read_at(whole, 0, kept));
    const QString volume = cut + "@p0";
    const cli_result_s volumes = cli({"volumes", "--json", cut});
    ASSERT_EQ(volumes.json()["volumes"].toArray()[0].toObject()["file_system"].toString(), "NTFS")
        << volumes.out.toStdString();

    const cli_result_s text = cli({"scan", volume});
    EXPECT_EQ(text.code, 1);
    EXPECT_FALSE(text.out.contains("deleted file(s)")) << text.out.toStdString();
    EXPECT_TRUE(text.err.contains("could not be made")) << text.err.toStdString();
    EXPECT_TRUE(text.err.contains(QStringLiteral("holds %1 bytes, but its file system says").arg(kept)))
        << text.err.toStdString();
    const cli_result_s json = cli({"scan", volume, "--json"});
    EXPECT_EQ(json.code, 1);
    EXPECT_TRUE(json.json()["error"].toString().contains("truncated image")) << json.out.toStdString();
    const cli_result_s rec = cli({"recover", volume, "--out", dir.filePath("out")});
    EXPECT_EQ(rec.code, 1);
    EXPECT_TRUE(rec.err.contains("could not be made")) << rec.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("out")));
}

TEST(cli, names_from_the_disk_cannot_act_on_the_terminal)
{
    // A deleted file whose name holds an ESC byte, as a damaged or crafted volume may.
    QTemporaryDir dir;
    const QString image = dir.filePath("esc.img");
    run("mkfs.fat", {"-C", image, "8192"});
    write_at(dir.filePath("a.txt"), 0, "hi\n");
    // And long names of wide characters, two columns each on a terminal.
    const QString cjk = QString::fromUtf8("写真の記録.txt");
    qputenv("LC_ALL", "C.UTF-8");
    for (const QString& name : {QStringLiteral("BADXNAME.TXT"), cjk, QStringLiteral("plain_name.txt")})
        run("mcopy", {"-i", image, dir.filePath("a.txt"), "::" + name});
    run("mdel", {"-i", image, "::BADXNAME.TXT", "::" + cjk, "::plain_name.txt"});
    qunsetenv("LC_ALL");
    QFile f(image);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    const qsizetype at = bytes.indexOf(
        "\xe5"
        "ADXNAME");
    ASSERT_GE(at, 0);
    bytes[at + 3] = '\x1b';
    f.seek(0);
    f.write(bytes);
    f.close();

    const cli_result_s text = cli({"scan", image + "@p0", image});
    ASSERT_EQ(text.code, 0) << text.err.toStdString();
    EXPECT_FALSE(text.out.contains('\x1b'));
    EXPECT_TRUE(text.out.contains("#AD\\x1bNAME.TXT")) << text.out.toStdString();
    // The size column lines up whatever the names hold: each name is padded to 30 columns
    // as shown (an escape counts as the four characters printed for it).
    const struct {
        QString shown;
        int columns;
    } rows[] = {{"#AD\\x1bNAME.TXT", 15}, {cjk, 14}, {"plain_name.txt", 14}};
    const QString listing = QString::fromUtf8(text.out);
    for (const auto& r : rows)
        EXPECT_TRUE(listing.contains("  " + r.shown + QString(30 - r.columns + 2 + 11, ' ') + "3  "))
            << r.shown.toStdString() << "\n"
            << text.out.toStdString();
    // JSON keeps the name as it is, escaped by JSON's own rules.
    const cli_result_s json = cli({"scan", image + "@p0", image, "--json"});
    EXPECT_TRUE(json.out.contains("#AD\\u001bNAME.TXT")) << json.out.toStdString();
}

TEST(cli, refuses_to_recover_onto_the_scanned_volume)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a volume needs root";
    QTemporaryDir dir;
    // A file system this kernel mounts (ext2); the refusal comes before any scan.
    const QString image = dir.filePath("ext2.img");
    make_sparse(image, 16 << 20);
    run("mke2fs", {"-q", "-F", image});
    QProcess losetup;
    losetup.start(tool("losetup"), {"--find", "--show", image});
    ASSERT_TRUE(losetup.waitForFinished(20000));
    const QString loop = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
    if (loop.isEmpty())
        GTEST_SKIP() << "this machine gives no loop device";
    const QString mnt = dir.filePath("mnt");
    QDir().mkpath(mnt);
    const bool mounted = QProcess::execute(tool("mount"), {"-o", "ro", loop, mnt}) == 0;
    cli_result_s r;
    if (mounted) {
        r = cli({"recover", loop, "--out", mnt + "/rescued/deeper"}, {}, true);
        QProcess::execute(tool("umount"), {mnt});
    }
    QProcess::execute(tool("losetup"), {"-d", loop});
    if (!mounted)
        GTEST_SKIP() << "this machine does not let us mount a file system";
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("lies on the volume being recovered")) << r.err.toStdString();
}

// The demo image that the README walks through: its lost partitions are found and written
// back beside the one entry the table kept, then each road finds its files and brings them
// back, and a file that lies on several volumes comes back the same from each of them.
TEST(cli, demo_image_gives_files_on_every_road)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString image = dir.filePath("demo.img");
    QProcess make;
    make.setProcessChannelMode(QProcess::MergedChannels);
    make.start("bash", {QStringLiteral(VANTREL_SOURCE_DIR "/tools/make_demo_image.sh"), image});
    ASSERT_TRUE(make.waitForFinished(300000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAll().toStdString();

    // Before the repair the only volume is the data partition, without a file system.
    const QJsonArray before = cli({"volumes", "--json", image}).json()["volumes"].toArray();
    ASSERT_EQ(before.size(), 1);
    EXPECT_EQ(before[0]["file_system"].toString(), "");

    const cli_result_s repair = cli({"repair", image, "--yes", "--json"}, dir.path());
    ASSERT_EQ(repair.code, 0) << repair.err.toStdString();
    EXPECT_EQ(
        repair.json()["partitions"].toArray(),
        (QJsonArray{
            QJsonObject{{"file_system", "FAT32"}, {"type", 12}, {"start_sector", 2048}, {"end_sector", 206847}},
            QJsonObject{{"file_system", "NTFS"}, {"type", 7}, {"start_sector", 264192}, {"end_sector", 673791}}}));

    struct road_s {
        const char* volume;
        const char* engine;
        QStringList files;
    };
    const road_s roads[] = {
        {"@p1",
         "fat",
         {"/#rip2025/#oster.png", "/#rip2025/#ower.jpg", "/#rip2025/#rip.htm", "/Notes/#etter.txt",
          "/Notes/#hopping.txt", "/Photos/#ldtown.jpg", "/Photos/#unset.jpg"}},
        {"@p2",
         "ntfs",
         {"/Old drafts/poster draft.png", "/Old drafts/shopping list.txt", "/Reports/Harbour.jpg",
          "/Reports/minutes.txt"}},
        {"@p3",
         "deep",
         {"/csv/00000006.csv", "/gz/00000005.gz", "/html/00000004.html", "/jpg/00000000.jpg", "/jpg/00000003.jpg",
          "/png/00000001.png", "/txt/00000002.txt"}},
    };
    for (const road_s& road : roads) {
        SCOPED_TRACE(road.volume);
        const QString volume = image + road.volume;
        const QJsonObject scan = cli({"scan", volume, "--json"}).json();
        EXPECT_EQ(scan["engine"].toString(), road.engine);
        QStringList found;
        for (const QJsonValue folder : scan["folders"].toArray()) {
            const QString path = folder["path"].toString();
            for (const QJsonValue file : folder["files"].toArray())
                found << (path == "/" ? QString() : path) + "/" + file["name"].toString();
        }
        found.sort();
        EXPECT_EQ(found, road.files);
        const QJsonObject recovered = cli({"recover", volume, "--out", dir.filePath(road.engine), "--json"}).json();
        EXPECT_EQ(recovered["written"].toArray().size(), road.files.size());
        EXPECT_TRUE(recovered["failed"].toArray().isEmpty());
    }

    const auto bytes = [&](const QString& path) {
        QFile f(dir.filePath(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // The same file through different roads, each group's first one a whole photo.
    const QStringList same[] = {
        {"fat/Photos/#unset.jpg", "deep/jpg/00000000.jpg"},
        {"fat/Photos/#ldtown.jpg", "deep/jpg/00000003.jpg"},
        {"fat/#rip2025/#oster.png", "ntfs/Old drafts/poster draft.png", "deep/png/00000001.png"},
        {"fat/Notes/#hopping.txt", "ntfs/Old drafts/shopping list.txt"},
        {"fat/Notes/#etter.txt", "deep/txt/00000002.txt"},
        {"fat/#rip2025/#rip.htm", "deep/html/00000004.html"},
    };
    for (const QStringList& group : same) {
        const QByteArray first = bytes(group[0]);
        EXPECT_FALSE(first.isEmpty()) << group[0].toStdString();
        for (const QString& other : group.mid(1))
            EXPECT_EQ(bytes(other), first) << other.toStdString() << " differs from " << group[0].toStdString();
    }
    for (const char* photo : {"fat/#rip2025/#ower.jpg", "ntfs/Reports/Harbour.jpg", "deep/jpg/00000000.jpg"}) {
        const QByteArray jpeg = bytes(photo);
        EXPECT_TRUE(jpeg.startsWith("\xFF\xD8") && jpeg.endsWith("\xFF\xD9")) << photo;
    }
    QProcess gunzip;
    gunzip.start("gzip", {"-dc", dir.filePath("deep/gz/00000005.gz")});
    ASSERT_TRUE(gunzip.waitForFinished(20000));
    EXPECT_EQ(gunzip.readAllStandardOutput(), bytes("ntfs/Reports/minutes.txt"));
}
