/*
 * Builds NTFS test images by formatting a sparse file with mkntfs, mounting it with a foreground
 * ntfs-3g process, and letting a caller's callback fill the mount. It then unmounts and waits for
 * that process to exit before the image is touched again. For a partition layout the file system
 * is made in a side file and spliced behind a hand-built master boot record. The helpers used
 * inside the callback write files and NTFS metadata through ntfs-3g's extended attributes and
 * return inode numbers as MFT record numbers. Two readers parse the boot sector to find MFT
 * records. Failed checks throw std::runtime_error with a reason.
 */
#include "tests/support/ntfs_images.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "disk/le.h"
#include "tests/support/images.h"

namespace test_images {

namespace {

// Turns a failed check into an exception, so a test that cannot build its image stops with the
// reason instead of going on with a half-made file.
void require(bool ok, const QString& what)
{
    if (!ok)
        throw std::runtime_error(what.toStdString());
}

// Converts a path to the local 8-bit file-name encoding that stat, setxattr and getxattr expect.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Whether a file system is mounted at dir, from this process's mount table.
bool is_mounted(const QString& dir)
{
    // The canonical path is compared because mountinfo lists mount points resolved; a folder that
    // does not exist gives an empty path, which matches no line.
    const QString target = QFileInfo(dir).canonicalFilePath();
    QFile f("/proc/self/mountinfo");
    require(f.open(QIODevice::ReadOnly), "cannot read /proc/self/mountinfo");
    // Field 4, counting from 0, of a mountinfo line is the mount point; the size check skips short
    // lines such as the empty one after the final newline.
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4 && QString::fromUtf8(fields[4]) == target)
            return true;
    }
    return false;
}

// ntfs-3g kept in the foreground (no_detach), so that the end of its process tells that
// it has written everything back to the image after the unmount.
class ntfs3g_mount {
public:
    ntfs3g_mount(const QString& image, const QString& dir, bool compression) : dir_(dir)
    {
        require(QDir().mkpath(dir), "cannot make " + dir);
        QString options = "no_detach";
        if (compression)
            options += ",compression";
        process_.setProcessChannelMode(QProcess::MergedChannels);
        // no_detach keeps ntfs-3g as this child process for the whole mount, so its exit later
        // shows that the image holds every write.
        process_.start(tool("ntfs-3g"), {"-o", options, image, dir});
        require(process_.waitForStarted(30000), "ntfs-3g did not start");
        // Polls up to 600 times at 50 ms, about 30 seconds, for the mount to appear, and stops
        // early if ntfs-3g has already exited, which means it failed.
        for (int i = 0; i < 600 && !is_mounted(dir); ++i) {
            if (process_.state() == QProcess::NotRunning)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // On failure the process is killed before throwing, and its merged output goes into the
        // message; mounted_ stays false, so the destructor does nothing.
        if (!is_mounted(dir)) {
            process_.kill();
            process_.waitForFinished(10000);
            throw std::runtime_error(
                ("ntfs-3g could not mount " + image + ": " + QString::fromLocal8Bit(process_.readAll())).toStdString());
        }
        mounted_ = true;
    }

    // Only on the way out of a failed step: unmounts without throwing.
    ~ntfs3g_mount()
    {
        if (!mounted_)
            return;
        // A lazy unmount detaches the folder even while files are open, which lets ntfs-3g end;
        // the result is ignored because a destructor must not throw.
        QProcess::execute("umount", {"-l", dir_});
        if (!process_.waitForFinished(30000)) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    // Must be called on the normal path before destruction; mounted_ is cleared first so that a
    // later failed check does not make the destructor unmount again.
    void unmount()
    {
        run("umount", {dir_});
        mounted_ = false;
        // The long wait covers ntfs-3g writing its data back after umount returns; only a normal
        // exit with code 0 passes.
        require(process_.waitForFinished(120000), "ntfs-3g did not end after the unmount");
        require(process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0,
                "ntfs-3g failed: " + QString::fromLocal8Bit(process_.readAll()));
        require(!is_mounted(dir_), dir_ + " is still mounted");
    }

private:
    QString dir_;
    QProcess process_;
    bool mounted_ = false;
};

void set_le16(QByteArray& b, int off, std::uint16_t v)
{
    b[off] = char(v);
    b[off + 1] = char(v >> 8);
}

void set_le32(QByteArray& b, int off, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + i] = char(v >> (8 * i));
}

// Entry k, from 1 to ntfs_partition, starts at sector 2048 * k; all but the last are 2048 sectors
// long, and the last is ntfs_sectors long. Example: ntfs_partition 2 with 65536 sectors gives
// entry 1 at 2048 for 2048 sectors and entry 2 at 4096 for 65536, matching start_sector in
// make_ntfs_image.
QByteArray mbr(int ntfs_partition, std::uint32_t ntfs_sectors)
{
    QByteArray s(512, '\0');
    for (int k = 1; k <= ntfs_partition; ++k) {
        const int entry = 446 + 16 * (k - 1);
        s[entry + 4] = char(0x07);  // the type says NTFS for all; only the last holds one
        set_le32(s, entry + 8, 2048u * std::uint32_t(k));
        set_le32(s, entry + 12, k == ntfs_partition ? ntfs_sectors : 2048u);
    }
    // 0xAA55 stored little-endian puts 55 AA at bytes 510 and 511.
    set_le16(s, 510, 0xAA55);
    return s;
}

void set_xattr(const QString& path, const char* name, const QByteArray& value)
{
    require(::setxattr(native(path).constData(), name, value.constData(), std::size_t(value.size()), 0) == 0,
            QString("cannot set %1 on %2: %3").arg(name, path, QString::fromLocal8Bit(std::strerror(errno))));
}

// Example: Unix time 0 gives 11644473600 * 10000000 = 116444736000000000.
std::uint64_t nt_time(std::int64_t unix_seconds)
{
    // NTFS counts 100 ns steps from 1601-01-01, 11644473600 seconds before 1970.
    return static_cast<std::uint64_t>(unix_seconds + 11644473600LL) * 10000000ULL;
}

QByteArray boot_sector_of(const ntfs_image_s& image)
{
    const QByteArray b = read_at(image.path, image.offset, 512);
    // Bytes 3 to 6 must read NTFS before any field is trusted; a file too short for 512 bytes
    // fails here too.
    require(b.size() == 512 && b.mid(3, 4) == "NTFS", image.path + " has no NTFS boot sector");
    return b;
}

}  // namespace

