// recover writing onto the targets people use: NTFS through ntfs-3g, exFAT and FAT through
// FUSE, a small full file system; and the reasons it gives when a file cannot be written.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <climits>

#include <gtest/gtest.h>

#include "tests/support/fat_images.h"
#include "tests/support/images.h"
#include "tests/support/ntfs_images.h"

using namespace test_images;

namespace {

struct run_s {
    int code = -1;
    QString err;
    QJsonObject json;
};

run_s recover(const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VANTREL_IMAGES_ONLY", "1");
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(VANTREL_CLI, QStringList{"recover"} + args);
    run_s r;
    if (!p.waitForFinished(300000))
        return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.json = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// The reason of the failed file at path in recover's JSON; empty when it did not fail.
QString failure(const run_s& r, const QString& path)
{
    for (const QJsonValue& f : r.json["failed"].toArray())
        if (f.toObject()["path"].toString() == path)
            return f.toObject()["reason"].toString();
    return {};
}

QStringList written(const run_s& r)
{
    QStringList paths;
    for (const QJsonValue& w : r.json["written"].toArray())
        paths << w.toObject()["path"].toString();
    paths.sort();
    return paths;
}

// The writer's hidden temporary files left anywhere below dir.
QStringList leftovers(const QString& dir)
{
    QStringList left;
    QDirIterator it(dir, {".vantrel-part-*"}, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        left << it.next();
    return left;
}

// Runs a program with its output dropped: 0 when it ran and exited with 0.
int quietly(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

enum class target_kind { ntfs3g, exfat_fuse, fusefat, tmpfs_1mib };

// A file system mounted on a fresh folder as a target to write into, taken down (and its
// loop device detached) when the object goes, also when the test failed.
class target_mount_c {
public:
    explicit target_mount_c(target_kind kind)
    {
        if (!QFile::exists("/dev/fuse") && kind != target_kind::tmpfs_1mib) {
            error_ = "no /dev/fuse on this machine";
            return;
        }
        image_ = images_.filePath("target.img");
        mount_ = images_.filePath("mnt");
        QDir().mkpath(mount_);
        switch (kind) {
        case target_kind::ntfs3g:
            make_sparse(image_, 64ull << 20);
            run("mkntfs", {"-F", "-q", "-f", image_});
            mounted_ = quietly(tool("ntfs-3g"), {image_, mount_}) == 0;
            break;
        case target_kind::exfat_fuse: {
            make_sparse(image_, 64ull << 20);
            run("mkfs.exfat", {image_});
            // exfat-fuse mounts a block device, not a file.
            QProcess losetup;
            losetup.start(tool("losetup"), {"--find", "--show", image_});
            losetup.waitForFinished();
            loop_ = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
            if (loop_.isEmpty()) {
                error_ = "no loop device: " + QString::fromLocal8Bit(losetup.readAllStandardError());
                return;
            }
            mounted_ = quietly(tool("mount.exfat-fuse"), {loop_, mount_}) == 0;
            break;
        }
        case target_kind::fusefat:
            make_sparse(image_, 64ull << 20);
            run("mkfs.fat", {"-F", "32", image_});
            mounted_ = quietly(tool("fusefat"), {"-o", "rw+", image_, mount_}) == 0;
            break;
        case target_kind::tmpfs_1mib:
            mounted_ = quietly(tool("mount"), {"-t", "tmpfs", "-o", "size=1m", "tmpfs", mount_}) == 0;
            break;
        }
        if (!mounted_)
            error_ = "the target file system could not be mounted";
    }
    ~target_mount_c()
    {
        if (mounted_)
            quietly(tool("umount"), {mount_});
        if (!loop_.isEmpty())
            quietly(tool("losetup"), {"-d", loop_});
    }
    target_mount_c(const target_mount_c&) = delete;
    target_mount_c& operator=(const target_mount_c&) = delete;

    QString error() const { return error_; }
    QString path() const { return mount_; }

private:
    QTemporaryDir images_;
    QString image_, mount_, loop_, error_;
    bool mounted_ = false;
};

}  // namespace

// renameat2(RENAME_NOREPLACE) fails with EINVAL on these FUSE file systems: every file still
// gets its name, a name already taken gets " (2)", the file there is left as it was, and
// no hidden temporary file stays behind.
TEST(recover_targets, fuse_targets_get_every_file_and_replace_none)
{
    QTemporaryDir dir;
    const fat_image_s img = make_fat_image(dir.path(), "fat.img", 16, false, 32768);
    const QString a = make_file(dir.path(), "A.TXT", 100, 1);
    const QString b = make_file(dir.path(), "B.BIN", 70000, 2);
    mtools("mmd", img, {"::/DOCS"});
    mtools("mcopy", img, {"-m", a, "::/"});
    mtools("mcopy", img, {"-m", b, "::/DOCS/"});
    mtools("mdel", img, {"::/A.TXT", "::/DOCS/B.BIN"});

    for (const target_kind kind : {target_kind::ntfs3g, target_kind::exfat_fuse, target_kind::fusefat}) {
        SCOPED_TRACE(static_cast<int>(kind));
        target_mount_c target(kind);
        if (!target.error().isEmpty())
            GTEST_SKIP() << target.error().toStdString();
        const QString out = target.path() + "/out";
        ASSERT_TRUE(QDir().mkpath(out));
        write_at(out + "/#.TXT", 0, "the user's own file");
        const run_s r = recover({img.volume_path, "--out", out, "--json"});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(written(r), (QStringList{"# (2).TXT", "DOCS/#.BIN"}));
        EXPECT_EQ(read_at(out + "/#.TXT", 0, 100), QByteArray("the user's own file"));
        EXPECT_EQ(file_md5(out + "/# (2).TXT"), file_md5(a));
        EXPECT_EQ(file_md5(out + "/DOCS/#.BIN"), file_md5(b));
        EXPECT_EQ(leftovers(out), QStringList());
    }
}

// A file larger than FAT32 holds fails before any of it is written, with the reason; the
// other files are written.
TEST(recover_targets, a_file_too_large_for_fat32_fails_before_any_of_it_is_written)
{
    target_mount_c target(target_kind::fusefat);
    if (!target.error().isEmpty())
        GTEST_SKIP() << target.error().toStdString();
    QTemporaryDir dir;
    // The volume must be larger than the file for its record to be believed.
    const ntfs_image_s img = make_ntfs_image(dir.path(), "big.img", {.mib = 6144}, [](const QString& mount) {
        write_file(mount + "/small.txt", "small");
        QFile huge(mount + "/huge.bin");
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        huge.write(random_bytes(100000, 1));
        ASSERT_TRUE(huge.resize(5ll << 30));
        huge.close();
        QFile::remove(mount + "/huge.bin");
        QFile::remove(mount + "/small.txt");
    });
    const QString out = target.path() + "/out";
    const run_s r = recover({img.volume_path, "--out", out, "--json"});
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_EQ(failure(r, "huge.bin"), "the target folder is on FAT32, which holds files of at most 4 GiB");
    EXPECT_EQ(written(r), QStringList{"small.txt"});
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"small.txt"});
}

// Files that need more room than the target has are said before the first one: nothing is
// written (the folder is not even made) unless --force, which writes what fits; a file that
// then meets the full disk says so.
TEST(recover_targets, a_target_without_room_is_said_before_the_first_file)
{
    target_mount_c target(target_kind::tmpfs_1mib);
    if (!target.error().isEmpty())
        GTEST_SKIP() << target.error().toStdString();
    QTemporaryDir dir;
    const fat_image_s img = make_fat_image(dir.path(), "fat.img", 16, false, 32768);
    const QString big = make_file(dir.path(), "BIG.BIN", 3000000, 1);
    const QString small = make_file(dir.path(), "SMALL.TXT", 6, 2);
    mtools("mcopy", img, {"-m", big, small, "::/"});
    mtools("mdel", img, {"::/BIG.BIN", "::/SMALL.TXT"});
    const QString out = target.path() + "/out";

    const run_s refused = recover({img.volume_path, "--out", out});
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.contains(
        QStringLiteral("the files need 2.86 MiB, but %1 has 1.00 MiB free; nothing was written").arg(out)))
        << refused.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));

    const run_s forced = recover({img.volume_path, "--out", out, "--force", "--json"});
    EXPECT_EQ(forced.code, 1);
    EXPECT_EQ(written(forced), QStringList{"#MALL.TXT"});
    EXPECT_EQ(failure(forced, "#IG.BIN"), "the target is full");
    EXPECT_EQ(leftovers(out), QStringList());
}

