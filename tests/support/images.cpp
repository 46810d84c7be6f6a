/*
 * Builds disk images and byte-level fixtures for tests: sparse files formatted by external tools,
 * partition tables via sfdisk, loop devices, and hand-made boot sectors, plus helpers that read,
 * write, splice and compare image bytes. Each step that must succeed goes through require, which
 * throws std::runtime_error with a reason, so a test whose image cannot be built fails rather than
 * running on a wrong one. Tools are looked up by tool(), which throws when one is missing.
 * run_tool, sfdisk_list and loop_device_s instead report failure through their results.
 */
#include "tests/support/images.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>

#include "disk/le.h"

// Lets googletest show a partition_item_s in failure messages; the note is printed only when it is
// not empty.
void PrintTo(const partition_item_s& p, std::ostream* os)
{
    *os << p.file_system.toStdString() << " type " << p.type << " sectors " << p.start_sector << "-" << p.end_sector;
    if (!p.note.isEmpty())
        *os << " (" << p.note.toStdString() << ")";
}

namespace test_images {

namespace {
void require(bool ok, const QString& what)
{
    if (!ok)
        throw std::runtime_error(what.toStdString());
}
}  // namespace

// Truncate drops old contents, and resize grows the file without writing data, so it stays sparse
// where the file system keeps holes.
void make_sparse(const QString& path, std::uint64_t bytes)
{
    QFile f(path);
    require(f.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot create " + path);
    require(f.resize(static_cast<qint64>(bytes)), "cannot size " + path);
}

// ReadWrite without Truncate keeps the rest of the file; writing past the end grows it.
void write_at(const QString& path, std::uint64_t offset, const QByteArray& bytes)
{
    QFile f(path);
    require(f.open(QIODevice::ReadWrite), "cannot open " + path);
    require(f.seek(static_cast<qint64>(offset)) && f.write(bytes) == bytes.size(), "cannot write " + path);
}

// Near the end of the file fewer than n bytes come back, without an error.
QByteArray read_at(const QString& path, std::uint64_t offset, std::size_t n)
{
    QFile f(path);
    require(f.open(QIODevice::ReadOnly) && f.seek(static_cast<qint64>(offset)), "cannot read " + path);
    return f.read(static_cast<qint64>(n));
}

// Copies part into image at byte sector * 512 in 1 MiB blocks, skipping blocks that are all zero
// so the image keeps its holes. Those bytes must already be zero in the image. Example: a 3 MiB
// part whose middle MiB is zero writes only at sector * 512 and sector * 512 + 2 MiB.
void splice(const QString& image, std::uint64_t sector, const QString& part)
{
    QFile in(part), out(image);
    require(in.open(QIODevice::ReadOnly), "cannot open " + part);
    require(out.open(QIODevice::ReadWrite), "cannot open " + image);
    const QByteArray zeros(1 << 20, '\0');
    for (qint64 pos = 0;; pos += 1 << 20) {
        const QByteArray block = in.read(1 << 20);
        if (block.isEmpty())
            break;
        // The last block may be short, so it is compared with just as many zeros.
        if (block == zeros.left(block.size()))
            continue;
        require(out.seek(static_cast<qint64>(sector * 512) + pos) && out.write(block) == block.size(),
                "cannot write " + image);
    }
}

QString tool(const QString& name)
{
    // System folders come first because sbin folders are often missing from a normal user's PATH.
    QString path = QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name);
    require(!path.isEmpty(), name + " is not installed (tools/setup.sh installs it)");
    return path;
}

void run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(tool(program), args);
    // Throws on a two-minute timeout, a crash or a nonzero exit, quoting the tool's stderr.
    require(p.waitForFinished(120000), program + " did not finish");
    require(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
            program + " failed: " + QString::fromLocal8Bit(p.readAllStandardError()));
}

tool_result_s run_tool(const QString& name, const QStringList& args)
{
    QProcess p;
    p.start(tool(name), args);
    p.waitForFinished(120000);
    // Never throws for the tool's own failure: a crash gives -1, and output is stdout followed by
    // stderr.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError())};
}

std::vector<listed_partition_s> sfdisk_list(const QString& image, QString* disk_id)
{
    const tool_result_s r = run_tool("sfdisk", {"-J", image});
    // Output that is not valid JSON yields an empty table, so the list comes back empty and
    // disk_id empty.
    const QJsonObject table = QJsonDocument::fromJson(r.out.toUtf8()).object()["partitiontable"].toObject();
    if (disk_id)
        *disk_id = table["id"].toString();
    std::vector<listed_partition_s> out;
    for (const QJsonValue v : table["partitions"].toArray()) {
        const QJsonObject p = v.toObject();
        out.push_back({std::uint64_t(p["start"].toInteger()), std::uint64_t(p["size"].toInteger()),
                       p["type"].toString(), p["uuid"].toString()});
    }
    return out;
}

// Compares two files of equal size chunk by chunk after zeroing, in both, the bytes inside any
// span. Example: a span of sector 2, count 1, with 512-byte sectors ignores bytes 1024 to 1535.
bool equal_outside(const QString& a, const QString& b, const QList<sector_span_s>& spans, std::uint64_t sector_bytes)
{
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    const qint64 chunk = 1 << 20;
    for (qint64 off = 0; off < fa.size(); off += chunk) {
        QByteArray x = fa.read(chunk), y = fb.read(chunk);
        for (const sector_span_s& s : spans) {
            // The span is clipped to this chunk; when they do not overlap, from is not below to
            // and nothing is zeroed.
            const qint64 from = std::max<qint64>(qint64(s.first_sector * sector_bytes), off);
            const qint64 to =
                std::min<qint64>(qint64((s.first_sector + s.sector_count) * sector_bytes), off + x.size());
            for (qint64 i = from; i < to; ++i)
                x[i - off] = y[i - off] = 0;
        }
        if (x != y)
            return false;
    }
    return true;
}

