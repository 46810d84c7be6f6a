/*
 * Builds and edits exFAT test images. make_exfat_image formats a sparse file with mkfs.exfat, then
 * mounts it through a loop device with exfat-fuse so that a callback can fill it. The other
 * helpers read the layout from the boot sector and patch raw bytes of root-folder entry sets, FAT
 * entries and the allocation bitmap in the image file itself. Every helper reads the layout again,
 * so they can be called in any order once the image exists. Failures throw std::runtime_error.
 */
#include "tests/support/exfat_images.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "tests/support/images.h"

namespace test_images {

namespace {

void require(bool ok, const QString& what)
{
    if (!ok)
        throw std::runtime_error(what.toStdString());
}

// Little-endian: the bytes 01 02 03 04 give 0x04030201.
std::uint32_t get32(const QByteArray& b, qsizetype at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

// Writes the low byte first, one byte at a time; bits above the requested width are dropped.
void put(QByteArray& b, qsizetype at, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + i] = char(v >> (8 * i));
}

// The loop device is attached for the mount's life; exfat-fuse mounts only block devices
// when run as root. A fuseblk unmount returns when the driver has written everything.
class exfat_mount {
public:
    exfat_mount(const QString& image, const QString& dir) : dir_(dir), loop_(image)
    {
        require(!loop_.path.isEmpty(), "no loop device for " + image);
        require(QDir().mkpath(dir), "cannot make " + dir);
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(tool("mount.exfat-fuse"), {loop_.path, dir});
        require(p.waitForFinished(60000) && p.exitCode() == 0,
                "exfat-fuse could not mount " + image + ": " + QString::fromLocal8Bit(p.readAll()));
        mounted_ = true;
    }
    // When unmount() was never reached, for example because the callback threw, a lazy unmount
    // detaches the mount.
    ~exfat_mount()
    {
        if (mounted_)
            QProcess::execute("umount", {"-l", dir_});
    }
    void unmount()
    {
        run("umount", {dir_});
        mounted_ = false;
        QDir().rmdir(dir_);
    }

private:
    QString dir_;
    loop_device_s loop_;
    bool mounted_ = false;
};

struct layout_s {
    std::uint64_t fat = 0, heap = 0, cluster = 0, root = 0;
};

// Bytes 108 and 109 hold log2 of the bytes per sector and of the sectors per cluster. For example,
// 9 and 3 give 512-byte sectors and 4096-byte clusters. Bytes 80 and 88 give the FAT and the heap
// in sectors, and byte 96 gives the root cluster.
layout_s layout_of(const QString& path)
{
    const QByteArray b = read_at(path, 0, 512);
    require(b.size() == 512 && b.mid(3, 8) == "EXFAT   ", path + " holds no exFAT boot sector");
    const unsigned sector = 1u << static_cast<std::uint8_t>(b[108]);
    layout_s l;
    l.fat = std::uint64_t{get32(b, 80)} * sector;
    l.heap = std::uint64_t{get32(b, 88)} * sector;
    l.cluster = std::uint64_t{sector} << static_cast<std::uint8_t>(b[109]);
    l.root = get32(b, 96);
    return l;
}

// Numbering starts at 2, the first cluster of the heap. With 4096-byte clusters, cluster 5 lies at
// heap + 12288.
std::uint64_t cluster_at(const layout_s& l, std::uint64_t c)
{
    return l.heap + (c - 2) * l.cluster;
}

// Rotates the sum right by one bit and adds each byte, skipping bytes 2 and 3, which hold the
// checksum itself.
std::uint16_t checksum(const QByteArray& set)
{
    std::uint16_t sum = 0;
    for (qsizetype i = 0; i < set.size(); ++i)
        if (i != 2 && i != 3)
            sum = std::uint16_t(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + static_cast<std::uint8_t>(set[i]));
    return sum;
}

// The entry set of a file of the root folder (live or deleted), whose first cluster must
// hold it.
struct found_set_s {
    std::uint64_t offset = 0;  // of the file entry in the image
    QByteArray set;
};

found_set_s find_in_root(const QString& path, const layout_s& l, const QString& name)
{
    const std::uint64_t at = cluster_at(l, l.root);
    const QByteArray root = read_at(path, at, l.cluster);
    // Steps one 32-byte entry at a time, while a file entry and its stream entry still fit.
    for (qsizetype i = 0; i + 64 <= root.size(); i += 32) {
        // Type 0 ends the folder.
        if (static_cast<std::uint8_t>(root[i]) == 0)
            break;
        // Masking the in-use bit 0x80 matches both a live file entry (0x85) and a deleted one
        // (0x05).
        if ((static_cast<std::uint8_t>(root[i]) & 0x7F) != 0x05)
            continue;
        // Byte 1 is the number of secondary entries, so the set spans that many plus one.
        const int count = static_cast<std::uint8_t>(root[i + 1]) + 1;
        const QByteArray set = root.mid(i, 32 * count);
        const int length = static_cast<std::uint8_t>(set[32 + 3]);
        QString here;
        for (int k = 0; k < length; ++k) {
            // Name entries start at byte 64, each holding 15 UTF-16 units from its byte 2. For
            // example, k = 16 falls at 64 + 32 + 2 + 2 = 100.
            const qsizetype c = 64 + 32 * (k / 15) + 2 + 2 * (k % 15);
            here += QChar(char16_t(static_cast<std::uint8_t>(set[c]) | (static_cast<std::uint8_t>(set[c + 1]) << 8)));
        }
        if (here == name)
            return {at + std::uint64_t(i), set};
    }
    throw std::runtime_error(("no file " + name + " in the root folder of " + path).toStdString());
}

}  // namespace

// Returns an empty string when an exFAT mount is possible, and otherwise the reason it is not.
QString exfat_mount_missing()
{
    const int fd = ::open("/dev/fuse", O_RDWR);
    if (fd < 0)
        return "/dev/fuse cannot be opened, so exfat-fuse cannot mount";
    ::close(fd);
    QProcess p;
    p.start("losetup", {"--find"});
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return "no free loop device for exfat-fuse to mount";
    return {};
}

exfat_image_s make_exfat_image(const QString& dir, const QString& name, std::uint64_t mib, int cluster_bytes,
                               const std::function<void(const QString& mount)>& populate, int align_bytes)
{
    exfat_image_s image{dir + "/" + name, dir + "/" + name + "@p0"};
    QFile::remove(image.path);
    make_sparse(image.path, mib << 20);
    QStringList args{"-c", QString::number(cluster_bytes), "-L", "LOST", image.path};
    // The alignment option goes before the others.
    if (align_bytes > 0)
        args = QStringList{"-b", QString::number(align_bytes)} + args;
    run("mkfs.exfat", args);
    change_exfat_image(image, populate);
    return image;
}

void change_exfat_image(const exfat_image_s& image, const std::function<void(const QString& mount)>& change)
{
    exfat_mount mount(image.path, image.path + ".mnt");
    if (change)
        change(image.path + ".mnt");
    mount.unmount();
}

void delete_keeping_chain(const exfat_image_s& image, const QString& name)
{
    const layout_s l = layout_of(image.path);
    found_set_s found = find_in_root(image.path, l, name);
    // The stream entry holds the first cluster at its byte 20 and the 64-bit data length at its
    // byte 24.
    const std::uint32_t first = get32(found.set, 32 + 20);
    const std::uint64_t length =
        std::uint64_t{get32(found.set, 32 + 24)} | (std::uint64_t{get32(found.set, 32 + 28)} << 32);
    // Flag bit 1 means no FAT chain: the clusters follow one another, so the next cluster is c +
    // 1.
    const bool no_chain = static_cast<std::uint8_t>(found.set[32 + 1]) & 2;
    std::vector<std::uint32_t> clusters;
    // Takes one cluster for each cluster the length begins. For example, 5000 bytes in 4096-byte
    // clusters gives 2; a length of 0 gives none.
    for (std::uint32_t c = first, k = 0; k * l.cluster < length; ++k) {
        clusters.push_back(c);
        c = no_chain ? c + 1 : get32(read_at(image.path, l.fat + 4ull * c, 4), 0);
    }
    for (qsizetype k = 0; k < found.set.size(); k += 32)
        found.set[k] = char(static_cast<std::uint8_t>(found.set[k]) & 0x7F);
    write_at(image.path, found.offset, found.set);
    // The bitmap is named by its entry in the root folder; it lies in its first cluster here.
    const QByteArray root = read_at(image.path, cluster_at(l, l.root), l.cluster);
    qsizetype entry = 0;
    // Type 0x81 is the allocation bitmap's entry; its first cluster is at byte 20.
    while (entry < root.size() && static_cast<std::uint8_t>(root[entry]) != 0x81)
        entry += 32;
    require(entry < root.size(), image.path + " names no bitmap");
    const std::uint64_t bitmap = cluster_at(l, get32(root, entry + 20));
    for (const std::uint32_t c : clusters) {
        // Bit c − 2 of the bitmap: cluster 13 is byte 1, bit 3.
        QByteArray byte = read_at(image.path, bitmap + (c - 2) / 8, 1);
        byte[0] = char(static_cast<std::uint8_t>(byte[0]) & ~(1u << ((c - 2) % 8)));
        write_at(image.path, bitmap + (c - 2) / 8, byte);
    }
}

void edit_root_set(const exfat_image_s& image, const QString& name, const std::function<void(QByteArray& set)>& edit)
{
    const layout_s l = layout_of(image.path);
    found_set_s found = find_in_root(image.path, l, name);
    edit(found.set);
    // The checksum is taken with the in-use bits set, as the set was written.
    QByteArray written = found.set;
    for (qsizetype k = 0; k < written.size(); k += 32)
        written[k] = char(static_cast<std::uint8_t>(written[k]) | 0x80);
    // The checksum goes in bytes 2 and 3 of the file entry.
    put(found.set, 2, checksum(written), 2);
    write_at(image.path, found.offset, found.set);
}

void set_data_length(const exfat_image_s& image, const QString& name, std::uint64_t length)
{
    // Byte 24 of the stream entry, the second entry of the set.
    edit_root_set(image, name, [&](QByteArray& set) { put(set, 32 + 24, length, 8); });
}

void set_first_cluster(const exfat_image_s& image, const QString& name, std::uint32_t cluster)
{
    edit_root_set(image, name, [&](QByteArray& set) { put(set, 32 + 20, cluster, 4); });
}

std::uint32_t first_cluster_of(const exfat_image_s& image, const QString& name)
{
    return get32(find_in_root(image.path, layout_of(image.path), name).set, 32 + 20);
}

std::uint32_t root_cluster_of(const exfat_image_s& image)
{
    return std::uint32_t(layout_of(image.path).root);
}

std::uint64_t cluster_offset_of(const exfat_image_s& image, std::uint32_t cluster)
{
    return cluster_at(layout_of(image.path), cluster);
}

void set_fat_entry(const exfat_image_s& image, std::uint32_t cluster, std::uint32_t value)
{
    QByteArray b(4, '\0');
    put(b, 0, value, 4);
    // Each FAT entry is 4 bytes, indexed by cluster number.
    write_at(image.path, layout_of(image.path).fat + 4ull * cluster, b);
}

std::uint32_t fat_entry_of(const exfat_image_s& image, std::uint32_t cluster)
{
    return get32(read_at(image.path, layout_of(image.path).fat + 4ull * cluster, 4), 0);
}

}  // namespace test_images
