// A FAT volume's hold on its device: attaching it to a listed volume, whole-sector reads
// through its own aligned buffer, and noticing a medium that went away.
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "recovery/fat/fat_module.h"
#include "volumes/volume_device.h"

namespace {

constexpr std::uint32_t transfer_sectors = 128;  // 64 KiB a read; a larger one goes in pieces

// Whether the medium behind a path is still there: an image file that still exists, a block
// device that still reports a size (a card reader without its card reports 0).
bool medium_present(const QString& path)
{
    if (!is_block_device(path))
        return QFileInfo::exists(path);
    QFile f(QStringLiteral("/sys/class/block/%1/size").arg(QFileInfo(path).fileName()));
    return f.open(QIODevice::ReadOnly) && f.readAll().trimmed().toULongLong() > 0;
}

}  // namespace

void fat_volume_c::free_s::operator()(std::uint8_t* p) const
{
    std::free(p);
}

void fat_volume_c::attach(std::shared_ptr<block_device> device, std::uint32_t first, std::function<bool()> present)
{
    device_ = std::move(device);
    first_ = first;
    present_ = std::move(present);
    gone_ = false;
    fs_type = 0;
    winsect = 0;
}

bool fat_volume_c::attach(const volume_item_s& volume, QString* error)
{
    detach();
    std::unique_ptr<block_device> device = open_volume(volume, error);
    if (!device)
        return false;
    // The module moves 512-byte sectors only.
    if (device->sector_bytes() != fat_sector_bytes) {
        if (error)
            *error = QStringLiteral("%1 does not have 512-byte sectors").arg(volume.volume_path);
        return false;
    }
    const std::optional<image_volume_s> image = parse_image_volume(volume.volume_path);
    const QString medium = image ? image->image : volume.volume_path;
    attach(std::move(device), 0, [medium] { return medium_present(medium); });
    return true;
}

void fat_volume_c::detach()
{
    attach(nullptr);
}

disk_result fat_volume_c::read_sectors(void* buffer, std::uint32_t sector, std::uint32_t count)
{
    if (!ready())
        return RES_NOTRDY;
    if (count == 0)
        return RES_PARERR;
    if (!transfer_) {
        void* p = nullptr;
        if (::posix_memalign(&p, 4096, transfer_sectors * fat_sector_bytes) != 0)
            return RES_ERROR;
        transfer_.reset(static_cast<std::uint8_t*>(p));
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint64_t at = std::uint64_t{sector} * fat_sector_bytes;
    while (count > 0) {
        const std::uint32_t n = std::min(count, transfer_sectors);
        const std::size_t bytes = std::size_t{n} * fat_sector_bytes;
        const std::int64_t got = device_->read_at(at, transfer_.get(), bytes);
        if (got != static_cast<std::int64_t>(bytes)) {
            // A read that fails on a medium that has gone (a card pulled, an image removed)
            // makes the volume not ready rather than damaged.
            if (got < 0 && present_ && !present_())
                gone_ = true;
            return gone_ ? RES_NOTRDY : RES_ERROR;
        }
        std::memcpy(out, transfer_.get(), bytes);
        out += bytes;
        at += bytes;
        count -= n;
    }
    return RES_OK;
}

bool fat_volume_c::holds(std::uint32_t sector) const
{
    return device_ && (std::uint64_t{sector} + 1) * fat_sector_bytes <= device_->size();
}
