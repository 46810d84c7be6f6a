/*
 * Serves the fuzz input as zero-extended, read-only devices and keeps a per-process scratch
 * folder, made lazily on first use, that write_scratch, input_volume and session all rely on.
 * input_volume registers an empty scratch file's path with the device registry, so each open of
 * that path builds a fresh device over one shared copy of the input. session() holds one
 * process-wide recovery session, with the application object whose event queue delivers its job
 * ends. A failed check aborts, which the fuzzer reports.
 */
#include "fuzz/fuzz_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "disk/block_device.h"
#include "disk/device_registry.h"
#include "recovery/recovery_session.h"
#include "recovery/diagnostics.h"

namespace fuzz {
namespace {

// size_ is never below the input's length, so a declared size smaller than the input still exposes
// every input byte.
class zero_extended_device : public block_device {
public:
    zero_extended_device(std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::uint64_t size)
        : bytes_(std::move(bytes)), size_(std::max<std::uint64_t>(size, bytes_->size()))
    {
    }
    std::uint64_t size() const override { return size_; }
    // At or past the end it reads nothing; otherwise it copies what the input holds and zero-fills
    // the rest. Example: a 1000-byte input, size 4096, 512 bytes asked at 800 gives 200 input
    // bytes, then 312 zeros, and returns 512.
    std::int64_t read_at(std::uint64_t off, void* buf, std::size_t n) override
    {
        if (off >= size_)
            return 0;
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - off));
        auto* out = static_cast<std::uint8_t*>(buf);
        std::size_t from_input = 0;
        if (off < bytes_->size()) {
            from_input = std::min<std::size_t>(count, bytes_->size() - off);
            std::memcpy(out, bytes_->data() + off, from_input);
        }
        std::memset(out + from_input, 0, count - from_input);
        return static_cast<std::int64_t>(count);
    }
    // Writes always fail, so nothing a target runs can change the input.
    std::int64_t write_at(std::uint64_t, const void*, std::size_t) override { return -1; }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
    std::uint64_t size_;
};

}  // namespace

std::unique_ptr<block_device> input_device(const std::uint8_t* data, std::size_t n, std::uint64_t size)
{
    // This overload copies the input once into the shared vector the other overload wraps.
    return input_device(std::make_shared<const std::vector<std::uint8_t>>(data, data + n), size);
}

std::unique_ptr<block_device> input_device(std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::uint64_t size)
{
    return std::make_unique<zero_extended_device>(std::move(bytes), size);
}

const QString& scratch_dir()
{
    // Heap-allocated and deleted by the exit handler, so the folder is removed even when the
    // process ends through exit(); an invalid folder aborts at once.
    static QTemporaryDir* dir = [] {
        auto* d = new QTemporaryDir(QDir::tempPath() + "/vantrel-fuzz-XXXXXX");
        if (!d->isValid()) {
            std::fprintf(stderr, "fuzz: cannot make a scratch folder\n");
            std::abort();
        }
        // Removed at exit even though the fuzzer ends the process with exit().
        std::atexit([] { delete dir; });
        return d;
    }();
    static const QString path = dir->path();
    return path;
}

QString write_scratch(const QString& name, const std::uint8_t* data, std::size_t n, std::uint64_t size)
{
    const QString path = scratch_dir() + "/" + name;
    QFile f(path);
    // Truncate replaces any earlier file; resize past n leaves a hole; any failed step aborts
    // rather than letting a target read a partial file.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(n)) != static_cast<qint64>(n) ||
        (size > n && !f.resize(static_cast<qint64>(size)))) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", qPrintable(path));
        std::abort();
    }
    return path;
}

input_volume::input_volume(const QString& name, const std::uint8_t* data, std::size_t n, std::uint64_t size,
                           const QString& file_system)
{
    // The file is written empty only so its path exists; reads of it come from the registered
    // factory, keyed by this absolute path.
    const QString image = QFileInfo(write_scratch(name, nullptr, 0)).absoluteFilePath();
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + n);
    // sector_count rounds up, so a 1000-byte volume is 2 sectors.
    size = std::max<std::uint64_t>(size, n);
    // The factory captures the shared bytes, so each open builds a new device without copying the
    // input.
    register_device(image, [bytes, size](device_access) { return input_device(bytes, size); });
    item_.device_name = image;
    item_.volume_path = image + QStringLiteral("@p0");
    item_.file_system = file_system;
    item_.disk_number = 0;
    item_.partition_number = 0;
    item_.start_sector = 0;
    item_.sector_count = (size + 511) / 512;
}

input_volume::~input_volume()
{
    unregister_device(item_.device_name);
}

recovery_session_c& session()
{
    // Never destroyed: the fuzzer ends the process with exit(). The session's scans run as
    // jobs, whose ends reach it through the application's event queue.
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    // An application is made only when none exists yet, since the session's scan jobs report their
    // ends through its event queue.
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    static recovery_session_c* s = new recovery_session_c(nullptr, scratch_dir() + "/none.conf");
    return *s;
}

void quiet()
{
    // The static's initializer runs once, installing an empty diagnostic sink.
    static const bool done = [] {
        set_diagnostic_sink({});
        return true;
    }();
    (void)done;
}

void check_failed(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
    std::abort();
}

}  // namespace fuzz

void fuzz::check_plan_accounts_for(const table_plan_s& plan, const QList<partition_item_s>& found)
{
    for (const table_entry_s& o : plan.old_entries)
        if (o.fate == entry_fate_e::kept)
            FUZZ_CHECK(std::any_of(plan.new_entries.begin(), plan.new_entries.end(), [&](const table_entry_s& n) {
                return n.start_sector == o.start_sector && n.sector_count == o.sector_count;
            }));
    // A found partition counts as written only through a new entry that is not kept and starts at
    // its sector, so a kept entry never doubles as one.
    for (const partition_item_s& p : found) {
        const bool written = std::any_of(plan.new_entries.begin(), plan.new_entries.end(), [&](const table_entry_s& n) {
            return n.fate != entry_fate_e::kept && n.start_sector == p.start_sector;
        });
        const bool overlapping = std::any_of(plan.overlapping_kept.begin(), plan.overlapping_kept.end(),
                                             [&](const overlapping_partition_s& o) { return o.partition == p; });
        FUZZ_CHECK(int(written) + int(overlapping) + int(plan.inside_kept.contains(p)) +
                       int(plan.outside_usable.contains(p)) ==
                   1);
    }
}
