// The log file that takes the engines' lines: bounded in size with one older file kept, and
// never written through a symbolic link.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <string>

#include "recovery/diagnostics.h"

namespace {

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace

TEST(diagnostic_log, begins_anew_past_its_limit_and_keeps_the_older_file)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("engine.log");
    // Something from an earlier run is kept in front of the new lines.
    ASSERT_TRUE(write_file(path, "earlier\n"));

    {
        diagnostic_log_c log(path, 100);
        for (int i = 0; i < 40; ++i) {
            log.write("line " + std::to_string(i) + "\n");
            if (i == 2) {
                log.flush();
                EXPECT_EQ(read_all(path), "earlier\nline 0\nline 1\nline 2\n");
            }
        }
        // A text longer than the whole limit is cut to it.
        log.write(std::string(300, 'x'));
        log.flush();
        EXPECT_EQ(read_all(path), QByteArray(100, 'x'));
        log.write("last\n");
    }  // the lines still held are written out when the log goes
    EXPECT_EQ(read_all(path), "last\n");
    EXPECT_EQ(read_all(path + ".1"), QByteArray(100, 'x'));

    // Every file it began held at most the limit: write lines again and look at each file.
    diagnostic_log_c log(path, 100);
    for (int i = 0; i < 25; ++i) {
        log.write("0123456789\n");
        log.flush();
        EXPECT_LE(QFile(path).size(), 100) << i;
        EXPECT_LE(QFile(path + ".1").size(), 100) << i;
    }
    EXPECT_GT(QFile(path + ".1").size(), 80);
}

TEST(diagnostic_log, keeps_nothing_through_a_symbolic_link)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("precious");
    ASSERT_TRUE(write_file(target, "keep me\n"));
    for (const QString& link : {dir.filePath("engine.log"), dir.filePath("dangling.log")}) {
        SCOPED_TRACE(link.toStdString());
        ASSERT_TRUE(QFile::link(link.endsWith("engine.log") ? target : dir.filePath("nowhere"), link));
        diagnostic_log_c log(link, 1000);
        const diagnostic_sink sink = log.sink();
        sink("a line\n");
        log.flush();
    }
    EXPECT_EQ(read_all(target), "keep me\n");
    EXPECT_FALSE(QFile::exists(dir.filePath("nowhere")));
}
