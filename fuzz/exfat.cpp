// The exFAT engine over a volume whose first bytes (boot sector, FAT, bitmap, folders) are
// the input; the rest of the volume reads as zeros.
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "disk/block_device.h"
#include "disk/le.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/targets.h"
#include "recovery/exfat/exfat_recovery.h"
#include "recovery/exfat/exfat_volume.h"
#include "recovery/recovery_session.h"

namespace {

constexpr std::uint64_t max_volume = 64ull << 20;
constexpr std::uint64_t max_recover = 256u << 10;

// The length the boot sector gives the volume, within bounds; the input's when it gives none.
std::uint64_t declared_size(const std::uint8_t* data, std::size_t size)
{
    if (size < 512)
        return size;
    const std::span<const std::uint8_t> boot(data, 512);
    const unsigned shift = boot[EXFAT_BytesPerSectorShift];
    const std::uint64_t sectors = le64(boot, EXFAT_VolumeLength);
    const bool usable = shift >= 9 && shift <= 12 && sectors < (max_volume >> shift);
    return std::max<std::uint64_t>(size, usable ? sectors << shift : max_volume);
}

}  // namespace

int fuzz_exfat(const std::uint8_t* data, std::size_t size)
{
    fuzz::quiet();
    const std::uint64_t volume_size = declared_size(data, size);
    // The volume alone first: one it refuses says why.
    {
        QString why;
        if (!exfat_volume_c::open(fuzz::input_device(data, size, volume_size), &why)) {
            FUZZ_CHECK(!why.isEmpty());
            return 0;
        }
    }

    // The engine's scan as the window and the command line run it.
    const fuzz::input_volume volume("exfat.img", data, size, volume_size, QStringLiteral("exFAT"));
    recovery_session_c& session = fuzz::session();
    FUZZ_CHECK(session.start(volume.item()));
    FUZZ_CHECK(session.wait());
    FUZZ_CHECK(session.kind() == engine_kind::exfat);
    FUZZ_CHECK(session.failure().isEmpty());
    exfat_recovery_c& engine = session.exfat_engine();
    FUZZ_CHECK(engine.get_progress() >= 0.0 && engine.get_progress() <= 1.0);
    std::size_t rows = 0;
    if (const std::optional<result_tree_s> tree = session.results())
        tree->walk([&](const result_folder_s& folder, std::size_t, const QString&) { rows += folder.rows.size(); });
    FUZZ_CHECK(rows <= engine.entry_table.size());
    const QString out = fuzz::scratch_dir() + "/exfat-recovered";
    int recovered = 0;
    for (const auto& [key, entry] : engine.entry_table) {
        QString path;
        engine.get_item_path(key, path);
        if (recovered < 4 && !entry.folder && key != 0 && entry.size <= max_recover) {
            ++recovered;
            const std::int32_t r = engine.recover_item(key, out);
            // A file is left only when it was written, and then in its full size.
            FUZZ_CHECK(r >= 0 ? QFileInfo(out).size() == static_cast<qint64>(entry.size) : !QFile::exists(out));
            QFile::remove(out);
        }
    }
    return 0;
}