ntfs_image_s make_ntfs_image(const QString& dir, const QString& name, const ntfs_layout_s& layout,
                             const std::function<void(const QString& mount)>& populate)
{
    // Partition 0 means the file system fills the whole image, and 1 to 4 are the MBR's four
    // entries.
    require(layout.partition >= 0 && layout.partition <= 4, "partition must be 0 to 4");
    ntfs_image_s image;
    image.path = dir + "/" + name;
    QFile::remove(image.path);
    // Partition k begins after k areas of 1 MiB: the MBR's area and partitions 1 to k-1. Example:
    // partition 3 starts at sector 6144, byte offset 3145728.
    const std::uint64_t start_sector = 2048ull * std::uint64_t(layout.partition);
    const std::uint64_t sectors = 2048ull * std::uint64_t(layout.mib);
    image.offset = start_sector * 512;
    image.volume_path = image.path + "@p" + QString::number(layout.partition);

    // A partition's file system is built in a file of its own, since ntfs-3g mounts no
    // offset into an image, and spliced in afterwards.
    const QString fs_path = layout.partition == 0 ? image.path : image.path + ".fs";
    QFile::remove(fs_path);
    make_sparse(fs_path, sectors * 512);
    // -p gives mkntfs the start sector the file system will have after splicing, and -H 255 -S 63
    // the geometry that cylinder_bytes also assumes; -F lets it format a plain file.
    run("mkntfs", {"-F", "-Q", "-q", "-s", "512", "-p", QString::number(start_sector), "-H", "255", "-S", "63", "-L",
                   "LOST", fs_path});
    {
        // The block ends the mount object's life before the folder is removed; if populate throws,
        // the destructor unmounts lazily.
        ntfs3g_mount mount(fs_path, image.path + ".mnt", layout.compression);
        if (populate)
            populate(image.path + ".mnt");
        // Must finish before the file is spliced or read, since ntfs-3g may hold unwritten data
        // until it exits.
        mount.unmount();
    }
    QDir().rmdir(image.path + ".mnt");
    if (layout.partition != 0) {
        // The image ends exactly where the file system does, and stays mostly holes until the
        // splice.
        make_sparse(image.path, (start_sector + sectors) * 512);
        write_at(image.path, 0, mbr(layout.partition, std::uint32_t(sectors)));
        splice(image.path, start_sector, fs_path);
        QFile::remove(fs_path);
    }
    return image;
}

