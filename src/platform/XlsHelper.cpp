/*
 * Reads a workbook by running a separate reader program on it and decoding what that program
 * writes to its standard output. ReadXls starts the program with memory and CPU limits, gathers
 * its output while it runs, and passes the bytes to DecodeWorkbook. EncodeWorkbook writes the same
 * format: a magic word, the file type and the sheet count, then each sheet's name, column widths
 * and cells. A malformed answer, a failed start, a timeout, an oversized answer or a failed exit
 * all end in an XlsError.
 */
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <cstring>

#include "platform/XlsFile.h"

namespace harvel {
namespace {

constexpr quint32 kMagic = 0x48585232;  // "HXR2"

// Looks beside the running application first, and only when a QCoreApplication exists. Then it
// tries the build directory, and otherwise returns the installed path without checking that it can
// run.
QString HelperPath() {
    const QString name = QStringLiteral("harvel-xlsread");
    if (QCoreApplication::instance() != nullptr) {
        const QString beside = QCoreApplication::applicationDirPath() + u'/' + name;
        if (QFileInfo(beside).isExecutable()) {
            return beside;
        }
    }
    const QString built = QStringLiteral(HARVEL_HELPER_DIR) + u'/' + name;
    return QFileInfo(built).isExecutable() ? built : QStringLiteral(HARVEL_INSTALLED_HELPER);
}

}  // namespace

// Little-endian words and raw UTF-16 texts: a full table passes in a few milliseconds.
namespace {

// Appends the word's four bytes as they lie in memory; Reader::Word copies them back the same way.
void Put(QByteArray& out, quint32 value) {
    out.append(reinterpret_cast<const char*>(&value), 4);
}

// High bit of a text's length word: set when the characters follow as one byte each, clear when
// they follow as two-byte units, so lengths must stay below 2^31.
constexpr quint32 kLatin1 = 1u << 31;

// A text of 8-bit characters (nearly every cell) goes as its bytes, others as UTF-16.
void PutText(QByteArray& out, const QString& text) {
    // For example, "abc" goes as the word 0x80000003 and three bytes. A text with any character
    // from 256 up goes as its plain length and two bytes per unit.
    const bool narrow =
        std::all_of(text.begin(), text.end(), [](QChar ch) { return ch.unicode() < 256; });
    if (narrow) {
        Put(out, static_cast<quint32>(text.size()) | kLatin1);
        const qsizetype at = out.size();
        out.resize(at + text.size());
        char* bytes = out.data() + at;
        for (qsizetype i = 0; i < text.size(); ++i) {
            bytes[i] = static_cast<char>(text.at(i).unicode());
        }
        return;
    }
    Put(out, static_cast<quint32>(text.size()));
    out.append(reinterpret_cast<const char*>(text.constData()), text.size() * 2);
}

// Walks a byte array from the front and throws XlsError on any read past its end. It keeps only a
// reference, so the array must outlive it.
class Reader {
public:
    explicit Reader(const QByteArray& bytes) : m_bytes(bytes) {}
    quint32 Word() {
        Need(4);
        quint32 value = 0;
        std::memcpy(&value, m_bytes.constData() + m_pos, 4);
        m_pos += 4;
        return value;
    }
    QString Text() {
        const quint32 word = Word();
        const quint32 size = word & ~kLatin1;
        // A length above 2^20 characters is taken as a broken answer, which also bounds what one
        // text can ask Need for.
        if (size > 1u << 20) {
            Bad();
        }
        if ((word & kLatin1) != 0) {
            Need(static_cast<qsizetype>(size));
            QString text =
                QString::fromLatin1(m_bytes.constData() + m_pos, static_cast<qsizetype>(size));
            m_pos += static_cast<qsizetype>(size);
            return text;
        }
        Need(static_cast<qsizetype>(size) * 2);
        QString text(reinterpret_cast<const QChar*>(m_bytes.constData() + m_pos),
                     static_cast<qsizetype>(size));
        m_pos += static_cast<qsizetype>(size) * 2;
        return text;
    }
    [[nodiscard]] bool AtEnd() const { return m_pos == m_bytes.size(); }

private:
    void Need(qsizetype count) const {
        // Compares against the bytes left rather than m_pos + count, so a huge count cannot
        // overflow the sum.
        if (count < 0 || m_bytes.size() - m_pos < count) {
            Bad();
        }
    }
    [[noreturn]] static void Bad() { throw XlsError("The workbook reader gave no usable answer"); }

