/*
 * Builds the preview of one recovered row: extension checks choose image decoding, byte heuristics
 * choose between text and a hex dump, and text is decoded through byte-order marks, a UTF-16LE
 * guess, UTF-8 and then a code page picked from the language. file_preview_c runs on its own
 * thread. start_row clears the previous result and starts run, which copies the row into a
 * temporary folder through recovery_writer_c and fills image, text or head, plus ready and reason.
 * A new row is refused while a run is still going, and the destructor waits for the run to end.
 */
#include "results/file_preview.h"

#include <QFile>
#include <QImageReader>
#include <QStringDecoder>

#include <QDateTime>

#include "recovery/recovery_session.h"
#include "recovery/recovery_writer.h"
#include "settings/localisation.h"

bool preview_as_image(const QString& name)
{
    // Matched by suffix without regard to case, so "PHOTO.JPEG" counts as an image.
    static const char* const kinds[] = {".bmp", ".gif", ".jpg",  ".jpeg", ".png", ".pbm", ".pgm",
                                        ".ppm", ".tif", ".tiff", ".xbm",  ".xpm", ".webp"};
    for (const char* k : kinds)
        if (name.endsWith(QLatin1String(k), Qt::CaseInsensitive))
            return true;
    return false;
}

namespace {

// The bytes without an incomplete UTF-8 character at their end (a read that stopped in
// the middle of one).
QByteArrayView without_cut_character(QByteArrayView bytes)
{
    qsizetype start = bytes.size();
    // At most four bytes are examined from the end. Example: a tail of E2 82 skips the
    // continuation byte 82 and stops at lead E2, which needs 3 bytes while only 2 remain, so both
    // are cut. A final ASCII byte needs 1 and keeps everything. Four continuation bytes in a row
    // return the bytes unchanged.
    for (int back = 0; back < 4 && start > 0; ++back) {
        const auto c = static_cast<unsigned char>(bytes[start - 1]);
        --start;
        if ((c & 0xC0) != 0x80) {
            // A lead byte: its character needs this many bytes.
            const qsizetype need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            return bytes.size() - start < need ? bytes.first(start) : bytes;
        }
    }
    return bytes;
}

QString until_nul(QString text)
{
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);
    return text;
}

}  // namespace

namespace {

// Whether the bytes look like UTF-16 little-endian text without a mark: at least two
// characters, and nearly every second byte 0 while the others are not.
bool looks_like_utf16le(QByteArrayView bytes)
{
    // Only the hex-preview length is sampled, rounded down to whole pairs: 9 bytes become 8, four
    // characters.
    const qsizetype n = std::min<qsizetype>(bytes.size(), preview_hex_bytes) & ~qsizetype(1);
    if (n < 4)
        return false;
    qsizetype high_zero = 0, low_zero = 0;
    for (qsizetype i = 0; i < n; i += 2) {
        low_zero += bytes[i] == 0;
        high_zero += bytes[i + 1] == 0;
    }
    const qsizetype chars = n / 2;
    // With 20 characters, at least 18 odd bytes must be zero and at most 1 even byte may be.
    return high_zero * 10 >= chars * 9 && low_zero * 10 < chars;
}

}  // namespace

