/*
 * Shared helpers of the command-line tool: a stop-signal guard that turns the first signal into a
 * flag, escaping of text before it reaches the terminal, column widths for tables, output and
 * error lines, and a streaming JSON writer. err_line, json_failure, print_json and json_stream_c
 * share module state, so a failure object is printed only in JSON mode and only when no document
 * has been started. A mutex-guarded progress line redraws in place on a terminal and prints plain
 * lines otherwise. The file ends with size and duration texts and drive and volume lookups that
 * report their errors.
 */
#include "cli/cli_common.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <pthread.h>
#include <utility>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <cstdio>

#include "volumes/volume_lookup.h"

namespace {

// Set by set_json_output; json_failure prints nothing unless it is set.
bool json_output = false;
// Raised by print_json and by the outermost open of json_stream_c, so json_failure never adds a
// second document.
bool json_printed = false;
// The last text given to err_line, unescaped; json_failure uses it as the error reason.
QString last_error;
// These three are atomic because the signal handler writes them.
std::atomic<bool> interrupted{false};
std::atomic<int> signals_seen{0};
std::atomic<int> end_signal{0};
bool second_asks_ = false;

void on_interrupt(int signal)
{
    // The first one asks to stop; the next one ends the program at once, or with
    // second_asks is told to the caller, and only the one after that ends it.
    const int seen = ++signals_seen;
    if (seen == 1)
        interrupted = true;
    else if (seen == 2 && second_asks_)
        end_signal = signal;
    // With second_asks false the handler is removed after the first signal, so the next one gets
    // the default action and ends the program. With it true the handler is removed after the
    // second, so the third ends the program.
    if (!second_asks_ || seen >= 2)
        std::signal(signal, SIG_DFL);
}

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

// Resets all counters, so each new guard starts as if no signal had been seen.
interrupt_guard_c::interrupt_guard_c(bool second_asks)
{
    interrupted = false;
    signals_seen = 0;
    end_signal = 0;
    second_asks_ = second_asks;
    // A parent may hand its blocked signals down (a test harness, a supervisor); the handlers
    // only help when the signals reach them.
    sigset_t set;
    sigemptyset(&set);
    for (int s : stop_signals) {
        std::signal(s, on_interrupt);
        sigaddset(&set, s);
    }
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

interrupt_guard_c::~interrupt_guard_c()
{
    for (int s : stop_signals)
        std::signal(s, SIG_DFL);
}

bool interrupt_guard_c::take()
{
    // The exchange clears the flag. Only the first signal sets it, so take returns true at most
    // once per guard.
    return interrupted.exchange(false);
}

int interrupt_guard_c::ended()
{
    // Nonzero only after a second signal under second_asks, holding that signal's number.
    return end_signal;
}

QString printable(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Control characters and the marks that reorder text on the screen.
        const bool hidden =
            c.category() == QChar::Other_Control || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
        if (!hidden)
            out += c;
        else if (u < 0x100)
            out += QStringLiteral("\\x%1").arg(static_cast<unsigned>(u), 2, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\u%1").arg(static_cast<unsigned>(u), 4, 16, QLatin1Char('0'));
    }
    return out;
}

namespace {

// Whether a code point is shown two columns wide: the East Asian wide and full-width
// blocks (Hangul Jamo, CJK symbols and ideographs, kana, Hangul syllables, compatibility
// forms, full-width forms, the emoji blocks, and the supplementary ideograph planes).
bool wide(char32_t u)
{
    // The ranges are inclusive at both ends.
    static constexpr std::pair<char32_t, char32_t> ranges[] = {
        {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x2E80, 0x303E},   {0x3041, 0x33FF},
        {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},
        {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
        {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
    };
    for (const auto& [first, last] : ranges)
        if (u >= first && u <= last)
            return true;
    return false;
}

}  // namespace

int display_width(const QString& text)
{
    int columns = 0;
    // toUcs4 joins surrogate pairs, so U+20000 counts once, as 2 columns.
    for (const char32_t u : text.toUcs4()) {
        // Combining and format characters take no column: "e" followed by U+0301 is 1 column.
        switch (QChar::category(u)) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_Enclosing:
        case QChar::Other_Format:
            break;
        default:
            columns += wide(u) ? 2 : 1;
        }
    }
    return columns;
}

QString cell(const QString& text, int width)
{
    const QString shown = printable(text);
    // The width is measured after escaping, and longer text is never cut. "日本" is 4 columns, so a
    // width of 6 adds 2 spaces.
    return shown + QString(std::max(0, width - display_width(shown)), QLatin1Char(' '));
}

void err_line(const QString& text)
{
    last_error = text;
    // The flush keeps error lines in order with stdout when both go to one terminal.
    std::fprintf(stderr, "%s\n", printable(text).toLocal8Bit().constData());
    std::fflush(stderr);
}

void set_json_output(bool json)
{
    json_output = json;
}

void json_failure(int code)
{
    if (!json_output || json_printed || code == exit_ok)
        return;
    QString reason = last_error;
    // Drops the 13-character "vantrel-cli: " prefix that err_line callers add.
    if (reason.startsWith(QLatin1String("vantrel-cli: ")))
        reason = reason.mid(13);
    print_json(QJsonObject{{"error", reason.isEmpty() ? QStringLiteral("failed") : reason}, {"exit_status", code}});
}

void out_line(const QString& text)
{
    std::fprintf(stdout, "%s\n", printable(text).toLocal8Bit().constData());
    std::fflush(stdout);
}

void print_json(const QJsonObject& doc)
{
    json_printed = true;
    const QByteArray bytes = QJsonDocument(doc).toJson(QJsonDocument::Indented);
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void json_stream_c::write(std::string_view bytes)
{
    buffer_.append(bytes);
    // Output waits in the buffer until it reaches 64 KiB. With no container open it is written at
    // once, so the outermost closing bracket (written after the pop) goes out with everything
    // before it.
    if (buffer_.size() >= (1 << 16) || first_.empty()) {
        std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
        buffer_.clear();
    }
}

void json_stream_c::write(const QByteArray& bytes)
{
    write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

void json_stream_c::write_string(const QString& text)
{
    // Printable ASCII other than the quote and the backslash is written as it is; anything
    // else is left to Qt, whose escapes and UTF-8 the document must keep.
    const bool plain = std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x7F && c != u'"' && c != u'\\';
    });
    // Qt writes the one-element array ["a\"b"]; cutting the first and last byte leaves the quoted
    // string "a\"b".
    if (!plain) {
        const QByteArray quoted = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        write(quoted.mid(1, quoted.size() - 2));
        return;
    }
    // This appends without write's size check; the next write call sends it out.
    buffer_ += '"';
    for (const QChar c : text)
        buffer_ += static_cast<char>(c.unicode());
    buffer_ += '"';
}

void json_stream_c::element()
{
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // At top level, with no container open, no separator or indentation is written.
    if (first_.empty())
        return;
    // The first element of a container gets only indentation; the later ones get ",\n" first. The
    // second element at depth 2 gets ",\n" and 8 spaces.
    write(first_.back() ? QByteArray() : QByteArrayLiteral(",\n"));
    first_.back() = false;
    write(QByteArray(4 * static_cast<qsizetype>(first_.size()), ' '));
}

void json_stream_c::open(char bracket)
{
    element();
    if (first_.empty())
        json_printed = true;
    write(QByteArray(1, bracket) + '\n');
    first_.push_back(true);
}

void json_stream_c::close(char bracket)
{
    // An empty container gets no newline inside, so it prints as "[" and a newline followed by the
    // indented "]".
    const bool empty = first_.back();
    first_.pop_back();
    if (!empty)
        write(QByteArrayLiteral("\n"));
    write(QByteArray(4 * static_cast<qsizetype>(first_.size()), ' ') + bracket);
    if (first_.empty()) {
        write(QByteArrayLiteral("\n"));
        std::fflush(stdout);
    }
}

void json_stream_c::begin_object()
{
    open('{');
}

void json_stream_c::end_object()
{
    close('}');
}

void json_stream_c::begin_array()
{
    open('[');
}

void json_stream_c::end_array()
{
    close(']');
}

void json_stream_c::key(const QString& name)
{
    element();
    write_string(name);
    write(std::string_view(": "));
    // The value that follows then skips element()'s separator and stays on the key's line.
    after_key_ = true;
}

void json_stream_c::value(const QString& text)
{
    element();
    write_string(text);
}

void json_stream_c::value(double number)
{
    // Qt keeps a whole number below 2^53 as an integer and writes it so; others are left to it.
    constexpr double exact = 9007199254740992.0;
    // The range check keeps the cast to int64 defined: 3.0 is written as "3", while 2.5 and 2^53
    // go through QJsonValue.
    if (number > -exact && number < exact && number == static_cast<double>(static_cast<std::int64_t>(number))) {
        element();
        write(QByteArray::number(static_cast<qint64>(number)));
        return;
    }
    value(QJsonValue(number));
}

void json_stream_c::value(bool flag)
{
    element();
    write(std::string_view(flag ? "true" : "false"));
}

void json_stream_c::value(const QJsonValue& v)
{
    element();
    // Qt's text of the value as the element of an array at depth 1 ("[\n    VALUE\n]\n"), its
    // lines moved to the depth written here.
    const QByteArray text = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Indented);
    const QByteArray indent(4 * static_cast<qsizetype>(first_.size()), ' ');
    // Cutting 2 bytes at the front and 3 at the end drops "[\n" and "\n]\n". For {"a":1} this
    // leaves "    {", "        \"a\": 1" and "    }"; each line loses 4 spaces, and lines after
    // the first get this depth's indent.
    const QList<QByteArray> lines = text.mid(2, text.size() - 2 - 3).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            write('\n' + indent);
        write(lines[i].mid(4));
    }
}

void json_stream_c::members(const QJsonObject& obj, const QString& after, const QString& before)
{
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        // Only keys strictly between after and before are written, and an empty bound sets no
        // limit. With after "b" and before "d", "c" is written but "b" and "d" are not.
        if ((!after.isEmpty() && it.key() <= after) || (!before.isEmpty() && it.key() >= before))
            continue;
        key(it.key());
        value(it.value());
    }
}

