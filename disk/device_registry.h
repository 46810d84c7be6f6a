#pragma once
// Process-wide table of devices that do not live at a file-system path (in-memory devices
// for tests and fuzzing), of unreadable ranges to simulate on a path, and of the files and
// disks a command has open for reading. open_block_device consults it before the file system.
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "disk/block_device.h"

using device_factory = std::function<std::unique_ptr<block_device>(device_access)>;

// Registers a factory under a name such as "mem:disk1"; opening that name calls it.
void register_device(const QString& name, device_factory factory);
void unregister_device(const QString& name);

// Every device opened at path fails to read the given byte ranges (empty: none).
void set_unreadable_ranges(const QString& path, std::vector<byte_range_s> ranges);

// Registers bytes in memory as a device under name.
void register_memory_device(const QString& name, std::shared_ptr<std::vector<std::uint8_t>> bytes);

// While one lives, every file or disk that open_block_device opens for reading is opened
// once: a later open of it, by the same path or another that leads to it (a link, a relative
// path), gets a device that reads through that first open, and is closed when the last such
// device and the scope are gone. A command that lists the drives, probes a volume and scans
// it then touches the disk with one open rather than one for each step. Reads from several
// devices of one open take turns unless it allows concurrent reads. Opens for writing are
// never shared. Made on one thread while no device is being opened; scopes do not nest.
class shared_opens_c {
public:
    shared_opens_c();
    ~shared_opens_c();
    shared_opens_c(const shared_opens_c&) = delete;
    shared_opens_c& operator=(const shared_opens_c&) = delete;
};
