/*
 * Keeps one process-wide registry_s, guarded by its mutex, that maps names to device factories,
 * paths to simulated unreadable ranges and, while a shared_opens_c scope lives, file identities to
 * shared opens. open_shared keys each path by what stat says it leads to, so every path to one
 * disk or file gets a shared_device over a single shared_open_s. Each shared_device holds that
 * open by shared_ptr, so it outlives the scope's map. Calls on a device that does not allow
 * concurrent reads take turns on the open's own mutex.
 */
#include "disk/device_registry.h"

#include <QFile>
#include <QHash>
#include <QMutex>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <mutex>
#include <tuple>
#include <type_traits>

namespace {

// One open file or disk that several devices read through.
struct shared_open_s {
    std::unique_ptr<block_device> device;  // nothing when it could not be opened
    QString error;                         // then why not
    std::mutex turn;                       // taken for each call unless the device allows concurrent reads
};

// A device that reads through a shared open.
class shared_device : public block_device {
public:
    explicit shared_device(std::shared_ptr<shared_open_s> open) : open_(std::move(open)) {}
    std::uint64_t size() const override { return inner().size(); }
    std::int64_t read_at(std::uint64_t off, void* buf, std::size_t n) override
    {
        return in_turn([&] { return inner().read_at(off, buf, n); });
    }
    std::int64_t write_at(std::uint64_t off, const void* buf, std::size_t n) override
    {
        return in_turn([&] { return inner().write_at(off, buf, n); });
    }
    bool flush() override
    {
        return in_turn([&] { return inner().flush(); });
    }
    std::uint64_t next_data(std::uint64_t off) override
    {
        return in_turn([&] { return inner().next_data(off); });
    }
    std::int64_t copy_to_file(std::uint64_t off, int fd, std::uint64_t fd_off, std::size_t n) override
    {
        return in_turn([&] { return inner().copy_to_file(off, fd, fd_off, n); });
    }
    bool concurrent_reads() const override { return inner().concurrent_reads(); }
    std::uint32_t sector_bytes() const override { return inner().sector_bytes(); }
    std::optional<disk_geometry_s> reported_geometry() const override { return inner().reported_geometry(); }
    bool reread_partition_table(QString* error) override
    {
        return in_turn([&] { return inner().reread_partition_table(error); });
    }
    int native_fd() const override { return inner().native_fd(); }

private:
    block_device& inner() const { return *open_->device; }
    // Runs call under the open's mutex, so two shared_devices of one open never interleave calls
    // on a device that reads through a buffer of its own; the return type follows the lambda's,
    // std::int64_t for read_at.
    template <typename call_t>
    std::invoke_result_t<call_t> in_turn(call_t call)
    {
        // The device is asked on every call; one that allows concurrent reads skips the lock for
        // writes and flushes as well.
        if (inner().concurrent_reads())
            return call();
        const std::lock_guard<std::mutex> g(open_->turn);
        return call();
    }
    std::shared_ptr<shared_open_s> open_;
};

// What a path leads to: the disk (by its device number) or the file (by its inode).
using open_key = std::tuple<bool, dev_t, ino_t>;

// Every field is read and written only while lock is held.
struct registry_s {
    QMutex lock;
    QHash<QString, device_factory> devices;
    QHash<QString, std::vector<byte_range_s>> unreadable;
    bool sharing = false;
    std::map<open_key, std::shared_ptr<shared_open_s>> shared;
};

registry_s& registry()
{
    static registry_s r;
    return r;
}

}  // namespace

void register_device(const QString& name, device_factory factory)
{
    QMutexLocker g(&registry().lock);
    registry().devices.insert(name, std::move(factory));
}

void unregister_device(const QString& name)
{
    QMutexLocker g(&registry().lock);
    registry().devices.remove(name);
}

void set_unreadable_ranges(const QString& path, std::vector<byte_range_s> ranges)
{
    QMutexLocker g(&registry().lock);
    // An empty list erases the path, so unreadable_ranges_of then gets an empty vector from
    // QHash::value.
    if (ranges.empty())
        registry().unreadable.remove(path);
    else
        registry().unreadable.insert(path, std::move(ranges));
}

void register_memory_device(const QString& name, std::shared_ptr<std::vector<std::uint8_t>> bytes)
{
    // Each open makes a new memory_device over the same shared vector, so writes through one show
    // in later opens; only a read_write open may write.
    register_device(name, [bytes](device_access access) {
        return std::make_unique<memory_device>(bytes, access == device_access::read_write);
    });
}

// Looked up by open_block_device before the file system.
std::unique_ptr<block_device> open_registered_device(const QString& path, device_access access, bool* found)
{
    // The factory is copied out under the lock and called after it is released, so a factory may
    // itself call into the registry.
    device_factory factory;
    {
        QMutexLocker g(&registry().lock);
        auto it = registry().devices.find(path);
        *found = it != registry().devices.end();
        if (*found)
            factory = it.value();
    }
    return *found ? factory(access) : nullptr;
}

std::vector<byte_range_s> unreadable_ranges_of(const QString& path)
{
    QMutexLocker g(&registry().lock);
    return registry().unreadable.value(path);
}

shared_opens_c::shared_opens_c()
{
    QMutexLocker g(&registry().lock);
    registry().sharing = true;
}

shared_opens_c::~shared_opens_c()
{
    QMutexLocker g(&registry().lock);
    // Clearing drops only the map's references; each shared_device still holds its open, which
    // closes when the last of them goes.
    registry().sharing = false;
    registry().shared.clear();
}

// Used by open_block_device for an open for reading: `open` opens the path itself, setting
// *error when it cannot. A path that could not be opened is not tried again in the scope.
std::unique_ptr<block_device> open_shared(const QString& path, QString* error,
                                          const std::function<std::unique_ptr<block_device>(QString*)>& open)
{
    QMutexLocker g(&registry().lock);
    struct stat st {};
    // Outside a scope, or when stat fails, the path is opened on its own and never shared.
    if (!registry().sharing || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return open(error);
    // Block devices are keyed by the device number they stand for, files by their file system and
    // inode, so a link or relative path meets the same key; the bool keeps a disk's number from
    // matching a file's.
    const open_key key = S_ISBLK(st.st_mode) ? open_key{true, st.st_rdev, 0} : open_key{false, st.st_dev, st.st_ino};
    std::shared_ptr<shared_open_s>& found = registry().shared[key];
    if (!found) {
        found = std::make_shared<shared_open_s>();
        // The registry lock is still held here, so two threads opening the same file cannot both
        // open it.
        found->device = open(&found->error);
    }
    // A failed open stays in the map with its error, so each later open of it in this scope fails
    // at once with the same reason.
    if (!found->device) {
        if (error)
            *error = found->error;
        return nullptr;
    }
    return std::make_unique<shared_device>(found);
}
