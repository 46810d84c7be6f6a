#pragma once
// An exFAT volume read through one of our block devices: its boot sector, its allocation
// bitmap (loaded whole when the volume is opened), its active FAT (read on demand, a block
// at a time) and its clusters. Every cluster number is checked against the heap, every
// chain is bounded by the clusters the file needs and refused when it comes round to a
// cluster it passed, and no read goes past the device's end. The engine owns one and uses
// it from one thread at a time.
//
// The file system is read here rather than through The Sleuth Kit: a deleted file's
// valid data length and its NoFatChain flag decide how it is read back, TSK does not hand
// them out, and it reads a deleted file's clusters by rules of its own (passing over those
// in use) that would not agree with how the FAT engine treats clusters used again.
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "disk/block_device.h"
#include "recovery/exfat/exfat_layout.h"

// Clusters first, first + 1, ..., first + count - 1.
struct exfat_run_s {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
};

class exfat_volume_c {
public:
    // Opens the file system on the device: nothing, and why (in words), when the boot
    // sector cannot be read, is no exFAT one, or the allocation bitmap cannot be found or
    // read.
    static std::unique_ptr<exfat_volume_c> open(std::unique_ptr<block_device> device, QString* why);

    const exfat_boot_s& boot() const { return boot_; }
    std::uint64_t device_size() const { return device_->size(); }
    bool valid_cluster(std::uint64_t c) const { return c >= 2 && c < std::uint64_t{boot_.cluster_count} + 2; }
    std::uint64_t cluster_offset(std::uint64_t c) const { return boot_.heap_offset + (c - 2) * boot_.cluster_bytes; }
    // Whether the bitmap marks the cluster in use; a cluster outside the heap is not.
    bool in_use(std::uint64_t c) const;
    // The active FAT's entry of a cluster; nothing when it cannot be read.
    std::optional<std::uint32_t> fat_entry(std::uint64_t c);

    // Where `length` bytes that begin in cluster first lie. With a FAT chain the chain is
    // followed for the clusters the length needs; a deleted file's chain is taken only when
    // it is still whole (every link within the heap, none met twice, and the end of chain
    // after the last cluster), else, as for NoFatChain, the clusters that follow the first
    // one are taken. A live folder's chain is taken as far as it goes. The runs may reach
    // beyond the heap; reading decides.
    struct layout_s {
        std::vector<exfat_run_s> runs;
        bool by_chain = false;  // the runs came from the FAT
    };
    layout_s layout(std::uint32_t first, std::uint64_t length, bool no_fat_chain, bool deleted);

    // The bytes of a folder's clusters, at most max_bytes, each cluster with whether it could
    // be taken: not past the heap or the device, read whole, and (skip_in_use) not marked in
    // use, since a deleted folder's cluster that is in use belongs to something else now.
    struct folder_bytes_s {
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint64_t> clusters;  // the cluster of each cluster's worth of bytes
        std::vector<bool> usable;             // one per cluster
    };
    folder_bytes_s read_folder(const std::vector<exfat_run_s>& runs, std::uint64_t max_bytes, bool skip_in_use);

    // Reads from the volume; the device's answer (short at its end, -1 on an error).
    std::int64_t read(std::uint64_t off, void* buf, std::size_t n) { return device_->read_at(off, buf, n); }

    // The clusters a folder may take: exFAT folders hold at most 256 MiB.
    static constexpr std::uint64_t max_folder_bytes = 256ull << 20;

private:
    exfat_volume_c() = default;
    bool load_bitmap(QString* why);

    std::unique_ptr<block_device> device_;
    exfat_boot_s boot_;
    std::vector<std::uint8_t> bitmap_;
    std::vector<std::uint8_t> fat_block_;  // the FAT block last read
    std::uint64_t fat_block_at_ = UINT64_MAX;
};
