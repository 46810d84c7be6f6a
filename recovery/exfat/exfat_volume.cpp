/*
 * Opens an exFAT volume on a block device and answers questions about its clusters. open parses
 * the 512-byte boot sector, then load_bitmap reads the root folder, finds the allocation bitmap
 * entry for the active FAT and loads the whole bitmap into memory. After that, in_use reads the
 * loaded bitmap, fat_entry reads FAT entries through one cached 4096-byte block, layout turns a
 * first cluster and a length into runs, and read_folder reads runs into a buffer with one usable
 * flag per cluster. load_bitmap runs layout and read_folder while bitmap_ is still empty, so it
 * must not ask them to skip clusters in use.
 */
#include "recovery/exfat/exfat_volume.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "disk/le.h"

namespace {

// FAT entries are read and cached a block of this many bytes at a time, so walking a chain does
// not re-read the device for each link.
constexpr std::uint64_t fat_block_bytes = 4096;

// Only an exact read counts: a short read at the device's end or -1 on an error both fail.
bool read_whole(block_device& device, std::uint64_t off, std::uint8_t* buf, std::size_t n)
{
    return device.read_at(off, buf, n) == static_cast<std::int64_t>(n);
}

void add_cluster(std::vector<exfat_run_s>& runs, std::uint64_t c)
{
    // Extends the last run when c follows it directly: with runs {10, 3}, cluster 13 gives {10,
    // 4}, while cluster 20 starts a new run {20, 1}.
    if (!runs.empty() && runs.back().first + runs.back().count == c)
        ++runs.back().count;
    else
        runs.push_back({c, 1});
}

}  // namespace

std::unique_ptr<exfat_volume_c> exfat_volume_c::open(std::unique_ptr<block_device> device, QString* why)
{
    QString ignored;
    // A null why is allowed; failures then go to a local string nobody reads.
    QString& reason = why ? *why : ignored;
    std::array<std::uint8_t, 512> sector{};
    if (!device || !read_whole(*device, 0, sector.data(), sector.size())) {
        reason = QStringLiteral("its boot sector cannot be read");
        return nullptr;
    }
    const std::optional<exfat_boot_s> boot = parse_exfat_boot_sector(sector);
    if (!boot) {
        reason = QStringLiteral("its boot sector holds no exFAT file system that can be read");
        return nullptr;
    }
    std::unique_ptr<exfat_volume_c> volume(new exfat_volume_c);
    volume->device_ = std::move(device);
    volume->boot_ = *boot;
    // load_bitmap writes its own reason on failure, so none is set here.
    if (!volume->load_bitmap(&reason))
        return nullptr;
    return volume;
}

bool exfat_volume_c::in_use(std::uint64_t c) const
{
    if (!valid_cluster(c))
        return false;
    // Bit 0 of the bitmap is cluster 2: cluster 13 is bit 11, which is bit 3 of byte 1.
    const std::uint64_t bit = c - 2;
    return bit / 8 < bitmap_.size() && (bitmap_[bit / 8] >> (bit % 8)) & 1;
}

std::optional<std::uint32_t> exfat_volume_c::fat_entry(std::uint64_t c)
{
    const std::uint64_t off = boot_.fat_offset + 4 * c;
    // The block is the entry's offset rounded down to 4096; an entry sits wholly inside one block
    // because both the block size and the entry offset within it are multiples of 4.
    const std::uint64_t block = off / fat_block_bytes * fat_block_bytes;
    if (block != fat_block_at_) {
        fat_block_.assign(fat_block_bytes, 0);
        const std::int64_t got = device_->read_at(block, fat_block_.data(), fat_block_.size());
        // The read must cover all four bytes of this entry. On failure the cache mark is reset, so
        // the partly read block is not reused by the next call.
        if (got < static_cast<std::int64_t>(off - block + 4)) {
            fat_block_at_ = UINT64_MAX;
            return std::nullopt;
        }
        fat_block_at_ = block;
    }
    return le32(fat_block_, off - block);
}

exfat_volume_c::layout_s exfat_volume_c::layout(std::uint32_t first, std::uint64_t length, bool no_fat_chain,
                                                bool deleted)
{
    layout_s out;
    // Rounds up: 5000 bytes in 4096-byte clusters need 2 clusters.
    const std::uint64_t clusters = length / boot_.cluster_bytes + (length % boot_.cluster_bytes != 0);
    // Zero length or a first cluster outside the heap gives no runs and by_chain false.
    if (clusters == 0 || !valid_cluster(first))
        return out;
    if (!no_fat_chain) {
        // A chain cannot be longer than the heap; a length beyond it is read as it lies.
        const std::uint64_t wanted = std::min<std::uint64_t>(clusters, boot_.cluster_count);
        std::unordered_set<std::uint64_t> seen;
        std::vector<exfat_run_s> runs;
        std::uint64_t c = first;
        bool whole = true;
        for (std::uint64_t k = 0;; ++k) {
            seen.insert(c);
            add_cluster(runs, c);
            const std::optional<std::uint32_t> next = fat_entry(c);
            // Checked before the next link is used, so exactly wanted clusters are taken.
            if (k + 1 == wanted) {
                // The last cluster a deleted file needs ends its chain, or the chain is
                // another file's.
                whole = !deleted || (next && *next >= exfat_fat_end);
                break;
            }
            // The chain breaks on an unreadable entry, a link outside the heap or a cluster
            // already passed.
            if (!next || !valid_cluster(*next) || seen.count(*next)) {
                whole = false;
                break;
            }
            c = *next;
        }
        if (whole && clusters == wanted) {
            out.runs = std::move(runs);
            out.by_chain = true;
            return out;
        }
        // A live file takes what the chain gave even when it broke or was cut at the heap's size.
        if (!deleted) {
            out.runs = std::move(runs);
            out.by_chain = true;
            return out;
        }
    }
    // A deleted file with a broken chain, or any NoFatChain file, takes the clusters after first
    // in a row.
    out.runs.push_back({first, clusters});
    return out;
}

