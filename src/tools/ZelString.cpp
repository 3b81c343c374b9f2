/*
 * Turns a whole file into checked text whose lines each end in CR LF. LoadFromFile opens it,
 * refuses files that are too large, unreadable or not text, lets Decode pick UTF-8, UTF-16 or
 * FromAnsi by byte-order mark, and rejoins the lines SplitLines finds. Decode and SplitLines keep
 * no state.
 */
#include "tools/ZelString.h"

#include <QFile>
#include <QStringDecoder>

#include "tools/Ansi.h"
#include "tools/RegularFile.h"

namespace harvel {
namespace {

// Skips the two-byte mark and joins byte pairs into units. An odd last byte is dropped, so 7 bytes
// give (7 - 2) / 2 = 2 units. Surrogate pairs pass through as two QChars.
QString FromUtf16(const QByteArray& bytes, bool bigEndian) {
    QString text;
    const qsizetype units = (bytes.size() - 2) / 2;
    text.reserve(units);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData()) + 2;
    for (qsizetype i = 0; i < units; ++i) {
        const unsigned char first = data[2 * i];
        const unsigned char second = data[2 * i + 1];
        text +=
            QChar(static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first));
    }
    return text;
}

}  // namespace

QString ZelString::Decode(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    }
    if (bytes.startsWith("\xFF\xFE")) {
        return FromUtf16(bytes, false);
    }
    if (bytes.startsWith("\xFE\xFF")) {
        return FromUtf16(bytes, true);
    }
    return FromAnsi(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

QStringList ZelString::SplitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = text.size();
    // A CR directly followed by LF is one break, and a lone CR or LF is one too. "a\r\nb\rc\n"
    // gives a, b, c, and "a\n\nb" gives a, an empty line, b.
    for (qsizetype i = 0; i < size; ++i) {
        const QChar ch = text.at(i);
        if (ch == u'\r' || ch == u'\n') {
            lines << text.mid(start, i - start);
            if (ch == u'\r' && i + 1 < size && text.at(i + 1) == u'\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    if (start < size) {
        lines << text.mid(start);
    }
    return lines;
}

QString ZelString::LoadFromFile(const QString& fileName) const {
    QFile file;
    QString error;
    if (!OpenRegularFile(file, fileName, error)) {
        throw ETextFileError("Cannot open " + fileName.toStdString() + ": " + error.toStdString());
    }
    if (file.size() > kMaxFileSize) {
        throw ETextFileError(fileName.toStdString() + " is too large for a text file");
    }
    // Reads one byte past the limit, so a file that grew after the size check is still refused.
    const QByteArray bytes = file.read(kMaxFileSize + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxFileSize) {
        throw ETextFileError("Cannot read " + fileName.toStdString() + ": " +
                             file.errorString().toStdString());
    }
    // A file that is not text (a program, a picture, random bytes) is refused whole: its
    // "lines" would become every menu and message of the program.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        // Decoded only to learn whether the bytes after the mark are valid UTF-8; Decode below
        // builds the text.
        QStringDecoder utf8(QStringDecoder::Utf8);
        (void)QString(utf8.decode(QByteArrayView(bytes).sliced(3)));
        if (utf8.hasError()) {
            throw ETextFileError(fileName.toStdString() + " is not valid UTF-8 text");
        }
    } else if (!bytes.startsWith("\xFF\xFE") && !bytes.startsWith("\xFE\xFF") &&
               bytes.contains('\0')) {
        throw ETextFileError(fileName.toStdString() + " is not a text file");
    }
    const QString decoded = Decode(bytes);
    for (const QChar ch : decoded) {
        const char16_t code = ch.unicode();
        // C0 controls other than CR, LF and TAB, DEL, and code points 0x80 to 0x9F all refuse the
        // file.
        if ((code < 32 && code != u'\r' && code != u'\n' && code != u'\t') || code == 127 ||
            (code >= 0x80 && code < 0xA0)) {
            throw ETextFileError(fileName.toStdString() + " is not a text file");
        }
    }
    QString text;
    for (const QString& line : SplitLines(decoded)) {
        text += line;
        text += QStringLiteral("\r\n");
    }
    return text;
}

}  // namespace harvel
