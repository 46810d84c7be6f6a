/*
 * Turns volume paths into readable devices and compares volumes by what they are on disk.
 * parse_image_volume recognises IMAGE@pN paths. open_volume opens a block device as it is, or
 * opens the image and narrows it to a window on the partition. The window comes from the image's
 * partition table, or from the sectors an item already holds. find_volume builds an item from a
 * fresh platform walk, or picks one from a given list through same_volume_path. Folders and
 * volumes are compared by the device and inode numbers of stat.
 */
#include "volumes/volume_device.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

#include "volumes/linux_volume_platform.h"

std::optional<image_volume_s> parse_image_volume(const QString& volume_path)
{
    static const QRegularExpression image_partition(QStringLiteral("^(.*)@p(\\d{1,9})$"));
    const QRegularExpressionMatch m = image_partition.match(volume_path);
    // An image part that is no existing file (relative to the current folder when relative) makes
    // the path no image volume, so callers open it as a device.
    if (!m.hasMatch() || !QFileInfo(m.captured(1)).isFile())
        return std::nullopt;
    return image_volume_s{m.captured(1), m.captured(2).toInt()};
}

namespace {

// Walks the platform afresh on each call, and the first match wins. Fields not copied here, such
// as the root path, label and sizes, keep their defaults. device_name gets the volume path.
template <typename match_t>
std::optional<volume_item_s> find_volume_where(match_t match)
{
    linux_volume_platform platform;
    if (!platform.begin_walk())
        return std::nullopt;
    for (const linux_volume_platform::volume_s& v : platform.volumes()) {
        if (!match(v))
            continue;
        volume_item_s item;
        item.volume_path = v.volume_path;
        item.device_name = v.volume_path;
        item.disk_number = v.disk_number;
        item.partition_number = v.partition_number;
        item.start_sector = v.start_sector;
        item.sector_count = v.sector_count;
        item.file_system = v.facts.file_system;
        return item;
    }
    return std::nullopt;
}

// The part of an image from a byte offset on, at most length bytes; nothing when the offset
// lies beyond the image's end.
std::unique_ptr<block_device> image_window(std::unique_ptr<block_device> dev, std::uint64_t start, std::uint64_t length,
                                           QString* error, const QString& name)
{
    // The window is clipped to the image: a 1,000-byte image, start 600 and length 1,000 give a
    // 400-byte window.
    const std::uint64_t size = dev->size();
    if (start >= size) {
        if (error)
            *error = QStringLiteral("%1 begins beyond the end of its image").arg(name);
        return nullptr;
    }
    // The window takes ownership of the opened image.
    return std::make_unique<window_device>(std::move(dev), start, std::min(length, size - start));
}

}  // namespace

std::optional<volume_item_s> find_volume(const QString& volume_path)
{
    return find_volume_where([&](const linux_volume_platform::volume_s& v) { return v.volume_path == volume_path; });
}

std::optional<volume_item_s> find_volume(std::int32_t disk_number, std::int32_t partition_number)
{
    return find_volume_where([&](const linux_volume_platform::volume_s& v) {
        return v.disk_number == disk_number && v.partition_number == partition_number;
    });
}

std::unique_ptr<block_device> open_volume(const QString& volume_path, QString* error)
{
    const std::optional<image_volume_s> image = parse_image_volume(volume_path);
    if (!image)
        return open_block_device(volume_path, device_access::read, error);

    std::unique_ptr<block_device> dev = open_block_device(image->image, device_access::read, error);
    if (!dev)
        return nullptr;
    // The table is read on every call; partitions are matched by number.
    for (const partition_extent_s& p : read_partition_table(image->image, dev->size())) {
        if (p.number != image->partition)
            continue;
        // Sector counts are turned into bytes by multiplying by 512, which must fit in 64 bits; a
        // partition too large for that stops the search and is reported as missing.
        if (p.start_sector > UINT64_MAX / 512 || p.sector_count > UINT64_MAX / 512)
            break;
        // Start sector 2048 gives a window from byte 1,048,576.
        return image_window(std::move(dev), p.start_sector * 512, p.sector_count * 512, error, volume_path);
    }
    if (error)
        *error = QStringLiteral("%1 has no partition %2").arg(image->image).arg(image->partition);
    return nullptr;
}

std::unique_ptr<block_device> open_volume(const volume_item_s& volume, QString* error)
{
    const std::optional<image_volume_s> image = parse_image_volume(volume.volume_path);
    if (!image)
        return open_block_device(volume.volume_path, device_access::read, error);
    // An item without a length, or with sectors too large to turn into bytes, is opened by its
    // path, which reads the partition table instead.
    if (volume.sector_count == 0 || volume.start_sector > UINT64_MAX / 512 || volume.sector_count > UINT64_MAX / 512)
        return open_volume(volume.volume_path, error);
    std::unique_ptr<block_device> dev = open_block_device(image->image, device_access::read, error);
    if (!dev)
        return nullptr;
    return image_window(std::move(dev), volume.start_sector * 512, volume.sector_count * 512, error,
                        volume.volume_path);
}

bool folder_on_volume_device(const QString& folder, const volume_item_s& volume)
{
    QString place = QFileInfo(folder).absoluteFilePath();
    struct stat where {};
    // Climbs one folder at a time until stat succeeds: a missing /mnt/usb/new/dir is judged by
    // /mnt/usb/new, then /mnt/usb. Nothing existing up to the top gives false.
    while (::stat(QFile::encodeName(place).constData(), &where) != 0) {
        const QString up = QFileInfo(place).absolutePath();
        if (up == place)
            return false;
        place = up;
    }
    struct stat device {};
    // A folder's st_dev equals a block device's st_rdev when the folder's file system is mounted
    // from that device.
    if (::stat(QFile::encodeName(volume.volume_path).constData(), &device) == 0 && S_ISBLK(device.st_mode) &&
        where.st_dev == device.st_rdev)
        return true;
    // A mounted volume (an image's too) is known by the file system of its mount folder.
    struct stat mount {};
    // list_volumes stores the device name as root path when a volume has no mount path, so that
    // case is skipped here rather than compared with the device node's own file system.
    return !volume.root_path.isEmpty() && volume.root_path != volume.device_name &&
           ::stat(QFile::encodeName(volume.root_path).constData(), &mount) == 0 && S_ISDIR(mount.st_mode) &&
           where.st_dev == mount.st_dev;
}

bool same_volume_path(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    const std::optional<image_volume_s> image_a = parse_image_volume(a), image_b = parse_image_volume(b);
    struct stat sa {
    }, sb{};
    // When either path is an image volume, both must be, with equal partition numbers and one
    // image file by device and inode; an image partition never equals a block device here.
    if (image_a || image_b)
        return image_a && image_b && image_a->partition == image_b->partition &&
               ::stat(QFile::encodeName(image_a->image).constData(), &sa) == 0 &&
               ::stat(QFile::encodeName(image_b->image).constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
               sa.st_ino == sb.st_ino;
    // Otherwise both must be block device nodes for one device; two different regular files are
    // never the same volume.
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0 &&
           S_ISBLK(sa.st_mode) && S_ISBLK(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

std::optional<volume_item_s> find_volume(const QString& path, const QList<volume_item_s>& volumes)
{
    // First match in list order; items with an empty volume path, such as the blank first row of
    // volume_item_list, are skipped.
    for (const volume_item_s& v : volumes)
        if (!v.volume_path.isEmpty() && same_volume_path(v.volume_path, path))
            return v;
    return std::nullopt;
}