void change_ntfs_image(const ntfs_image_s& image, const std::function<void(const QString& mount)>& change)
{
    // Only offset 0 can be mounted again, since a partition's file system lies at an offset in the
    // image and its side file is gone.
    require(image.offset == 0, "only a whole-image file system can be mounted again");
    {
        ntfs3g_mount mount(image.path, image.path + ".mnt", false);
        change(image.path + ".mnt");
        mount.unmount();
    }
    QDir().rmdir(image.path + ".mnt");
}

// A seeded generator makes the bytes repeat for each seed; each byte keeps the low 8 bits of one
// 32-bit draw.
QByteArray random_bytes(std::size_t size, int seed)
{
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    QRandomGenerator gen(static_cast<quint32>(seed));
    for (auto& b : bytes)
        b = char(gen.generate());
    return bytes;
}

QByteArray text_bytes(std::size_t size, int seed)
{
    QByteArray bytes;
    // Appends numbered lines until size is reached, then cuts at size, so the result is exactly
    // size bytes; size 0 gives an empty array.
    for (int line = 0; std::size_t(bytes.size()) < size; ++line)
        bytes += QByteArray("line ") + QByteArray::number(line) + " of text " + QByteArray::number(seed) +
                 ": the lost file comes back whole, byte for byte.\n";
    bytes.truncate(static_cast<qsizetype>(size));
    return bytes;
}

std::uint64_t write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    require(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size(),
            "cannot write " + path);
    f.close();
    return record_of(path);
}

std::uint64_t write_sparse(const QString& path, std::uint64_t size,
                           const std::vector<std::pair<std::uint64_t, QByteArray>>& pieces, QByteArray* content)
{
    QFile f(path);
    // resize sets the length without writing data, and only the pieces are written, so the gaps
    // are never written.
    require(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.resize(qint64(size)), "cannot write " + path);
    // content mirrors the file: zeros for its whole size, then each piece at its offset, with a
    // later piece overwriting an earlier one where they overlap; content must not be null.
    content->fill('\0', qsizetype(size));
    for (const auto& [offset, bytes] : pieces) {
        require(f.seek(qint64(offset)) && f.write(bytes) == bytes.size(), "cannot write " + path);
        content->replace(qsizetype(offset), bytes.size(), bytes);
    }
    f.close();
    return record_of(path);
}

std::uint64_t record_of(const QString& path)
{
    struct stat st {};
    require(::stat(native(path).constData(), &st) == 0, "cannot stat " + path);
    // The record number is the inode number that stat reports for the path.
    return static_cast<std::uint64_t>(st.st_ino);
}

std::uint64_t make_folder(const QString& path)
{
    // mkdir fails if the folder exists or its parent does not, and that throws here.
    require(QDir().mkdir(path), "cannot make the folder " + path);
    return record_of(path);
}

std::uint64_t write_interleaved(const QString& path, const QByteArray& bytes, const QString& other_path,
                                std::size_t block, std::size_t other_block)
{
    QFile f(path), other(other_path);
    // Unbuffered files pass each write to ntfs-3g at once, so the two files' allocations alternate
    // instead of merging in a buffer.
    require(f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered), "cannot write " + path);
    require(other.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered),
            "cannot write " + other_path);
    const QByteArray filler = random_bytes(other_block, 99);
    // For each block of bytes, one filler block of other_block bytes goes to the other file.
    // Example: 10000 bytes in 4096-byte blocks make writes of 4096, 4096 and 1808, with three
    // filler blocks between them; empty bytes leave both files empty.
    for (qsizetype at = 0; at < bytes.size(); at += qsizetype(block)) {
        const QByteArray part = bytes.mid(at, qsizetype(block));
        require(f.write(part) == part.size(), "cannot write " + path);
        require(other.write(filler) == filler.size(), "cannot write " + other_path);
    }
    f.close();
    other.close();
    return record_of(path);
}