QString preview_text(const QByteArray& head, const char* code_page)
{
    const auto starts = [&](std::initializer_list<unsigned char> mark) {
        qsizetype i = 0;
        for (unsigned char m : mark)
            if (i >= head.size() || static_cast<unsigned char>(head[i++]) != m)
                return false;
        // A mark counts only when more bytes follow it, so a head made of a bare mark falls
        // through to the later checks.
        return head.size() > qsizetype(mark.size());
    };
    if (starts({0xFF, 0xFE}) || starts({0xFE, 0xFF})) {
        QStringDecoder decode(starts({0xFF, 0xFE}) ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        const QByteArrayView body = QByteArrayView(head).sliced(2);
        // An odd trailing byte is dropped so the decoder gets whole UTF-16 units, and the text
        // ends at the first NUL character.
        return until_nul(decode(body.first(body.size() & ~qsizetype(1))));
    }
    if (starts({0xEF, 0xBB, 0xBF}))
        return until_nul(QString::fromUtf8(QByteArrayView(head).sliced(3)));
    if (looks_like_utf16le(head)) {
        QStringDecoder decode(QStringConverter::Utf16LE);
        return until_nul(decode(QByteArrayView(head).first(head.size() & ~qsizetype(1))));
    }
    QByteArrayView bytes(head);
    // Text stops at the first NUL byte before any decoding.
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0)
        bytes = bytes.first(nul);
    // A mark with nothing behind it is no mark: its bytes stand as they are.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromLatin1(bytes);
    // UTF-8 is tried first. On a decoding error the language's code page is tried if the codec
    // exists, and Latin-1 is the last resort because it maps every byte.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8(without_cut_character(bytes));
    if (!utf8.hasError())
        return text;
    if (code_page != nullptr) {
        QStringDecoder local(code_page, QStringConverter::Flag::Stateless);
        if (local.isValid())
            return local(bytes);
    }
    return QString::fromLatin1(bytes);
}

bool preview_is_binary(QByteArrayView head)
{
    // UTF-16 text has many zero bytes, so it is recognised before the zero and control-byte tests
    // below could call it binary.
    if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF") || looks_like_utf16le(head))
        return false;
    if (!head.isEmpty() && head[0] == 0)
        return true;
    const QByteArrayView first = head.first(std::min<qsizetype>(head.size(), preview_hex_bytes));
    qsizetype control = 0;
    for (const char c : first) {
        const auto b = static_cast<unsigned char>(c);
        // Tab, line feed, vertical tab, form feed, carriage return and escape occur in text.
        control += (b < 0x20 && (b < 0x09 || b > 0x0D) && b != 0x1B) || b == 0x7F;
    }
    // Binary when more than 3% of the sampled bytes are control bytes. In 200 bytes, 7 control
    // bytes give 700 > 600 (binary), while 6 give 600 (text).
    return control * 100 > first.size() * 3;
}

const char* preview_code_page(const QString& language_code)
{
    if (language_code == QLatin1String("cn"))
        return "GB18030";
    if (language_code == QLatin1String("hk"))
        return "Big5";
    if (language_code == QLatin1String("jp"))
        return "Shift_JIS";
    if (language_code == QLatin1String("ar"))
        return "windows-1256";
    // Every other language code falls back here.
    return "windows-1252";
}

QString preview_hex(QByteArrayView head)
{
    QString out;
    for (qsizetype line = 0; line < head.size(); line += 16) {
        const QByteArrayView bytes = head.sliced(line, std::min<qsizetype>(16, head.size() - line));
        QString hex, chars;
        // Each line holds 16 slots with an extra space after the eighth. A short last line is
        // padded three spaces per missing byte so its character column lines up with the lines
        // above.
        for (qsizetype i = 0; i < 16; ++i) {
            if (i < bytes.size()) {
                const auto b = static_cast<unsigned char>(bytes[i]);
                hex += QStringLiteral("%1 ").arg(b, 2, 16, QLatin1Char('0')).toUpper();
                chars += b >= 0x20 && b < 0x7F ? QChar(b) : QLatin1Char('.');
            } else {
                hex += QLatin1String("   ");
            }
            if (i == 7)
                hex += QLatin1Char(' ');
        }
        if (!out.isEmpty())
            out += QLatin1Char('\n');
        out += QStringLiteral("%1  %2 %3").arg(line, 4, 16, QLatin1Char('0')).arg(hex, chars);
    }
    return out;
}

