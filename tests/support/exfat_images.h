#pragma once
// exFAT images for tests: made by mkfs.exfat, filled and emptied through an exfat-fuse
// mount of a loop device over the image (so that the entry sets, chains and bitmap are the
// real driver's). exfat-fuse frees a deleted file's FAT chain; delete_keeping_chain deletes
// a file as systems that leave the FAT alone do. Every step that fails throws with a
// reason, so a test that cannot build its image fails; where FUSE or loop devices cannot be
// had, exfat_mount_missing() says why, for the test to be skipped.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

namespace test_images {

struct exfat_image_s {
    QString path;
    QString volume_path;  // path@p0
};

// Why exfat-fuse cannot mount an image here (no /dev/fuse, no loop device); empty when it can.
QString exfat_mount_missing();

// Makes a file system of `mib` MiB with clusters of `cluster_bytes` bytes, mounts it, calls
// populate with the mount folder and unmounts it. The FAT and the cluster heap are aligned
// as mkfs.exfat aligns them, or to `align_bytes` when given (4096 packs them at the start).
exfat_image_s make_exfat_image(const QString& dir, const QString& name, std::uint64_t mib, int cluster_bytes,
                               const std::function<void(const QString& mount)>& populate, int align_bytes = 0);

// Mounts the image again, calls change with the mount folder, and unmounts it.
void change_exfat_image(const exfat_image_s& image, const std::function<void(const QString& mount)>& change);

// Deletes a file of the root folder by clearing the in-use bits of its entry set and its
// clusters' bits in the bitmap, leaving its FAT chain as it was.
void delete_keeping_chain(const exfat_image_s& image, const QString& name);

// Changes the entry set of a file of the root folder (live or deleted; the set's bytes as
// they lie, file entry first) and makes its checksum right again.
void edit_root_set(const exfat_image_s& image, const QString& name, const std::function<void(QByteArray& set)>& edit);
// The same for two fields: the data length (the valid data length stays: a file whose size
// lies beyond what it wrote) and the first cluster.
void set_data_length(const exfat_image_s& image, const QString& name, std::uint64_t length);
void set_first_cluster(const exfat_image_s& image, const QString& name, std::uint32_t cluster);

// A file's first cluster; the root folder's; where a cluster lies in the image.
std::uint32_t first_cluster_of(const exfat_image_s& image, const QString& name);
std::uint32_t root_cluster_of(const exfat_image_s& image);
std::uint64_t cluster_offset_of(const exfat_image_s& image, std::uint32_t cluster);

// Reads and writes an entry of the active (first) FAT.
void set_fat_entry(const exfat_image_s& image, std::uint32_t cluster, std::uint32_t value);
std::uint32_t fat_entry_of(const exfat_image_s& image, std::uint32_t cluster);

}  // namespace test_images
