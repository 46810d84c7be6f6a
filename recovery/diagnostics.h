#pragma once
// The one way the engine library reports what goes wrong or how far it got while it works
// (the FAT drive table's drive lines, the FAT scan's counts, a failed NTFS open): every such
// line goes to the sink the program chose. The command line sends them to stderr, so that
// stdout holds only its result; the window sends them to its log; tests and fuzzing silence
// them. Until a program chooses, lines go to stderr. Nothing of the library goes to stdout.
//
// Any thread may report; lines are handed to the sink one at a time.
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

// Receives one piece of text (a line or part of one, as the reporter formats it).
using diagnostic_sink = std::function<void(std::string_view text)>;

// Replaces the sink; an empty one silences every report.
void set_diagnostic_sink(diagnostic_sink sink);

// The sink that writes to stderr.
diagnostic_sink stderr_diagnostics();

// Formats (printf style) and hands the text to the sink; costs nothing when silenced.
void diagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Both sinks in turn.
diagnostic_sink both_diagnostics(diagnostic_sink first, diagnostic_sink second);

// A log file that takes the lines: appended, never through a symbolic link (a link at its
// name makes the log keep nothing; one at the older file's name is replaced, not followed),
// and kept under `limit` bytes: when a line would take it past that, the file becomes path + ".1" (replacing the
// older one) and a new file begins. Lines are held in memory and written out in pieces of
// 64 KiB, or when the last piece is a second old, or when flush() asks, so that a scan that
// reports every directory entry pays for few writes. Any thread may write and flush.
class diagnostic_log_c {
public:
    diagnostic_log_c(QString path, std::int64_t limit);
    ~diagnostic_log_c();
    diagnostic_log_c(const diagnostic_log_c&) = delete;
    diagnostic_log_c& operator=(const diagnostic_log_c&) = delete;

    void write(std::string_view text);
    void flush();
    const QString& path() const { return path_; }
    // A sink that writes here; the log must outlive every use of it.
    diagnostic_sink sink();

private:
    void write_out();  // with lock_ held
    void begin_file();

    const QString path_;
    const std::int64_t limit_;
    std::mutex lock_;
    int fd_ = -1;
    std::int64_t size_ = 0;  // the file's bytes, written and held
    std::string held_;
    std::chrono::steady_clock::time_point written_;
};
