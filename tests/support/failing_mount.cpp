#include "tests/support/failing_mount.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace test_images {

namespace {

QString find_tool(const QString& name)
{
    QString path = QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
    return path.isEmpty() ? QStandardPaths::findExecutable(name) : path;
}

// Whether path is the root of a mount other than its parent's.
bool mounted_on(const QString& path)
{
    struct stat here {};
    struct stat above {};
    const QByteArray p = QFile::encodeName(path);
    return ::stat(p.constData(), &here) == 0 && ::stat((p + "/..").constData(), &above) == 0 &&
           here.st_dev != above.st_dev;
}

// Whether the loop device at device (/dev/loopN) is attached to backing.
bool serves_file(const QString& device, const QString& backing)
{
    QFile f(QStringLiteral("/sys/block/%1/loop/backing_file").arg(QFileInfo(device).fileName()));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return QString::fromLocal8Bit(f.readAll()).trimmed() == backing;
}

}  // namespace

QString ranges_option(const std::vector<byte_range_s>& ranges)
{
    QStringList parts;
    for (const byte_range_s& r : ranges)
        parts << QStringLiteral("%1:%2").arg(r.first).arg(r.last - r.first);
    return parts.join(QLatin1Char(','));
}

failing_mount_c::failing_mount_c(const QString& image, const std::vector<byte_range_s>& bad,
                                 const failing_mount_options_s& options)
{
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        error_ = QStringLiteral("/dev/fuse cannot be opened here");
        return;
    }
    if (find_tool(QStringLiteral("fusermount3")).isEmpty()) {
        error_ = QStringLiteral("fusermount3 is not installed (tools/setup.sh installs fuse3)");
        return;
    }
    const QString name = options.name.isEmpty() ? QFileInfo(image).fileName() : options.name;
    QStringList args{QFileInfo(image).absoluteFilePath(), dir_.path(), QStringLiteral("--name"), name};
    if (!bad.empty())
        args << QStringLiteral("--bad") << ranges_option(bad);
    if (options.delay_ms > 0)
        args << QStringLiteral("--delay-ms") << QString::number(options.delay_ms);
    if (options.switchable)
        args << QStringLiteral("--slow-while") << switch_dir_.filePath(QStringLiteral("slow"));
    server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server_.start(QStringLiteral(VANTREL_FAILING_FS), args);
    if (!server_.waitForStarted(10000)) {
        error_ = QStringLiteral("the FUSE server did not start: %1").arg(server_.errorString());
        return;
    }
    // The server mounts in the background of its own start; the mount is there once the
    // folder's device changes.
    for (int i = 0; i < 1000 && !mounted_on(dir_.path()); ++i) {
        if (server_.waitForFinished(10)) {
            error_ = QStringLiteral("the FUSE server ended with %1 before mounting").arg(server_.exitCode());
            return;
        }
    }
    if (!mounted_on(dir_.path())) {
        error_ = QStringLiteral("the FUSE mount did not appear");
        unmount();
        return;
    }
    mounted_ = true;
    file_ = dir_.path() + QLatin1Char('/') + name;
}

failing_mount_c::~failing_mount_c()
{
    set_slow(false);
    unmount();
}

void failing_mount_c::set_slow(bool slow)
{
    QFile f(switch_dir_.filePath(QStringLiteral("slow")));
    if (slow)
        f.open(QIODevice::WriteOnly);
    else
        f.remove();
}

void failing_mount_c::unmount()
{
    if (server_.state() == QProcess::NotRunning)
        return;
    // A mount still busy (a loop device not yet gone) is tried again, then let go lazily.
    for (int i = 0; i < 50 && mounted_on(dir_.path()); ++i) {
        if (QProcess::execute(find_tool(QStringLiteral("fusermount3")),
                              {QStringLiteral("-u"), QStringLiteral("-q"), dir_.path()}) == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (mounted_on(dir_.path()))
        QProcess::execute(find_tool(QStringLiteral("fusermount3")),
                          {QStringLiteral("-u"), QStringLiteral("-z"), dir_.path()});
    if (!server_.waitForFinished(10000)) {
        server_.terminate();
        if (!server_.waitForFinished(5000))
            server_.kill();
        server_.waitForFinished(5000);
    }
    mounted_ = false;
}

loop_device_c::loop_device_c(const QString& file, unsigned block_bytes)
{
    if (::geteuid() != 0) {
        error_ = QStringLiteral("setting up a loop device needs root");
        return;
    }
    const QString losetup = find_tool(QStringLiteral("losetup"));
    if (losetup.isEmpty()) {
        error_ = QStringLiteral("losetup is not installed");
        return;
    }
    QStringList args{QStringLiteral("-r")};
    if (block_bytes != 512)
        args << QStringLiteral("-b") << QString::number(block_bytes);
    args << QStringLiteral("--find") << QStringLiteral("--show") << file;
    QProcess p;
    p.start(losetup, args);
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error_ = QStringLiteral("losetup failed: %1").arg(QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
        return;
    }
    path_ = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    backing_ = QFileInfo(file).canonicalFilePath();
}

loop_device_c::~loop_device_c()
{
    if (path_.isEmpty())
        return;
    const QString losetup = find_tool(QStringLiteral("losetup"));
    // A device still open is let go by the kernel once its last reader closes it, so one
    // detach is enough. A failed one is tried again only while the device still serves our
    // file: once it is gone, another test may have taken the same /dev/loopN, and detaching
    // that one would pull its disk away under it.
    for (int i = 0; i < 50 && serves_file(path_, backing_); ++i) {
        if (QProcess::execute(losetup, {QStringLiteral("-d"), path_}) == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace test_images