// A file that cannot be written says what stopped it, not a general failure.
TEST(recover_targets, failure_reasons_say_what_happened)
{
    QTemporaryDir dir;
    const fat_image_s fat = make_fat_image(dir.path(), "fat.img", 16, false, 32768);
    const QString file = make_file(dir.path(), "REPORT.TXT", 100, 1);
    mtools("mcopy", fat, {"-m", file, "::/"});
    mtools("mdel", fat, {"::/REPORT.TXT"});
    // An output folder whose path leaves no room below PATH_MAX for a file in it.
    QString deep = dir.filePath("deep");
    while (deep.size() < PATH_MAX - 8)
        deep += "/" + QString(std::min<qsizetype>(200, PATH_MAX - 9 - deep.size()), 'd');
    ASSERT_TRUE(QDir().mkpath(deep));

    // An NTFS volume cut short in the middle of a file larger than what is left of it.
    const ntfs_image_s ntfs = make_ntfs_image(dir.path(), "ntfs.img", {.mib = 64}, [](const QString& mount) {
        write_file(mount + "/big.bin", random_bytes(30 << 20, 2));
        QFile::remove(mount + "/big.bin");
    });
    ASSERT_TRUE(QFile::resize(ntfs.path, 20 << 20));

    struct case_s {
        QString volume, out, path, reason;
    };
    const case_s cases[] = {
        {fat.volume_path, deep, "#EPORT.TXT", "the path is longer than the system allows"},
        {ntfs.volume_path, dir.filePath("out"), "big.bin", "the file runs past the end of the volume"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        const run_s r = recover({c.volume, "--out", c.out, "--json"});
        EXPECT_EQ(r.code, 1) << r.err.toStdString();
        EXPECT_TRUE(failure(r, c.path).startsWith(c.reason)) << failure(r, c.path).toStdString();
        EXPECT_EQ(leftovers(c.out), QStringList());
    }
}
