/*
 * Keeps one process-wide sink behind a mutex, formats engine reports for it, and implements a
 * size-limited, buffered log file that can serve as such a sink. diagnostic() calls the sink while
 * holding the lock that set_diagnostic_sink takes, so reports never overlap and a sink is never
 * swapped during a call. diagnostic_log_c has its own lock: write trims, rotates and holds text,
 * and write_out empties what is held to the descriptor.
 */
#include "recovery/diagnostics.h"

#include <QFile>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "disk/no_link_file.h"

namespace {

struct sink_s {
    std::mutex lock;
    diagnostic_sink sink = stderr_diagnostics();
};

// Never destroyed: engine threads may still report while the process exits.
sink_s& current()
{
    // Allocated once and never freed, so no static destructor runs before late reports.
    static sink_s* s = new sink_s;
    return *s;
}

}  // namespace

void set_diagnostic_sink(diagnostic_sink sink)
{
    const std::lock_guard<std::mutex> g(current().lock);
    current().sink = std::move(sink);
}

diagnostic_sink stderr_diagnostics()
{
    return [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); };
}

void diagnostic(const char* format, ...)
{
    sink_s& s = current();
    const std::lock_guard<std::mutex> g(s.lock);
    if (!s.sink)
        return;
    char small[256];
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    // The first vsnprintf uses up args, and the copy lets a long text be formatted a second time.
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    // A 300-character text returns n = 300, which is too long for small, so big gets 301 bytes and
    // the second pass writes it whole.
    if (static_cast<std::size_t>(n) < sizeof small) {
        va_end(again);
        s.sink(std::string_view(small, static_cast<std::size_t>(n)));
        return;
    }
    std::vector<char> big(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, again);
    va_end(again);
    s.sink(std::string_view(big.data(), static_cast<std::size_t>(n)));
}

diagnostic_sink both_diagnostics(diagnostic_sink first, diagnostic_sink second)
{
    return [first = std::move(first), second = std::move(second)](std::string_view text) {
        if (first)
            first(text);
        if (second)
            second(text);
    };
}

namespace {

constexpr std::size_t log_piece = 1 << 16;
constexpr auto log_delay = std::chrono::seconds(1);

}  // namespace

diagnostic_log_c::diagnostic_log_c(QString path, std::int64_t limit) : path_(std::move(path)), limit_(limit)
{
    const std::lock_guard<std::mutex> g(lock_);
    begin_file();
}

diagnostic_log_c::~diagnostic_log_c()
{
    const std::lock_guard<std::mutex> g(lock_);
    write_out();
    if (fd_ >= 0)
        ::close(fd_);
}

void diagnostic_log_c::begin_file()
{
    fd_ = open_no_link(path_, no_link_mode::append);
    size_ = 0;
    struct stat st {};
    // size_ starts at the file's present length, so text from earlier runs counts toward the
    // limit.
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0)
        size_ = st.st_size;
    written_ = std::chrono::steady_clock::now();
}

void diagnostic_log_c::write_out()
{
    std::string_view rest(held_);
    while (fd_ >= 0 && !rest.empty()) {
        const ssize_t n = ::write(fd_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // a full disk: what is held is dropped, the scan goes on
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    held_.clear();
    written_ = std::chrono::steady_clock::now();
}

void diagnostic_log_c::write(std::string_view text)
{
    const std::lock_guard<std::mutex> g(lock_);
    if (fd_ < 0)
        return;
    // With a limit of 1000, a 1500-byte text keeps only its first 1000 bytes.
    if (text.size() > static_cast<std::size_t>(limit_))
        text = text.substr(0, static_cast<std::size_t>(limit_));
    // With limit 1000, size_ 900 and a 200-byte text, the held text is first written to the old
    // file, which is then renamed, and a fresh file is opened. A file that is still empty is never
    // rotated.
    if (size_ > 0 && size_ + static_cast<std::int64_t>(text.size()) > limit_) {
        write_out();
        ::close(fd_);
        const QByteArray name = QFile::encodeName(path_);
        ::rename(name.constData(), (name + ".1").constData());
        begin_file();
        if (fd_ < 0)
            return;
    }
    held_.append(text);
    size_ += static_cast<std::int64_t>(text.size());
    // The age is checked only when text arrives, so held text waits for the next write, flush() or
    // the destructor.
    if (held_.size() >= log_piece || std::chrono::steady_clock::now() - written_ >= log_delay)
        write_out();
}

void diagnostic_log_c::flush()
{
    const std::lock_guard<std::mutex> g(lock_);
    write_out();
}

diagnostic_sink diagnostic_log_c::sink()
{
    return [this](std::string_view text) { write(text); };
}
