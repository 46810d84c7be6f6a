// Finding directories that no folder names any more, among the free clusters: those that
// begin the way every subdirectory begins, with a "." entry naming the cluster itself and a
// ".." entry, and those that hold a later piece of a directory, whose chain was freed.
#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include "disk/le.h"
#include "recovery/fat/fat_entry_layout.h"
#include "recovery/fat/fat_module.h"

namespace {

using namespace fat_entry_layout;
constexpr std::uint32_t max_transfer = 128;  // sectors read at a time
constexpr std::size_t DIR_FileSize = 28;

std::uint32_t entry_cluster(const FATFS* fs, std::span<const std::uint8_t> e)
{
    std::uint32_t c = le16(e, DIR_FstClusLO);
    if (fs->fs_type == FS_FAT32)
        c |= std::uint32_t{le16(e, DIR_FstClusHI)} << 16;
    return c;
}

bool is_folder_named(std::span<const std::uint8_t> e, std::string_view name)
{
    return std::equal(name.begin(), name.end(), e.begin()) && (e[DIR_Attr] & AM_DIR);
}

// A date and time as a FAT entry stores them: both 0 (not set), or a real day of a month
// and a time of day.
bool valid_stamp(std::uint16_t date, std::uint16_t time)
{
    if (date == 0 && time == 0)
        return true;
    const unsigned month = (date >> 5) & 15, day = date & 31;
    const unsigned hour = time >> 11, minute = (time >> 5) & 63, half_seconds = time & 31;
    return month >= 1 && month <= 12 && day >= 1 && hour < 24 && minute < 60 && half_seconds < 30;
}

// How the entries of a cluster read, from its start up to the end of the bytes at hand.
struct piece_reading_s {
    enum { not_entries, ended, goes_on } state = goes_on;
    unsigned short_entries = 0;  // 8.3 entries met
    std::uint32_t newest = 0;    // the newest last-change stamp met (date << 16 | time)
};

piece_reading_s read_piece(const FATFS* fs, std::span<const std::uint8_t> bytes)
{
    piece_reading_s r;
    for (std::size_t at = 0; at + entry_bytes <= bytes.size(); at += entry_bytes) {
        const std::span<const std::uint8_t> e = bytes.subspan(at, entry_bytes);
        if (e[DIR_Name] == 0) {
            r.state = at == 0 ? piece_reading_s::not_entries : piece_reading_s::ended;
            return r;
        }
        if (!plausible_directory_entry(e)) {
            r.state = piece_reading_s::not_entries;
            return r;
        }
        const std::uint8_t attributes = e[DIR_Attr];
        if (attributes == AM_LFN)
            continue;
        const std::uint32_t cluster = entry_cluster(fs, e);
        const std::uint16_t date = le16(e, DIR_WrtDate), time = le16(e, DIR_WrtTime);
        // "." and ".." begin a directory, and a volume label lies only in the root: a piece
        // of a subdirectory holds neither.
        if (e[DIR_Name] == '.' || (attributes & AM_VOL) || (cluster == 1 || cluster >= fs->n_fatent) ||
            ((attributes & AM_DIR) && le32(e, DIR_FileSize) != 0) || !valid_stamp(date, time) ||
            !valid_stamp(le16(e, DIR_CrtDate), le16(e, DIR_CrtTime))) {
            r.state = piece_reading_s::not_entries;
            return r;
        }
        ++r.short_entries;
        r.newest = std::max(r.newest, std::uint32_t{date} << 16 | time);
    }
    return r;
}

bool is_piece(const piece_reading_s& r)
{
    return r.state != piece_reading_s::not_entries && r.short_entries >= directory_piece_min_entries;
}

}  // namespace

FRESULT find_free_directories(FATFS* fs, std::uint16_t id, free_directories_s& out, const std::function<bool()>& go_on)
{
    const std::lock_guard<std::mutex> g(fs->lock);
    const FRESULT res = validate_object(fs, id);
    if (res != FR_OK)
        return res;
    // Small clusters are read a run of free ones at a time; of a large one its first sector
    // is read, and the rest only when that sector reads as a piece of a directory that goes
    // on past it.
    const std::uint32_t cluster_bytes = fs->csize * fat_sector_bytes;
    const std::uint32_t per_read = fs->csize >= 16 ? 1 : max_transfer / fs->csize;
    std::vector<std::uint8_t> buf(std::max(max_transfer * fat_sector_bytes, cluster_bytes));
    for (std::uint32_t c = 2; c < fs->n_fatent;) {
        if (!go_on())
            break;
        std::uint32_t n = 0;
        for (; n < per_read && c + n < fs->n_fatent; ++n) {
            const std::uint32_t v = get_fat(fs, c + n);
            if (v == 0xFFFFFFFF)
                return FR_DISK_ERR;
            if (v != 0)
                break;
        }
        if (n == 0) {
            ++c;
            continue;
        }
        const bool first_sector_only = per_read == 1;
        const std::uint32_t sectors = first_sector_only ? 1 : n * fs->csize;
        // An unreadable run is passed over; the search goes on after it.
        if (fs->read_sectors(buf.data(), clust2sect(fs, c), sectors) == RES_OK) {
            for (std::uint32_t k = 0; k < n; ++k) {
                const std::uint32_t cluster = c + k;
                const std::span<const std::uint8_t> bytes(buf.data() + std::size_t{k} * cluster_bytes,
                                                          first_sector_only ? fat_sector_bytes : cluster_bytes);
                const std::span<const std::uint8_t> dot = bytes.subspan(0, entry_bytes);
                const std::span<const std::uint8_t> dotdot = bytes.subspan(entry_bytes, entry_bytes);
                if (is_folder_named(dot, ".          ") && entry_cluster(fs, dot) == cluster &&
                    is_folder_named(dotdot, "..         ")) {
                    out.starts.push_back({cluster, entry_cluster(fs, dotdot), le16(dot, DIR_WrtDate),
                                          le16(dot, DIR_WrtTime), le16(dot, DIR_CrtDate), le16(dot, DIR_CrtTime)});
                    continue;
                }
                piece_reading_s r = read_piece(fs, bytes);
                if (first_sector_only && r.state == piece_reading_s::goes_on &&
                    fs->read_sectors(buf.data() + fat_sector_bytes, clust2sect(fs, cluster) + 1, fs->csize - 1) ==
                        RES_OK)
                    r = read_piece(fs, std::span<const std::uint8_t>(buf.data(), cluster_bytes));
                if (is_piece(r))
                    out.pieces.push_back({cluster, static_cast<std::uint16_t>(r.newest >> 16),
                                          static_cast<std::uint16_t>(r.newest & 0xFFFF)});
            }
        }
        c += n;
    }
    return FR_OK;
}
