// A FUSE file system for tests that serves one image file read-only, as a damaged or slow
// disk would: reads that touch a configured byte range fail with EIO, and every read may be
// delayed. Files are opened with direct I/O, so each read reaches this program with the
// caller's own offset and length (no page cache widens a failure to whole pages).
//
//   vantrel-failing-fs IMAGE MOUNTPOINT [--bad OFF:LEN[,OFF:LEN...]] [--delay-ms N]
//                      [--slow-while PATH] [--name NAME]
//
// With --slow-while the delay holds only while PATH exists, and then looking up a name in
// the mount waits too (a slow disk is slow to say what it holds); a test makes the disk slow
// once its fixtures are read.
//
// The file appears as MOUNTPOINT/NAME (the image's own name unless given). The program runs
// in the foreground until the mount is taken down (fusermount3 -u, umount) or it gets
// SIGTERM or SIGINT. See tests/support/failing_mount.h for the helper that tests use.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct range_s {
    std::uint64_t first;
    std::uint64_t last;  // one past the end
};

struct served_s {
    int fd = -1;
    std::uint64_t size = 0;
    std::string name;
    std::vector<range_s> bad;
    unsigned delay_ms = 0;
    std::string slow_while;  // the delay holds only while this path exists; always when empty
};

served_s served;

bool is_file(const char* path)
{
    return path[0] == '/' && served.name == path + 1;
}

bool slow_now()
{
    if (served.delay_ms == 0)
        return false;
    struct stat st {};
    return served.slow_while.empty() || ::stat(served.slow_while.c_str(), &st) == 0;
}

void wait_if_slow()
{
    if (slow_now())
        std::this_thread::sleep_for(std::chrono::milliseconds(served.delay_ms));
}

int fs_getattr(const char* path, struct stat* st, fuse_file_info*)
{
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 2;
        return 0;
    }
    if (!served.slow_while.empty())
        wait_if_slow();
    if (!is_file(path))
        return -ENOENT;
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(served.size);
    return 0;
}

int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, served.name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int fs_open(const char* path, fuse_file_info* fi)
{
    if (!is_file(path))
        return -ENOENT;
    if ((fi->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    fi->direct_io = 1;
    return 0;
}

// A read that touches a failing range fails whole, as a drive's read of a bad sector does.
int fs_read(const char* path, char* buf, size_t n, off_t off, fuse_file_info*)
{
    if (!is_file(path))
        return -ENOENT;
    wait_if_slow();
    const auto at = static_cast<std::uint64_t>(off);
    if (at >= served.size)
        return 0;
    if (n > served.size - at)
        n = static_cast<size_t>(served.size - at);
    for (const range_s& r : served.bad)
        if (at < r.last && at + n > r.first)
            return -EIO;
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(served.fd, buf + done, n - done, off + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -errno;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int>(done);
}

int usage()
{
    std::fprintf(stderr,
                 "usage: vantrel-failing-fs IMAGE MOUNTPOINT [--bad OFF:LEN[,OFF:LEN...]] [--delay-ms N] "
                 "[--slow-while PATH] [--name NAME]\n");
    return 2;
}

bool parse_ranges(const char* text, std::vector<range_s>& out)
{
    const char* p = text;
    while (*p) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long first = std::strtoull(p, &end, 10);
        if (errno || end == p || *end != ':')
            return false;
        p = end + 1;
        const unsigned long long len = std::strtoull(p, &end, 10);
        if (errno || end == p || len == 0 || (*end != ',' && *end != '\0'))
            return false;
        out.push_back({first, first + len});
        p = *end == ',' ? end + 1 : end;
    }
    return !out.empty();
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> plain;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--bad" && has_value) {
            if (!parse_ranges(argv[++i], served.bad))
                return usage();
        } else if (a == "--delay-ms" && has_value) {
            served.delay_ms = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--slow-while" && has_value) {
            served.slow_while = argv[++i];
        } else if (a == "--name" && has_value) {
            served.name = argv[++i];
        } else if (a.rfind("--", 0) == 0) {
            return usage();
        } else {
            plain.push_back(a);
        }
    }
    if (plain.size() != 2)
        return usage();
    served.fd = ::open(plain[0].c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (served.fd < 0 || ::fstat(served.fd, &st) != 0) {
        std::fprintf(stderr, "vantrel-failing-fs: cannot open %s: %s\n", plain[0].c_str(), std::strerror(errno));
        return 1;
    }
    served.size = static_cast<std::uint64_t>(st.st_size);
    if (served.name.empty()) {
        const std::size_t slash = plain[0].rfind('/');
        served.name = slash == std::string::npos ? plain[0] : plain[0].substr(slash + 1);
    }
    if (served.name.empty() || served.name.find('/') != std::string::npos)
        return usage();

    fuse_operations ops{};
    ops.getattr = fs_getattr;
    ops.readdir = fs_readdir;
    ops.open = fs_open;
    ops.read = fs_read;
    // Foreground, one thread (reads are answered in order), read-only; others (a loop device
    // set up by root, a test run as another user) may read it too.
    std::vector<std::string> args = {
        "vantrel-failing-fs", "-f", "-s", "-o", "ro,allow_other,fsname=vantrel-failing", plain[1]};
    if (::geteuid() != 0)
        args[4] = "ro,fsname=vantrel-failing";
    std::vector<char*> fuse_argv;
    for (std::string& s : args)
        fuse_argv.push_back(s.data());
    return fuse_main(static_cast<int>(fuse_argv.size()), fuse_argv.data(), &ops, nullptr);
}