progress_line_c::progress_line_c() : tty_(::isatty(STDERR_FILENO))
{
    clock_.start();
}

void progress_line_c::print(const QString& text, bool end)
{
    const QByteArray line = printable(text).toLocal8Bit();
    // On a terminal, \r and ESC[K overwrite the previous progress text; end adds the newline that
    // keeps the last one.
    if (tty_)
        std::fprintf(stderr, "\r%s\033[K%s", line.constData(), end ? "\n" : "");
    else
        std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
    // True only while an unfinished line sits on the terminal; above() relies on it to clear that
    // line.
    shown_ = tty_ && !end;
    last_ = clock_.elapsed();
}

void progress_line_c::show(const QString& text)
{
    // The mutex keeps show, done and above from interleaving their output.
    const std::lock_guard<std::mutex> hold(lock_);
    const qint64 now = clock_.elapsed();
    // A line is drawn at most every 200 ms on a terminal and every 5 s otherwise; last_ below 0
    // draws at once.
    if (last_ < 0 || now - last_ >= (tty_ ? 200 : 5000))
        print(text, false);
}

void progress_line_c::done(const QString& text)
{
    const std::lock_guard<std::mutex> hold(lock_);
    print(text, true);
}

void progress_line_c::above(const QString& text, bool on_stdout)
{
    const std::lock_guard<std::mutex> hold(lock_);
    if (shown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
        last_ = -1;  // drawn again at the next show
    }
    if (on_stdout)
        out_line(text);
    else
        err_line(text);
}

