/*
 * Reports on an output folder and writes into it by directory descriptor. The error helpers turn
 * an errno into text and tell a full target apart. target_space finds the free space and, for FAT,
 * the largest file. output_folder_c opens its folder one component at a time, refusing symbolic
 * links. Its create, rename, size and remove calls then name files relative to that descriptor, so
 * a path changed later does not redirect them.
 */
#include "volumes/output_folder.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <libmount/libmount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

constexpr long msdos_magic = 0x4d44;  // the kernel's FAT file systems (vfat, msdos)

// The type that mountinfo gives the file system of device dev ("vfat", "fuse.fusefat",
// "fuseblk"); empty when it is not listed.
QByteArray mount_type(dev_t dev)
{
    QByteArray type;
    libmnt_table* table = mnt_new_table_from_file("/proc/self/mountinfo");
    if (!table)
        return type;
    // Searching from the end takes the last mountinfo line for the device, which is the mount
    // stacked on top.
    if (libmnt_fs* fs = mnt_table_find_devno(table, dev, MNT_ITER_BACKWARD))
        if (const char* name = mnt_fs_get_fstype(fs))
            type = name;
    mnt_unref_table(table);
    return type;
}

// Whether a file system holds files of at most 4 GiB less one byte: FAT12/16/32, through the
// kernel or through FUSE (fusefat names itself in its mount's type). exFAT does not.
bool is_fat(long magic, dev_t dev)
{
    // The kernel's FAT is known from statfs alone; only other file systems need mountinfo read.
    if (magic == msdos_magic)
        return true;
    const QByteArray type = mount_type(dev);
    return type == "vfat" || type == "msdos" || type.endsWith(".fusefat");
}

}  // namespace

bool target_full_error(int error)
{
    // ENOSPC is a device with no space left and EDQUOT an exhausted quota; both mean the target is
    // full.
    return error == ENOSPC || error == EDQUOT;
}

QString target_error_text(int error)
{
    if (target_full_error(error))
        return QStringLiteral("the target is full");
    if (error == ENAMETOOLONG)
        return QStringLiteral("the path is longer than the system allows");
    // Any other error gets the C library's message, decoded in the local encoding.
    return QString::fromLocal8Bit(std::strerror(error));
}

target_space_s target_space(const QString& folder)
{
    target_space_s space;
    QString place = QFileInfo(folder).absoluteFilePath();
    struct stat where {};
    // A folder that does not exist yet is measured on its nearest existing ancestor, so
    // /media/card/out/new falls back to /media/card/out, then /media/card. Reaching the root
    // without success returns the default-built result.
    while (::stat(QFile::encodeName(place).constData(), &where) != 0) {
        const QString up = QFileInfo(place).absolutePath();
        if (up == place)
            return space;
        place = up;
    }
    const QByteArray native = QFile::encodeName(place);
    struct statvfs vfs {};
    struct statfs fs {};
    // Both calls are needed: statvfs gives the block counts, and statfs gives the f_type magic
    // that is_fat tests.
    if (::statvfs(native.constData(), &vfs) != 0 || ::statfs(native.constData(), &fs) != 0)
        return space;
    // A file system that counts no blocks at all (fusefat) does not tell its free space.
    space.known = vfs.f_blocks != 0;
    // A process of root may also use the blocks kept back for it.
    const fsblkcnt_t blocks = ::geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail;
    // For example, 1000 free blocks of 4096 bytes give 4,096,000 bytes.
    space.free = std::uint64_t{blocks} * vfs.f_frsize;
    if (is_fat(fs.f_type, where.st_dev)) {
        // 0xFFFFFFFF is 4 GiB less one byte, the largest file that FAT holds.
        space.max_file = 0xFFFFFFFFull;
        space.file_system = QStringLiteral("FAT32");
    }
    return space;
}