    const QByteArray& m_bytes;
    qsizetype m_pos = 0;
};

}  // namespace

QByteArray EncodeWorkbook(const WorkbookData& data, int fileType) {
    QByteArray bytes;
    Put(bytes, kMagic);
    Put(bytes, static_cast<quint32>(fileType));
    Put(bytes, static_cast<quint32>(data.sheets.size()));
    for (const SheetData& sheet : data.sheets) {
        PutText(bytes, sheet.name);
        Put(bytes, static_cast<quint32>(sheet.widths.size()));
        for (const int width : sheet.widths) {
            Put(bytes, static_cast<quint32>(width));
        }
        Put(bytes, static_cast<quint32>(sheet.cells.size()));
        for (const auto& cell : sheet.cells) {
            Put(bytes, static_cast<quint32>(cell.row));
            Put(bytes, static_cast<quint32>(cell.col));
            PutText(bytes, cell.text);
        }
    }
    return bytes;
}

WorkbookData DecodeWorkbook(const QByteArray& bytes, int* fileType) {
    Reader in(bytes);
    // A wrong first word means the output is not in this format at all.
    if (in.Word() != kMagic) {
        throw XlsError("The workbook reader gave no usable answer");
    }
    const auto type = static_cast<int>(in.Word());
    const quint32 sheets = in.Word();
    // At least one sheet is required. Together with the width and cell bounds below, this caps how
    // long a corrupt count can keep the loops reading.
    if (sheets == 0 || sheets > 65535) {
        throw XlsError("The workbook reader gave no usable answer");
    }
    WorkbookData data;
    for (quint32 s = 0; s < sheets; ++s) {
        SheetData sheet;
        sheet.name = in.Text();
        const quint32 widths = in.Word();
        if (widths > 256) {
            throw XlsError("The workbook reader gave no usable answer");
        }
        for (quint32 c = 0; c < widths; ++c) {
            // Widths above 0xFFFF are clamped rather than rejected.
            sheet.widths.push_back(static_cast<int>(std::min<quint32>(in.Word(), 0xFFFF)));
        }
        const quint32 cells = in.Word();
        if (cells > 65536u * 256u) {
            throw XlsError("The workbook reader gave no usable answer");
        }
        // Reserves at most 2^20 cells up front, so a large count cannot allocate memory before its
        // bytes are shown to exist.
        sheet.cells.reserve(std::min<quint32>(cells, 1u << 20));
        for (quint32 c = 0; c < cells; ++c) {
            const auto row = static_cast<int>(in.Word());
            const auto col = static_cast<int>(in.Word());
            QString text = in.Text();
            // A cell outside rows 1..65536 or columns 1..256, or with empty text, is read past and
            // left out, so a sheet can hold fewer cells than its count.
            if (row >= 1 && row <= 65536 && col >= 1 && col <= 256 && !text.isEmpty()) {
                sheet.cells.push_back({row, col, std::move(text)});
            }
        }
        data.sheets.push_back(std::move(sheet));
    }
    // Any bytes after the last sheet make the whole answer invalid.
    if (!in.AtEnd()) {
        throw XlsError("The workbook reader gave no usable answer");
    }
    if (fileType != nullptr) {
        *fileType = type;
    }
    return data;
}

WorkbookData ReadXls(const QString& path, int* fileType, const XlsReadLimits& limits) {
    // Preset so that any throw below leaves the caller with the unreadable type; DecodeWorkbook
    // overwrites it only after a full decode.
    if (fileType != nullptr) {
        *fileType = kFileTypeUnreadable;
    }
    if (!QFileInfo(path).isFile()) {
        throw XlsError(
            QStringLiteral("%1 is not a readable workbook (no such file)").arg(path).toStdString());
    }
    QProcess helper;
    helper.setProcessChannelMode(QProcess::SeparateChannels);
    // The memory limit goes in whole megabytes, rounded down and never below 1: 3,500,000 bytes
    // becomes --memory-mb=3.
    helper.start(
        HelperPath(),
        {QStringLiteral("--memory-mb=%1").arg(std::max<qint64>(1, limits.memoryBytes >> 20)),
         QStringLiteral("--cpu-seconds=%1").arg(limits.cpuSeconds),
         QFileInfo(path).absoluteFilePath()});
    if (!helper.waitForStarted(10000)) {
        throw XlsError("The workbook reader harvel-xlsread could not be started");
    }
    QByteArray answer;
    // Read while it writes, so a full table never stalls it on a full pipe.
    while (helper.state() != QProcess::NotRunning) {
        // A minute without output while the program still runs counts as a hang. The program is
        // killed and waited for before the throw.
        if (!helper.waitForReadyRead(60000) && helper.state() != QProcess::NotRunning) {
            helper.kill();
            helper.waitForFinished();
            throw XlsError(QStringLiteral("Reading %1 took too long").arg(path).toStdString());
        }
        answer += helper.readAllStandardOutput();
        // The helper cannot hold more than its limit, so neither does its answer.
        if (answer.size() > limits.memoryBytes) {
            helper.kill();
            helper.waitForFinished();
            throw XlsError(QStringLiteral("%1 is too large to read").arg(path).toStdString());
        }
    }
    // Picks up whatever arrived between the last read and the exit.
    answer += helper.readAllStandardOutput();
    // A crash or a nonzero exit reports the program's own standard-error text when it gave any,
    // otherwise a generic message naming the file.
    if (helper.exitStatus() != QProcess::NormalExit || helper.exitCode() != 0) {
        const QString why = QString::fromUtf8(helper.readAllStandardError()).trimmed();
        throw XlsError(
            (why.isEmpty() ? QStringLiteral("%1 is not a readable workbook").arg(path) : why)
                .toStdString());
    }
    return DecodeWorkbook(answer, fileType);
}

}  // namespace harvel