QString make_volume(const QString& dir, const QString& name, std::uint64_t sectors, const QString& program,
                    const QStringList& args)
{
    const QString path = dir + "/" + name;
    // Removing first makes the size and contents fresh even if a larger file was there; the path
    // is the tool's last argument.
    QFile::remove(path);
    make_sparse(path, sectors * 512);
    run(program, args + QStringList{path});
    return path;
}

QString make_ext(const QString& dir, const QString& name, std::uint64_t sectors, const QStringList& args)
{
    return make_volume(dir, name, sectors, "mkfs.ext4", QStringList{"-q", "-F"} + args);
}

QString make_luks(const QString& dir, const QString& name, std::uint64_t sectors)
{
    const QString key = dir + "/key";
    QFile k(key);
    require(k.open(QIODevice::WriteOnly) && k.write("a test key, not a secret") > 0, "cannot write " + key);
    k.close();
    // PBKDF2 at 1000 iterations keeps luksFormat fast.
    return make_volume(dir, name, sectors, "cryptsetup",
                       {"luksFormat", "-q", "--type", "luks2", "--pbkdf", "pbkdf2", "--pbkdf-force-iterations", "1000",
                        "--key-file", key});
}

QString sfdisk_output(const QStringList& args, const QByteArray& input)
{
    QProcess p;
    p.start(tool("sfdisk"), args);
    // The input is sfdisk's script on stdin; closing the channel ends it so sfdisk goes on.
    p.write(input);
    p.closeWriteChannel();
    require(p.waitForFinished(60000), "sfdisk did not finish");
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    require(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
            "sfdisk " + args.join(' ') + " failed: " + QString::fromLocal8Bit(p.readAllStandardError()) + out);
    return out;
}

// path stays empty when losetup fails or takes more than 20 seconds; the destructor then detaches
// nothing.
loop_device_s::loop_device_s(const QString& image, const QStringList& options)
{
    QProcess p;
    p.start(tool("losetup"), options + QStringList{"--find", "--show", image});
    if (p.waitForFinished(20000) && p.exitCode() == 0)
        path = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

loop_device_s::~loop_device_s()
{
    if (!path.isEmpty())
        QProcess::execute(tool("losetup"), {"-d", path});
}

QString make_fat32(const QString& dir, const QString& name, std::uint64_t sectors, const QByteArray& oem)
{
    const QString path = dir + "/" + name;
    QFile::remove(path);
    make_sparse(path, sectors * 512);
    run("mkfs.fat", {"-F", "32", "-S", "512", "-s", "1", "-n", "LOST", path});
    if (!oem.isEmpty()) {
        // The OEM name is padded with spaces or cut to exactly 8 bytes at offset 3, in the boot
        // sector and its backup.
        QByteArray padded = oem.leftJustified(8, ' ', true);
        write_at(path, 3, padded);
        write_at(path, 6 * 512 + 3, padded);  // the backup boot sector
    }
    return path;
}

QString make_exfat(const QString& dir, const QString& name, std::uint64_t sectors)
{
    const QString path = dir + "/" + name;
    QFile::remove(path);
    make_sparse(path, sectors * 512);
    run("mkfs.exfat", {"-L", "LOST", path});
    return path;
}

QString make_ntfs(const QString& dir, const QString& name, std::uint64_t sectors)
{
    const QString path = dir + "/" + name;
    QFile::remove(path);
    make_sparse(path, sectors * 512);
    run("mkntfs", {"-F", "-Q", "-q", "-s", "512", "-p", "0", "-H", "255", "-S", "63", "-L", "LOST", path});
    return path;
}

QByteArray file_md5(const QString& path)
{
    QFile f(path);
    require(f.open(QIODevice::ReadOnly), "cannot open " + path);
    QCryptographicHash h(QCryptographicHash::Md5);
    require(h.addData(&f), "cannot read " + path);
    return h.result().toHex();
}

QByteArray boot_sector(const QByteArray& oem)
{
    // A jump instruction, the OEM name at bytes 3 to 10 and the 55 AA signature at 510; every
    // other byte is zero.
    QByteArray s(512, '\0');
    s[0] = char(0xEB);
    s[1] = char(0x52);
    s[2] = char(0x90);
    s.replace(3, 8, oem.leftJustified(8, ' ', true));
    s[510] = char(0x55);
    s[511] = char(0xAA);
    return s;
}

QByteArray ntfs_boot_sector(std::uint64_t total_sectors)
{
    QByteArray s = boot_sector("NTFS    ");
    // The total sector count is written little-endian at offset 40.
    put_le64(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(s.data()), 512), 40, total_sectors);
    return s;
}

QByteArray fat32_boot_sector(std::uint32_t total_sectors, const QByteArray& oem)
{
    QByteArray s = boot_sector(oem);
    const std::span<std::uint8_t> b(reinterpret_cast<std::uint8_t*>(s.data()), 512);
    b[11] = 0x00;  // 512 bytes per sector
    b[12] = 0x02;
    b[13] = 8;   // sectors per cluster
    b[14] = 32;  // reserved sectors
    b[16] = 2;   // FATs
    put_le32(b, 32, total_sectors);
    put_le32(b, 36, 100);  // sectors per FAT
    b[50] = 6;             // the backup boot sector at sector 6, as formatters place it
    // The file system type label at offset 82.
    s.replace(82, 8, "FAT32   ");
    return s;
}

}  // namespace test_images