// path_ is built first, so it is set even when the open fails. With root "/out" and dir "a/b", "a"
// then "b" are made if missing and opened in turn, each descriptor replacing the last. On any
// failure error_ is set and fd_ keeps its initial value.
output_folder_c::output_folder_c(const QString& root, const QString& dir)
    : path_(dir.isEmpty() ? root : root + QLatin1Char('/') + dir)
{
    int fd = ::open(QFile::encodeName(root).constData(), dir_flags);
    if (fd < 0) {
        error_ = QStringLiteral("the folder %1 cannot be opened: %2").arg(root, target_error_text(errno));
        return;
    }
    QString walked = root;
    // Empty parts are skipped, so "a//b/" walks a and b, and an empty dir leaves the root itself
    // as the folder.
    for (const QString& part : dir.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        walked += QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(part);
        // mkdirat never follows a link in its last component: a link there gives EEXIST, and
        // the open below refuses it.
        if (::mkdirat(fd, name.constData(), 0777) != 0 && errno != EEXIST) {
            error_ = QStringLiteral("the folder %1 cannot be made: %2").arg(walked, target_error_text(errno));
            ::close(fd);
            return;
        }
        const int next = ::openat(fd, name.constData(), dir_flags | O_NOFOLLOW);
        // errno is saved because the fstatat and close below may overwrite it.
        const int why = errno;
        struct stat st {};
        const bool link =
            next < 0 && ::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        ::close(fd);
        if (next < 0) {
            error_ = link ? QStringLiteral("%1 is a symbolic link; nothing is written through it").arg(walked)
                          : QStringLiteral("%1 cannot be used as a folder: %2").arg(walked, target_error_text(why));
            return;
        }
        fd = next;
    }
    fd_ = fd;
}

output_folder_c::~output_folder_c()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool output_folder_c::holds(const QString& name) const
{
    struct stat st {};
    // Any error other than ENOENT, such as EACCES, also counts the name as taken.
    return ::fstatat(fd_, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

QString output_folder_c::create_hidden(const QString& prefix)
{
    // O_EXCL makes an existing name fail with EEXIST rather than open, so prefix0, prefix1 and on
    // are tried in turn. The empty file left behind claims the name. An empty string means
    // failure, with error_ set.
    for (int n = 0; n < 10000; ++n) {
        const QString name = prefix + QString::number(n);
        const int fd = ::openat(fd_, QFile::encodeName(name).constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST) {
            error_ = QStringLiteral("no file can be made in %1: %2").arg(path_, target_error_text(errno));
            return {};
        }
    }
    error_ = QStringLiteral("no free temporary name is left in %1").arg(path_);
    return {};
}

// Returns 0 or an errno and never replaces an existing target. Three ways are tried in turn:
// renameat2 with RENAME_NOREPLACE, then a hard link followed by unlinking the source, then
// claiming the name with O_EXCL and renaming over that claim.
int output_folder_c::rename_new(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(fd_, source.constData(), fd_, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // These errors mean the kernel or file system lacks RENAME_NOREPLACE; any other, such as
    // EEXIST, is the answer.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    // A link is made only where the name is free (EEXIST otherwise), and never follows one
    // that is there.
    if (::linkat(fd_, source.constData(), fd_, target.constData(), 0) == 0) {
        ::unlinkat(fd_, source.constData(), 0);
        return 0;
    }
    // File systems without hard links, FAT among them, fail here with one of these errors and go
    // on to the claim.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK)
        return errno;
    const int claim = ::openat(fd_, target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (claim < 0)
        return errno;
    ::close(claim);
    if (::renameat(fd_, source.constData(), fd_, target.constData()) == 0)
        return 0;
    // The claim is removed when the rename fails, so no empty file is left under the target name.
    const int why = errno;
    ::unlinkat(fd_, target.constData(), 0);
    return why;
}

std::uint64_t output_folder_c::size_of(const QString& name) const
{
    struct stat st {};
    // A missing or unreadable name gives 0, and a symbolic link gives its own size.
    return ::fstatat(fd_, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
               ? static_cast<std::uint64_t>(st.st_size)
               : 0;
}

int output_folder_c::rename_replacing(const QString& from, const QString& to)
{
    const QByteArray name = QFile::encodeName(to);
    struct stat st {};
    // A symbolic link at the target is refused with ELOOP; any other existing entry is replaced by
    // renameat.
    if (::fstatat(fd_, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return ELOOP;
    return ::renameat(fd_, QFile::encodeName(from).constData(), fd_, name.constData()) == 0 ? 0 : errno;
}

// Errors from unlinkat are ignored.
void output_folder_c::remove(const QString& name)
{
    ::unlinkat(fd_, QFile::encodeName(name).constData(), 0);
}