QString preview_summary(const recovery_item_s& row, const QByteArray& head)
{
    const qsizetype dot = row.name.lastIndexOf(QLatin1Char('.'));
    // Requiring dot > 0 means a name like ".profile" or one ending in a dot gets no extension and
    // shows as unknown type.
    const QString extension = dot > 0 && dot + 1 < row.name.size() ? row.name.mid(dot + 1).toUpper() : QString();
    QStringList lines;
    lines << translate("preview_type").arg(extension.isEmpty() ? translate("preview_type_unknown") : extension);
    lines << QStringLiteral("%1: %2 (%3)")
                 .arg(translate("drive_size"), format_size(row.size), translate("preview_bytes").arg(row.size));
    const auto date = [](std::int64_t seconds) {
        return QDateTime::fromSecsSinceEpoch(seconds).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    // A date of 0 means none and is left out.
    if (row.date1 != 0)
        lines << QStringLiteral("%1: %2").arg(translate("recovery_date1"), date(row.date1));
    if (row.date2 != 0)
        lines << QStringLiteral("%1: %2").arg(translate("recovery_date2"), date(row.date2));
    lines << QString() << translate("preview_first_bytes").arg(std::min<qsizetype>(head.size(), preview_hex_bytes));
    lines << preview_hex(QByteArrayView(head).first(std::min<qsizetype>(head.size(), preview_hex_bytes)));
    return lines.join(QLatin1Char('\n'));
}

file_preview_c::file_preview_c(recovery_session_c& session, QObject* parent)
    : QThread(parent), session_(session), dir_(QDir::tempPath() + QStringLiteral("/vantrel-preview-XXXXXX"))
{
}

file_preview_c::~file_preview_c()
{
    // The thread writes this object's fields, so it must finish before they are destroyed.
    wait();
}

bool file_preview_c::start_row(const recovery_item_s& next)
{
    // A caller gets false while the previous row is still being built and must ask again later.
    if (isRunning())
        return false;
    row = next;
    ready = false;
    image = QImage();
    text.clear();
    binary = false;
    head.clear();
    // The code page is chosen on the calling thread, before run starts.
    code_page_ = preview_code_page(language_code());
    reason.clear();
    // Only the copy shown last is kept.
    if (!copy_path.isEmpty())
        QFile::remove(copy_path);
    copy_path.clear();
    start();
    return true;
}

void file_preview_c::run()
{
    if (!dir_.isValid()) {
        reason = QStringLiteral("no temporary folder for the preview: %1").arg(dir_.errorString());
        return;
    }
    recovery_writer_c writer(session_);
    const QList<recovery_outcome_s> outcomes =
        writer.write({recovery_row_s{QStringLiteral("/"), row}}, dir_.path(), false);
    // With no outcome at all, reason stays empty.
    if (outcomes.isEmpty() || !outcomes[0].written()) {
        reason = outcomes.isEmpty() ? QString() : outcomes[0].reason;
        return;
    }
    // The copy's path is kept so the next start_row can delete it.
    copy_path = dir_.path() + QLatin1Char('/') + outcomes[0].path;
    if (preview_as_image(row.name)) {
        QImageReader reader(copy_path);
        reader.setAutoTransform(true);  // a camera photo stands as it was taken
        // A large photo is decoded at about the size the page can show.
        const QSize full = reader.size();
        // Example: a 4000×3000 photo is decoded at 1600×1200.
        if (full.isValid() && (full.width() > 1600 || full.height() > 1600))
            reader.setScaledSize(full.scaled(1600, 1600, Qt::KeepAspectRatio));
        image = reader.read();
        // A picture that does not decode (damaged, or overwritten since it was deleted) is
        // not shown as text: its bytes would only be noise.
        ready = !image.isNull();
        if (!ready)
            reason = reader.errorString();
        return;
    }
    QFile f(copy_path);
    if (!f.open(QIODevice::ReadOnly)) {
        reason = f.errorString();
        return;
    }
    // At most preview_text_bytes are read. For binary data only the first preview_hex_bytes of
    // them are kept for the hex view.
    const QByteArray bytes = f.read(preview_text_bytes);
    if (preview_is_binary(bytes)) {
        binary = true;
        head = bytes.first(std::min<qsizetype>(bytes.size(), preview_hex_bytes));
    } else {
        text = preview_text(bytes, code_page_);
    }
    ready = true;
}
