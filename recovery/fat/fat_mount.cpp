// Mounting: reading and checking a volume's boot sector, and the mount counter that tells
// one mount from the next.
#include <atomic>
#include <span>

#include "disk/le.h"
#include "recovery/fat/fat_module.h"

namespace {

// Boot sector (BIOS parameter block) fields.
constexpr std::size_t BS_55AA = 510;
constexpr std::size_t BPB_BytsPerSec = 11;
constexpr std::size_t BPB_SecPerClus = 13;
constexpr std::size_t BPB_RsvdSecCnt = 14;
constexpr std::size_t BPB_NumFATs = 16;
constexpr std::size_t BPB_RootEntCnt = 17;
constexpr std::size_t BPB_TotSec16 = 19;
constexpr std::size_t BPB_FATSz16 = 22;
constexpr std::size_t BPB_TotSec32 = 32;
constexpr std::size_t BPB_FATSz32 = 36;
constexpr std::size_t BPB_RootClus = 44;
constexpr std::size_t BS_FilSysType = 54;    // "FAT12   " / "FAT16   "
constexpr std::size_t BS_FilSysType32 = 82;  // "FAT32   "

// The largest cluster count whose numbers stay below the FAT32 reserved values
// (0x0FFFFFF7 bad cluster, 0x0FFFFFF8 and up end of chain).
constexpr std::uint64_t max_fat32_clusters = 0x0FFFFFF5;

std::atomic<std::uint16_t> mount_counter;

enum class boot_record { fat, other, none };

// Reads a sector straight into the window and tells what kind of boot record it holds.
FRESULT examine_sector(FATFS* fs, std::uint32_t sector, boot_record* kind)
{
    fs->winsect = 0;
    if (const disk_result r = fs->read_sectors(fs->win.data(), sector, 1); r != RES_OK)
        return r == RES_NOTRDY ? FR_NOT_READY : FR_DISK_ERR;
    const std::span<const std::uint8_t> b(fs->win);
    if (le16(b, BS_55AA) != 0xAA55)
        *kind = boot_record::none;
    else if ((b[BS_FilSysType] == 'F' && b[BS_FilSysType + 1] == 'A' && b[BS_FilSysType + 2] == 'T') ||
             (b[BS_FilSysType32] == 'F' && b[BS_FilSysType32 + 1] == 'A' && b[BS_FilSysType32 + 2] == 'T'))
        *kind = boot_record::fat;
    else
        *kind = boot_record::other;
    return FR_OK;
}

bool power_of_two(unsigned v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

// Checks the parameter block in fs->win of a volume starting at `first` and fills fs.
FRESULT read_parameters(FATFS* fs, std::uint32_t first)
{
    const std::span<const std::uint8_t> b(fs->win);
    if (le16(b, BPB_BytsPerSec) != fat_sector_bytes)
        return FR_NO_FILESYSTEM;
    std::uint32_t fat_sectors = le16(b, BPB_FATSz16);
    if (fat_sectors == 0)
        fat_sectors = le32(b, BPB_FATSz32);
    const unsigned n_fats = b[BPB_NumFATs];
    const unsigned csize = b[BPB_SecPerClus];
    const unsigned root_entries = le16(b, BPB_RootEntCnt);
    std::uint32_t total = le16(b, BPB_TotSec16);
    if (total == 0)
        total = le32(b, BPB_TotSec32);
    const unsigned reserved = le16(b, BPB_RsvdSecCnt);
    // 16 entries of 32 bytes fill a sector, so the fixed root must end on a sector.
    if ((n_fats != 1 && n_fats != 2) || !power_of_two(csize) || root_entries % 16 != 0 || reserved == 0)
        return FR_NO_FILESYSTEM;

    // 64-bit sums: the fields are free to hold anything on a damaged disk.
    const std::uint64_t system = reserved + std::uint64_t{fat_sectors} * n_fats + root_entries / 16;
    if (total < system)
        return FR_NO_FILESYSTEM;
    const std::uint64_t clusters = (total - system) / csize;
    // Every sector the module reads is a 32-bit number on the device; a volume reaching past
    // that could not be read whole.
    if (clusters == 0 || std::uint64_t{first} + total - 1 > 0xFFFFFFFFull)
        return FR_NO_FILESYSTEM;
    // The type follows from the cluster count alone, whatever the label at 54 or 82 says.
    std::uint8_t type = FS_FAT16;
    if (clusters < 4086)
        type = FS_FAT12;
    else if (clusters > 65525)
        type = FS_FAT32;
    if (clusters > max_fat32_clusters)
        return FR_NO_FILESYSTEM;

    const std::uint64_t n_fatent = clusters + 2;
    std::uint64_t fat_bytes = 0;
    if (type == FS_FAT32) {
        if (root_entries != 0)
            return FR_NO_FILESYSTEM;
        fs->dirbase = le32(b, BPB_RootClus);
        fat_bytes = n_fatent * 4;
    } else {
        if (root_entries == 0)
            return FR_NO_FILESYSTEM;
        fs->dirbase = static_cast<std::uint32_t>(first + reserved + std::uint64_t{fat_sectors} * n_fats);
        // FAT12 packs two entries into three bytes.
        fat_bytes = type == FS_FAT16 ? n_fatent * 2 : n_fatent * 3 / 2 + (n_fatent & 1);
    }
    if (fat_sectors < (fat_bytes + fat_sector_bytes - 1) / fat_sector_bytes)
        return FR_NO_FILESYSTEM;

    fs->csize = static_cast<std::uint8_t>(csize);
    fs->n_fats = static_cast<std::uint8_t>(n_fats);
    fs->n_rootdir = static_cast<std::uint16_t>(root_entries);
    fs->n_fatent = static_cast<std::uint32_t>(n_fatent);
    fs->fsize = fat_sectors;
    fs->fatbase = first + reserved;
    fs->database = static_cast<std::uint32_t>(first + system);
    fs->wflag = 0;
    fs->id = ++mount_counter;
    fs->fs_type = type;
    fs->winsect = 0;
    return FR_OK;
}

}  // namespace

FRESULT mount_volume(FATFS* fs)
{
    if (fs->fs_type != 0 && fs->ready())
        return FR_OK;
    fs->fs_type = 0;
    if (!fs->ready())
        return FR_NOT_READY;
    const std::uint32_t first = fs->first_sector();
    boot_record kind = boot_record::none;
    if (FRESULT res = examine_sector(fs, first, &kind); res != FR_OK)
        return res;
    if (kind != boot_record::fat)
        return FR_NO_FILESYSTEM;
    return read_parameters(fs, first);
}

FRESULT validate_object(const FATFS* fs, std::uint16_t id)
{
    if (!fs || fs->fs_type == 0 || fs->id != id)
        return FR_INVALID_OBJECT;
    if (!fs->ready())
        return FR_NOT_READY;
    return FR_OK;
}