QString duration_text(double seconds)
{
    // Rounds to whole seconds: 59.6 becomes "1 min 0 s", and 3725 becomes "1 h 2 min" with the
    // seconds dropped.
    const qint64 s = static_cast<qint64>(seconds + 0.5);
    if (s < 60)
        return QStringLiteral("%1 s").arg(s);
    if (s < 3600)
        return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1 h %2 min").arg(s / 3600).arg(s % 3600 / 60);
}

QString human_size(std::uint64_t bytes)
{
    // IEC units with two decimals in the C locale, for example 1536 gives "1.50 KiB".
    return QLocale::c().formattedDataSize(static_cast<qint64>(bytes), 2, QLocale::DataSizeIecFormat);
}

bool load_drives(const QStringList& images)
{
    // The error is printed with the tool's prefix, and false tells the caller no drives were
    // loaded.
    if (const QString error = use_drive_images(images); !error.isEmpty()) {
        err_line(QStringLiteral("vantrel-cli: ") + error);
        return false;
    }
    return true;
}

std::optional<drive_item_s> resolve_drive(const QString& name, const QStringList& images)
{
    return reported(find_named_drive(name, images), "drives");
}

std::optional<volume_item_s> resolve_volume(const QString& name, const QStringList& images)
{
    return reported(find_named_volume(name, images), "volumes");
}
