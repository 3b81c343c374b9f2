/*
 * Loads text files written in several encodings and line-end styles, and checks that ZelString and
 * LanguageEntries::Read agree on the lines and refuse what is not text. The fixture writes each
 * byte array to a new numbered file in a temporary folder, so cases never share a file, and Utf16
 * builds byte-order-marked UTF-16 input. Missing, oversized, binary or control-laden files are
 * expected to raise ETextFileError. A LanguageEntries range that holds an over-long line is
 * refused, while a range beside it is read.
 */
#include "tools/ZelString.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <random>

#include "translation/LanguageEntries.h"

namespace harvel {
namespace {

class TextFiles : public ::testing::Test {
protected:
    QString Write(const QByteArray& bytes) {
        // ++count gives f1.lng, f2.lng and so on, one new file per call.
        const QString path = dir.filePath(QStringLiteral("f%1.lng").arg(++count));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QTemporaryDir dir;
    int count = 0;
};

QByteArray Utf16(const QString& text, bool bigEndian) {
    QByteArray bytes(bigEndian ? "\xFE\xFF" : "\xFF\xFE", 2);
    // Each QChar is one UTF-16 code unit, written high byte first for big endian and low byte
    // first otherwise, after the matching byte-order mark.
    for (const QChar ch : text) {
        const char high = static_cast<char>(ch.unicode() >> 8);
        const char low = static_cast<char>(ch.unicode() & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

TEST_F(TextFiles, EveryEncodingGivesTheSameLines) {
    // Characters that Windows-1252 holds, some of them outside Latin-1.
    const QString text = QStringLiteral("Zugehörige Zeit 1\r\n€ „Öffnen“ – 5 µs\r\n\r\n  padded  ");
    const QByteArray ansi(
        "Zugeh\xF6rige Zeit 1\r\n\x80 \x84\xD6"
        "ffnen\x93 \x96 5 \xB5s\r\n\r\n  padded  ");
    const QStringList expected{QStringLiteral("Zugehörige Zeit 1"),
                               QStringLiteral("€ „Öffnen“ – 5 µs"), QString(),
                               QStringLiteral("  padded  ")};
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"UTF-8 with mark", QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
        {"UTF-16 LE with mark", Utf16(text, false)},
        {"UTF-16 BE with mark", Utf16(text, true)},
        {"Windows-1252", ansi},
    };
    for (const auto& [name, bytes] : cases) {
        const QString loaded = ZelString().LoadFromFile(Write(bytes));
        EXPECT_EQ(ZelString::SplitLines(loaded), expected) << name;
        // LoadFromFile ends every line with CR LF, the last one included, even though the input
        // ends without a break.
        EXPECT_TRUE(loaded.endsWith(QStringLiteral("  padded  \r\n"))) << name;
        EXPECT_EQ(LanguageEntries::Read(Write(bytes)), expected) << name;
    }
}

TEST_F(TextFiles, LineEnds) {
    const struct {
        const char* bytes;
        QStringList lines;
    } cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\n\nb", {"a", "", "b"}},  // CR LF then a lone LF: one empty line between
        {"a\n\r\nb", {"a", "", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"last line without break", {"last line without break"}},
        {"", {}},
        {"\r\n", {""}},
    };
    // CR, LF and CR LF each end one line; an empty file gives no lines, and a lone CR LF gives one
    // empty line.
    for (const auto& [bytes, lines] : cases) {
        EXPECT_EQ(LanguageEntries::Read(Write(bytes)), lines) << bytes;
    }
}

TEST_F(TextFiles, UnreadableFilesRaise) {
    EXPECT_THROW((void)ZelString().LoadFromFile(dir.filePath(QStringLiteral("missing.lng"))),
                 ETextFileError);
    EXPECT_THROW((void)ZelString().LoadFromFile(dir.path()), ETextFileError);
    QByteArray huge(ZelString::kMaxFileSize + 1, 'x');
    EXPECT_THROW((void)ZelString().LoadFromFile(Write(huge)), ETextFileError);
}

TEST_F(TextFiles, WhatIsNotTextIsRefusedAndALongLineInARangeIsRefused) {
    // A fixed seed keeps the random bytes the same on every run; the char cast keeps the low byte
    // of each 32-bit draw.
    std::mt19937 random(7);
    QByteArray garbage(65536, '\0');
    for (char& byte : garbage) {
        byte = static_cast<char>(random());
    }
    for (const QByteArray& start : {QByteArray(), QByteArray("\xFF\xFE"), QByteArray("\xFE\xFF"),
                                    QByteArray("\xEF\xBB\xBF")}) {
        EXPECT_THROW((void)LanguageEntries::Read(Write(start + garbage)), ETextFileError)
            << start.toHex().toStdString();
    }
    const struct {
        const char* name;
        QByteArray bytes;
        bool text;
    } cases[] = {
        {"a NUL byte", QByteArray("Datei\0\nOpen\n", 12), false},
        {"invalid UTF-8 after its mark",
         "\xEF\xBB\xBF"
         "Datei\xC3\n",
         false},
        {"an escape sequence", "Datei\x1B[2J\n", false},
        {"Windows-1252 umlauts and a tab",
         "Gr\xF6\xDF"
         "e\tSchlie\xDF"
         "en\r\n",
         true},
        {"UTF-8 with its mark",
         "\xEF\xBB\xBF"
         "Gr\xC3\xB6\xC3\x9F"
         "e\n",
         true},
    };
    for (const auto& c : cases) {
        if (c.text) {
            EXPECT_NO_THROW((void)LanguageEntries::Read(Write(c.bytes))) << c.name;
        } else {
            EXPECT_THROW((void)LanguageEntries::Read(Write(c.bytes)), ETextFileError) << c.name;
        }
    }

    QStringList lines;
    for (int i = 0; i < 300; ++i) {
        lines << QStringLiteral("entry %1").arg(i);
    }
    // 1 << 20 is 1048576 characters, placed at index 150.
    lines[150] = QString(1 << 20, u'x');  // a 1 MB line
    const QStringList entries = LanguageEntries::Read(Write(lines.join(u'\n').toUtf8()));
    EXPECT_EQ(entries.size(), 300);
    // The range from 142 to 196 takes in index 150 and is refused; the range from 109 to 142 stays
    // below it, and after the first Next the counter has moved from 109 to 110.
    EXPECT_THROW(LanguageEntries(entries, 142, 196), ETextFileError);
    LanguageEntries other(entries, 109, 142);  // the long line is not in this range
    EXPECT_EQ(other.Next(), QStringLiteral("entry 109"));
    EXPECT_EQ(other.Counter(), 110);
}

}  // namespace
}  // namespace harvel