void set_ntfs_times(const QString& path, std::int64_t created, std::int64_t modified)
{
    // Creation, modification, and two more times that we set to the modification time.
    QByteArray value(32, '\0');
    auto* p = reinterpret_cast<std::uint8_t*>(value.data());
    // Four little-endian 64-bit times fill the 32 bytes at offsets 0, 8, 16 and 24.
    put_le64({p, 32}, 0, nt_time(created));
    put_le64({p, 32}, 8, nt_time(modified));
    put_le64({p, 32}, 16, nt_time(modified));
    put_le64({p, 32}, 24, nt_time(modified));
    set_xattr(path, "system.ntfs_times", value);
}

void set_dos_name(const QString& path, const QByteArray& dos_name)
{
    set_xattr(path, "system.ntfs_dos_name", dos_name);
}

void add_named_stream(const QString& path, const QString& name, const QByteArray& bytes)
{
    // The stream name becomes the attribute name after user., encoded as UTF-8.
    set_xattr(path, ("user." + name).toUtf8().constData(), bytes);
}

void set_compressed(const QString& folder)
{
    // The file attributes, big-endian; 0x800 is FILE_ATTRIBUTE_COMPRESSED.
    char value[4] = {};
    // The attributes are read first so that the other attribute bits are kept.
    require(::getxattr(native(folder).constData(), "system.ntfs_attrib_be", value, 4) == 4,
            "cannot read the attributes of " + folder);
    // In big-endian order the third byte holds bits 8 to 15, so 0x08 there is 0x800.
    value[2] = char(value[2] | 0x08);
    set_xattr(folder, "system.ntfs_attrib_be", QByteArray(value, 4));
}

std::uint32_t mft_record_bytes(const ntfs_image_s& image)
{
    const QByteArray b = boot_sector_of(image);
    const auto* p = reinterpret_cast<const std::uint8_t*>(b.constData());
    const std::span<const std::uint8_t> s(p, 512);
    // The cluster size is the bytes per sector (offset 11) times the sectors per cluster (byte
    // 13).
    const std::uint32_t cluster = std::uint32_t(le16(s, 11)) * s[13];
    // Byte 64 is a signed count of clusters per record; for example 0xF6 is -10, which gives 1 <<
    // 10 = 1024 bytes.
    const auto per_record = static_cast<std::int8_t>(s[64]);
    // A negative count gives the record size as a power of two in bytes.
    return per_record < 0 ? 1u << -per_record : cluster * std::uint32_t(per_record);
}

std::uint64_t mft_record_offset(const ntfs_image_s& image, std::uint64_t n)
{
    const QByteArray b = boot_sector_of(image);
    const std::span<const std::uint8_t> s(reinterpret_cast<const std::uint8_t*>(b.constData()), 512);
    const std::uint64_t cluster = std::uint64_t(le16(s, 11)) * s[13];
    // Offset 48 holds the $MFT's first cluster. Example: 512-byte sectors, 8 per cluster, $MFT at
    // cluster 4 and 1024-byte records put record 5 at image.offset + 16384 + 5120.
    const std::uint64_t offset = image.offset + le64(s, 48) * cluster + n * mft_record_bytes(image);
    const QByteArray head = read_at(image.path, offset, 48);
    const std::span<const std::uint8_t> h(reinterpret_cast<const std::uint8_t*>(head.constData()),
                                          std::size_t(head.size()));
    // The record must start with FILE and carry n at byte 44, its own number; otherwise the offset
    // computed from the first extent is wrong and the call throws.
    require(head.size() == 48 && head.startsWith("FILE") && le32(h, 44) == n,
            QString("MFT record %1 is not where the boot sector says").arg(n));
    return offset;
}

}  // namespace test_images
