// The preview's rules: text by its byte-order mark, pictures by their extension through the
// image plug-ins. The preview through the page is in recovery_page_test.cpp.
#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>

#include "results/file_preview.h"

TEST(preview_text, follows_the_byte_order_mark_and_ends_at_a_nul)
{
    // Builds the bytes from ints, so that bytes above 0x7F and zero bytes can be written in a
    // braced list; a plain string literal would end at its first NUL.
    const auto bytes = [](std::initializer_list<int> b) {
        QByteArray out;
        for (int c : b)
            out.append(char(c));
        return out;
    };
    // One case per line of the table: `what` names the case in a failure message, `head` is the
    // bytes read from the file's start, and `expected` is the text the preview must show.
    struct case_s {
        const char* what;
        QByteArray head;
        QString expected;
    } cases[] = {
        {"UTF-16 little-endian after FF FE", bytes({0xFF, 0xFE, 'H', 0, 'i', 0, 0xFC, 0}), QString::fromUtf8("Hiü")},
        {"UTF-16 big-endian after FE FF", bytes({0xFE, 0xFF, 0, 'H', 0, 'i'}), "Hi"},
        {"an odd last byte of UTF-16 is dropped", bytes({0xFF, 0xFE, 'A', 0, 'B'}), "A"},
        {"UTF-8 after its mark", bytes({0xEF, 0xBB, 0xBF, 0xC3, 0xA9, 't', 0xC3, 0xA9}), QString::fromUtf8("été")},
        {"the mark alone is three Latin-1 characters", bytes({0xEF, 0xBB, 0xBF}), QString::fromLatin1("\xEF\xBB\xBF")},
        {"two bytes FF FE alone are Latin-1", bytes({0xFF, 0xFE}), QString::fromLatin1("\xFF\xFE")},
        {"valid UTF-8 without a mark", QByteArray("caf\xC3\xA9"), QString::fromUtf8("café")},
        {"a character cut by the end of the read", QByteArray("ab\xE2\x82"), "ab"},
        {"not UTF-8: one Latin-1 character a byte", QByteArray("caf\xE9 ok"), QString::fromLatin1("caf\xE9 ok")},
        {"a NUL ends the text", QByteArray("one\0two", 7), "one"},
        {"a NUL ends UTF-16 too", bytes({0xFF, 0xFE, 'a', 0, 0, 0, 'b', 0}), "a"},
        {"UTF-16 little-endian without a mark", bytes({'N', 0, 'o', 0, 't', 0, 'e', 0}), "Note"},
    };
    // Each head goes through preview_text without a code page, so text that is not UTF-8 falls
    // back to one Latin-1 character per byte.
    for (const case_s& c : cases)
        EXPECT_EQ(preview_text(c.head), c.expected) << c.what;
}

// Text that is not UTF-8 is read in the code page of the window's language.
TEST(preview_text, reads_text_without_a_mark_in_the_languages_code_page)
{
    // Each case pairs a window language with bytes that only that language's code page reads as
    // the expected text; the last case checks that valid UTF-8 still wins over the code page.
    struct case_s {
        const char* language;
        QByteArray head;
        QString expected;
    } cases[] = {
        {"cn", QByteArray("\xC4\xE3\xBA\xC3"), QString::fromUtf8("你好")},
        {"hk", QByteArray("\xA7\x41\xA6\x6E"), QString::fromUtf8("你好")},
        {"jp", QByteArray("\x82\xB1\x82\xF1"), QString::fromUtf8("こん")},
        {"de", QByteArray("Gr\xFC\xDF \x80"), QString::fromUtf8("Grüß €")},
        {"cn", QByteArray("caf\xC3\xA9"), QString::fromUtf8("café")},  // valid UTF-8 stays UTF-8
    };
    for (const case_s& c : cases)
        EXPECT_EQ(preview_text(c.head, preview_code_page(QString::fromLatin1(c.language))), c.expected) << c.language;
}

TEST(preview_is_binary, tells_text_from_other_bytes)
{
    QByteArray random(600, 0);
    // Fills the bytes with (i*7919+13)%251, for example 13 at i=0 and 151 at i=1. Over 251
    // consecutive values of i every value from 0 to 250 appears, NUL included.
    for (int i = 0; i < random.size(); ++i)
        random[i] = char((i * 7919 + 13) % 251);
    QByteArray utf16;
    // Each ASCII byte followed by a zero byte gives UTF-16 little-endian text with no byte-order
    // mark.
    for (const char c : QByteArray("a line of text\r\n"))
        utf16.append(c).append('\0');
    struct case_s {
        const char* what;
        QByteArray head;
        bool binary;
    } cases[] = {
        {"ASCII text with tabs and line ends", QByteArray("name\tsize\r\nphoto\t12\n\f"), false},
        {"UTF-8 text", QByteArray("Grüße aus Köln"), false},
        {"UTF-16 without a mark", utf16, false},
        {"UTF-16 with its mark", QByteArray("\xFF\xFEh\0i\0", 6), false},
        {"spread bytes of every value", random, true},
        {"a file that starts with a NUL", QByteArray("\0\0\0\x01text", 8), true},
        {"an executable's header", QByteArray("MZ\x90\0\x03\0\0\0\x04\0\0\0\xFF\xFF\0\0", 16), true},
        {"nothing at all", QByteArray(), false},
    };
    // An empty head counts as text, not binary.
    for (const case_s& c : cases)
        EXPECT_EQ(preview_is_binary(c.head), c.binary) << c.what;
}

TEST(preview_hex, gives_offset_bytes_and_characters_per_line)
{
    // The 22 bytes are four header bytes and 18 printable ones. They fill one full line of 16
    // bytes and a second line of 6.
    const QString hex =
        preview_hex(QByteArray("PK\x03\x04"
                               "0123456789abcdefXY",
                               22));
    // Each line has a four-digit hex offset, then 16 bytes with an extra space after the eighth,
    // then the same bytes as characters with '.' for unprintable ones. The short last line is
    // padded so its characters start in the same column.
    EXPECT_EQ(hex, QStringLiteral("0000  50 4B 03 04 30 31 32 33  34 35 36 37 38 39 61 62  PK..0123456789ab\n"
                                  "0010  63 64 65 66 58 59                                 cdefXY"));
}

TEST(preview_as_image, goes_by_the_extension_in_any_case)
{
    // The extension matches in any letter case.
    for (const char* name : {"Photo.JPEG", "scan.TIFF", "a.tif", "x.png", "y.GIF", "z.bmp"})
        EXPECT_TRUE(preview_as_image(name)) << name;
    // "png" has no dot, so it has no extension. For "photo.jpg.txt" only the last suffix counts.
    for (const char* name : {"notes.txt", "png", "archive.zip", "photo.jpg.txt"})
        EXPECT_FALSE(preview_as_image(name)) << name;
    // TIFF comes from the image-formats plug-ins that the setup installs.
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("tiff"));
}
