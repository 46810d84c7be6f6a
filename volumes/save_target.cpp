/*
 * Decides whether a results file may be saved at a path, and writes one there. check_save_target
 * looks at the parent folder with stat and at the name itself with lstat. It refuses links, block
 * devices, other non-regular files, the scanned image, the file behind a scanned loop device, and
 * any folder on the scanned volume; an existing file is reported as taken only once none of these
 * applies. write_saved_file goes through output_folder_c: it creates a hidden file in the same
 * folder, writes and syncs it, renames it to the final name, and removes it on any failure.
 */
#include "volumes/save_target.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "volumes/output_folder.h"
#include "volumes/volume_device.h"

namespace {

// Two stats name one file when device and inode both match, so a hard link or another path to the
// same image compares equal.
bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// stat follows symbolic links, so this learns what a path finally refers to; false on any failure,
// leaving st as it was.
bool stat_path(const QString& path, struct stat& st)
{
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

// The file a loop device reads, as the kernel names it in sysfs (a partition of a loop
// device names it on its parent); empty for any other device.
QString loop_backing_file(dev_t device)
{
    // A device with major 7 and minor 2 gives "/sys/dev/block/7:2/".
    const QString node = QStringLiteral("/sys/dev/block/%1:%2/").arg(major(device)).arg(minor(device));
    // The device's own node is tried first; a partition's node lies below its parent disk's, so
    // the parent's backing file is one level up.
    for (const char* place : {"loop/backing_file", "../loop/backing_file"}) {
        QFile f(node + QLatin1String(place));
        if (f.open(QIODevice::ReadOnly)) {
            QString name = QString::fromLocal8Bit(f.readAll()).trimmed();
            // A file removed while attached keeps its inode; its name then says so.
            if (name.endsWith(QLatin1String(" (deleted)")))
                name.chop(10);
            return name;
        }
    }
    // Neither file readable: not a loop device, or sysfs unreadable; callers then have nothing to
    // compare against.
    return {};
}

}  // namespace

save_target_s check_save_target(const QString& path, const volume_item_s& volume)
{
    const QFileInfo info(path);
    // Made absolute against the current folder without resolving links, so the checks below judge
    // the name as given.
    const QString file = info.absoluteFilePath();
    const auto refused = [](const QString& why) { return save_target_s{save_target_e::refused, why}; };

    struct stat folder {};
    if (!stat_path(info.absolutePath(), folder) || !S_ISDIR(folder.st_mode))
        return refused(QStringLiteral("the folder %1 does not exist").arg(info.absolutePath()));

    struct stat here {};
    // lstat, not stat: a name that is a symbolic link is seen as a link and refused, rather than
    // judged by what it points to.
    const bool exists = ::lstat(QFile::encodeName(file).constData(), &here) == 0;
    if (exists) {
        if (S_ISLNK(here.st_mode))
            return refused(QStringLiteral("%1 is a symbolic link; nothing is written through it").arg(file));
        if (S_ISBLK(here.st_mode))
            return refused(
                QStringLiteral("%1 is a drive or partition device; results are never saved onto one").arg(file));
        if (!S_ISREG(here.st_mode))
            return refused(QStringLiteral("%1 is not a regular file").arg(file));
        // The image being scanned, under this name or another link to the same file.
        struct stat source {};
        // Only IMAGE@pN paths parse; the image is stat'ed following links and compared by inode,
        // so any other name of the same image file is caught.
        if (const std::optional<image_volume_s> image = parse_image_volume(volume.volume_path);
            image && stat_path(image->image, source) && same_file(here, source))
            return refused(QStringLiteral("%1 is the image being scanned (%2); results are never saved onto it")
                               .arg(file, volume.volume_path));
        // The file behind a loop device being scanned.
        if (stat_path(volume.volume_path, source) && S_ISBLK(source.st_mode)) {
            // For a block device st_rdev is the device it stands for; any device that is not a
            // loop device gives an empty name and passes.
            const QString backing = loop_backing_file(source.st_rdev);
            struct stat behind {};
            if (!backing.isEmpty() && stat_path(backing, behind) && same_file(here, behind))
                return refused(QStringLiteral("%1 is the image behind %2, which is being scanned; results are never "
                                              "saved onto it")
                                   .arg(file, volume.volume_path));
        }
    }
    // Tested whether or not the file exists, so a new name on the scanned volume is refused as
    // well.
    if (folder_on_volume_device(info.absolutePath(), volume))
        return refused(QStringLiteral("%1 lies on the volume being scanned (%2); choose a folder on another disk")
                           .arg(file, volume.volume_path));
    // Reached only when nothing refused the existing file.
    if (exists)
        return {save_target_e::taken, QStringLiteral("%1 exists").arg(file)};
    return {save_target_e::free, {}};
}

QString write_saved_file(const QString& path, const QByteArray& data, bool replace)
{
    const QFileInfo info(path);
    // The parent folder is the root with no folders below it, so it is taken as named; the file's
    // own name is then handled inside it.
    output_folder_c place(info.absolutePath(), {});
    if (!place.valid())
        return place.error();
    // The temporary lives in the final folder, so the closing rename never crosses file systems.
    const QString temp = place.create_hidden(QStringLiteral(".vantrel-save-"));
    if (temp.isEmpty())
        return place.error();
    const QString temp_path = place.path() + QLatin1Char('/') + temp;
    // Every failure after the temporary exists goes through here, so it is removed before the
    // message returns.
    const auto fail = [&](const QString& why) {
        place.remove(temp);
        return why;
    };
    // The temporary was just created empty; it is reopened by path with O_NOFOLLOW, so a link put
    // in its place meanwhile makes open fail rather than be followed.
    const int fd = ::open(QFile::encodeName(temp_path).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail(QStringLiteral("%1 cannot be written: %2").arg(temp_path, target_error_text(errno)));
    qsizetype done = 0;
    // Short writes resume where they stopped: 10 bytes with a first write of 6 go on with 4 from
    // offset 6. EINTR retries; any other error, or a write of nothing, leaves done short.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<std::size_t>(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    // fsync runs only once every byte is out, so the data reaches the disk before the name points
    // to it.
    const bool whole = done == data.size() && ::fsync(fd) == 0;
    // errno is saved before close, which may change it.
    const int why = errno;
    ::close(fd);
    if (!whole)
        return fail(
            QStringLiteral("%1 cannot be written whole: %2").arg(info.absoluteFilePath(), target_error_text(why)));
    // rename_replacing still refuses a link with ELOOP; rename_new refuses a name already taken
    // with EEXIST.
    const int error = replace ? place.rename_replacing(temp, info.fileName()) : place.rename_new(temp, info.fileName());
    if (error == EEXIST)
        return fail(QStringLiteral("%1 exists").arg(info.absoluteFilePath()));
    if (error == ELOOP)
        return fail(
            QStringLiteral("%1 is a symbolic link; nothing is written through it").arg(info.absoluteFilePath()));
    if (error != 0)
        return fail(
            QStringLiteral("%1 cannot be given its name: %2").arg(info.absoluteFilePath(), target_error_text(error)));
    // An empty string means the file now holds data under its name.
    return {};
}
