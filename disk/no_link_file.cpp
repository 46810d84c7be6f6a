#include "disk/no_link_file.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

int open_no_link(const QString& path, no_link_mode mode)
{
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (mode == no_link_mode::append ? O_APPEND : O_EXCL);
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0600);
    // O_EXCL refuses a link with EEXIST, as it refuses a file: tell the two apart.
    if (fd < 0 && errno == EEXIST && is_symbolic_link(path))
        errno = ELOOP;
    return fd;
}

bool is_symbolic_link(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}
