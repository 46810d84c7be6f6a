#pragma once
// A damaged (or slow) disk for tests, made of real parts: tests/support/failing_fs.cpp, a
// FUSE file system, serves an image file read-only and fails every read that touches one
// of the given byte ranges with EIO, as a drive with bad sectors does. The served file can
// be read directly, or through a read-only loop device put on it.
//
//   failing_mount_c mount(image, {{3398656, 3398656 + 4096}, {2199040, 2199040 + 1024}});
//   if (!mount.error().isEmpty()) GTEST_SKIP() << mount.error().toStdString();   // no FUSE here
//   read(mount.file()) ...                     // reads of those bytes fail with EIO
//   loop_device_c loop(mount.file());          // losetup -r --find --show
//   if (loop.path().isEmpty()) GTEST_SKIP() << loop.error().toStdString();
//   read(loop.path()) ...                      // the same failures, through the block layer
//
// Both undo themselves when they go out of scope (the loop device is detached, the mount
// taken down and its server waited for), also when the test failed. Declare the loop
// device after the mount so that it goes first, and let whatever holds the file open (a
// window whose engine has the volume open) go before the mount does: a busy mount is tried
// again for 5 seconds and then let go lazily.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>
#include <vector>

#include "disk/block_device.h"

namespace test_images {

struct failing_mount_options_s {
    unsigned delay_ms = 0;  // every read waits this long first (a slow disk)
    // The delay holds only after set_slow(true), and then looking a name up waits too: the
    // test reads its fixtures at full speed and makes the disk slow for what it measures.
    bool switchable = false;
    QString name;  // the served file's name; the image's own name when empty
};

class failing_mount_c {
public:
    // Serves image in a fresh temporary folder, failing reads that touch any of bad
    // ([first, last) byte ranges of the image). Returns once the file can be opened, or
    // with error() set.
    failing_mount_c(const QString& image, const std::vector<byte_range_s>& bad,
                    const failing_mount_options_s& options = {});
    ~failing_mount_c();
    failing_mount_c(const failing_mount_c&) = delete;
    failing_mount_c& operator=(const failing_mount_c&) = delete;

    // Why the mount is not there (no /dev/fuse, no fusermount3, the server failed); empty
    // when it is. Tests skip with it when FUSE is missing on the machine.
    QString error() const { return error_; }
    // The served file, and the folder it is mounted on.
    QString file() const { return file_; }
    QString mount_point() const { return dir_.path(); }
    // With switchable: whether reads and look-ups wait from now on.
    void set_slow(bool slow);

private:
    void unmount();

    QTemporaryDir dir_;
    QTemporaryDir switch_dir_;  // holds the file whose presence makes the disk slow
    QProcess server_;
    QString file_;
    QString error_;
    bool mounted_ = false;
};

// The ranges as the server's --bad option spells them: "OFF:LEN,OFF:LEN".
QString ranges_option(const std::vector<byte_range_s>& ranges);

// A file put on a free loop device read-only (losetup -r) for the object's life.
class loop_device_c {
public:
    // block_bytes other than 512 sets the device's logical sector size (losetup -b).
    explicit loop_device_c(const QString& file, unsigned block_bytes = 512);
    ~loop_device_c();
    loop_device_c(const loop_device_c&) = delete;
    loop_device_c& operator=(const loop_device_c&) = delete;

    // /dev/loopN; empty when none could be set up (not root, no loop devices), with error().
    QString path() const { return path_; }
    QString error() const { return error_; }

private:
    QString path_;
    QString backing_;  // the file's absolute path, as the kernel names the device's backing file
    QString error_;
};

}  // namespace test_images