exfat_volume_c::folder_bytes_s exfat_volume_c::read_folder(const std::vector<exfat_run_s>& runs,
                                                           std::uint64_t max_bytes, bool skip_in_use)
{
    folder_bytes_s out;
    // Whole clusters only: a max_bytes below one cluster reads nothing.
    const std::uint64_t limit = std::min(max_bytes, max_folder_bytes) / boot_.cluster_bytes;
    for (const exfat_run_s& run : runs) {
        for (std::uint64_t k = 0; k < run.count && out.usable.size() < limit; ++k) {
            const std::uint64_t c = run.first + k;
            const std::size_t at = out.bytes.size();
            // Each cluster takes its full share of bytes even when unusable. The zero fill also
            // clears a partial read, keeping byte offsets in step with clusters and usable.
            out.bytes.resize(at + boot_.cluster_bytes, 0);
            const bool usable = valid_cluster(c) && !(skip_in_use && in_use(c)) &&
                                read_whole(*device_, cluster_offset(c), out.bytes.data() + at, boot_.cluster_bytes);
            if (!usable)
                std::fill(out.bytes.begin() + static_cast<std::ptrdiff_t>(at), out.bytes.end(), 0);
            out.clusters.push_back(c);
            out.usable.push_back(usable);
            // Clusters past the heap are all unusable: no need to go on.
            if (!valid_cluster(c))
                return out;
        }
    }
    return out;
}

// The bitmap is named by an entry of the root folder (two with TexFAT: the one of the
// active FAT counts) and holds a bit for every cluster of the heap.
bool exfat_volume_c::load_bitmap(QString* why)
{
    // The root is read as a live folder; with bitmap_ still empty, skipping clusters in use would
    // make no sense.
    const layout_s root = layout(boot_.root_cluster, max_folder_bytes, false, false);
    const folder_bytes_s folder = read_folder(root.runs, max_folder_bytes, false);
    // One bit per cluster, rounded up: 1000 clusters need 125 bytes.
    const std::uint64_t needed = (std::uint64_t{boot_.cluster_count} + 7) / 8;
    const std::span<const std::uint8_t> bytes(folder.bytes);
    for (std::size_t at = 0; at + exfat_entry_bytes <= bytes.size(); at += exfat_entry_bytes) {
        // A usable flag is indexed by cluster, so the entry's offset is divided by the cluster
        // size.
        if (!folder.usable[at / boot_.cluster_bytes] || bytes[at] == exfat_type_end)
            break;
        if (bytes[at] != exfat_type_bitmap || (bytes[at + BITMAP_Flags] & 1) != boot_.active_fat)
            continue;
        const std::uint32_t first = le32(bytes, at + BITMAP_FirstCluster);
        const std::uint64_t length = le64(bytes, at + BITMAP_DataLength);
        if (length < needed || needed > device_->size()) {
            *why = QStringLiteral("its allocation bitmap is shorter than its clusters need");
            return false;
        }
        // The bitmap's clusters are laid out for the bytes needed, not for its recorded length.
        const layout_s where = layout(first, needed, false, false);
        bitmap_.clear();
        bitmap_.reserve(needed);
        std::vector<std::uint8_t> cluster(boot_.cluster_bytes);
        for (const exfat_run_s& run : where.runs)
            for (std::uint64_t k = 0; k < run.count && bitmap_.size() < needed; ++k) {
                if (!valid_cluster(run.first + k) ||
                    !read_whole(*device_, cluster_offset(run.first + k), cluster.data(), cluster.size())) {
                    *why = QStringLiteral("its allocation bitmap cannot be read");
                    return false;
                }
                // The last cluster may be taken only in part, e.g. 125 bytes of a 4096-byte one.
                const std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(cluster.size(), needed - bitmap_.size()));
                bitmap_.insert(bitmap_.end(), cluster.begin(), cluster.begin() + static_cast<std::ptrdiff_t>(take));
            }
        // The chain ended before enough bytes were read.
        if (bitmap_.size() < needed) {
            *why = QStringLiteral("its allocation bitmap cannot be read whole");
            return false;
        }
        return true;
    }
    *why = QStringLiteral("its root folder names no allocation bitmap");
    return false;
}
