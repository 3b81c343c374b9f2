#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <limits>

#include "workbook/XlsFile.h"

namespace harvel {
namespace {

constexpr quint32 kMagic = 0x48585233;  // "HXR3"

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

void Put(char*& out, quint32 value) {
    std::memcpy(out, &value, 4);
    out += 4;
}

constexpr quint32 kLatin1 = 1u << 31;

bool Narrow(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar ch) { return ch.unicode() < 256; });
}

qsizetype TextSize(QStringView text) {
    return 4 + text.size() * 2;  // at most
}

// A text of 8-bit characters (nearly every cell) goes as its bytes, others as UTF-16.
void PutText(char*& out, QStringView text) {
    if (Narrow(text)) {
        Put(out, static_cast<quint32>(text.size()) | kLatin1);
        const char16_t* chars = text.utf16();
        for (qsizetype i = 0; i < text.size(); ++i) {
            out[i] = static_cast<char>(chars[i]);
        }
        out += text.size();
        return;
    }
    Put(out, static_cast<quint32>(text.size()));
    std::memcpy(out, text.constData(), static_cast<std::size_t>(text.size()) * 2);
    out += text.size() * 2;
}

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
    // A cell's text straight into its list: the bytes are widened in place.
    void CellText(CellList& cells, int row, int col) {
        const qsizetype at = m_pos;
        const quint32 word = Word();
        const quint32 size = word & ~kLatin1;
        if ((word & kLatin1) == 0 || size > 1u << 20) {
            m_pos = at;
            QString text = Text();
            if (Wanted(row, col, text.size())) {
                cells.push_back({row, col, text});
            }
            return;
        }
        Need(static_cast<qsizetype>(size));
        if (Wanted(row, col, size)) {
            cells.AddLatin1(row, col, m_bytes.constData() + m_pos, size);
        }
        m_pos += static_cast<qsizetype>(size);
    }
    QString Text() {
        const quint32 word = Word();
        const quint32 size = word & ~kLatin1;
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
    static bool Wanted(int row, int col, qsizetype size) {
        return row >= 1 && row <= 65536 && col >= 1 && col <= 256 && size > 0;
    }
    [[nodiscard]] bool AtEnd() const { return m_pos == m_bytes.size(); }

private:
    void Need(qsizetype count) const {
        if (count < 0 || m_bytes.size() - m_pos < count) {
            Bad();
        }
    }
    [[noreturn]] static void Bad() { throw XlsError("The workbook reader gave no usable answer"); }

    const QByteArray& m_bytes;
    qsizetype m_pos = 0;
};

}  // namespace

void EncodeWorkbook(const WorkbookData& data, int fileType, const AnswerSink& sink) {
    // In pieces of a pipe's size: the program takes the first while the rest is made.
    constexpr qsizetype kPiece = qsizetype{64} << 10;
    QByteArray buffer(kPiece + 1024, Qt::Uninitialized);
    char* out = buffer.data();
    const auto room = [&](qsizetype need) {
        if (out - buffer.constData() + need > buffer.size()) {
            sink(buffer.constData(), static_cast<std::size_t>(out - buffer.constData()));
            out = buffer.data();
            if (need > buffer.size()) {
                buffer.resize(need);
                out = buffer.data();
            }
        }
    };
    room(12);
    Put(out, kMagic);
    Put(out, static_cast<quint32>(fileType));
    Put(out, static_cast<quint32>(data.sheets.size()));
    for (const SheetData& sheet : data.sheets) {
        room(TextSize(sheet.name) + 8 + 4 * static_cast<qsizetype>(sheet.widths.size()));
        PutText(out, sheet.name);
        Put(out, static_cast<quint32>(sheet.widths.size()));
        for (const int width : sheet.widths) {
            Put(out, static_cast<quint32>(width));
        }
        Put(out, static_cast<quint32>(sheet.cells.size()));
        for (const auto& cell : sheet.cells) {
            room(8 + TextSize(cell.text));
            Put(out, static_cast<quint32>(cell.row));
            Put(out, static_cast<quint32>(cell.col));
            PutText(out, cell.text);
        }
    }
    room(4);
    Put(out, static_cast<quint32>(data.notes.size()));
    for (const QString& note : data.notes) {
        room(TextSize(note));
        PutText(out, note);
    }
    if (out != buffer.constData()) {
        sink(buffer.constData(), static_cast<std::size_t>(out - buffer.constData()));
    }
}

QByteArray EncodeWorkbook(const WorkbookData& data, int fileType) {
    QByteArray bytes;
    EncodeWorkbook(data, fileType, [&bytes](const char* piece, std::size_t size) {
        bytes.append(piece, static_cast<qsizetype>(size));
    });
    return bytes;
}

WorkbookData DecodeWorkbook(const QByteArray& bytes, int* fileType) {
    Reader in(bytes);
    if (in.Word() != kMagic) {
        throw XlsError("The workbook reader gave no usable answer");
    }
    const auto type = static_cast<int>(in.Word());
    const quint32 sheets = in.Word();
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
            sheet.widths.push_back(static_cast<int>(std::min<quint32>(in.Word(), 0xFFFF)));
        }
        const quint32 cells = in.Word();
        if (cells > 65536u * 256u) {
            throw XlsError("The workbook reader gave no usable answer");
        }
        sheet.cells.reserve(std::min<quint32>(cells, 1u << 20));
        for (quint32 c = 0; c < cells; ++c) {
            const auto row = static_cast<int>(in.Word());
            const auto col = static_cast<int>(in.Word());
            in.CellText(sheet.cells, row, col);
        }
        data.sheets.push_back(std::move(sheet));
    }
    const quint32 notes = in.Word();
    if (notes > 1024) {
        throw XlsError("The workbook reader gave no usable answer");
    }
    for (quint32 n = 0; n < notes; ++n) {
        data.notes.push_back(in.Text());
    }
    if (!in.AtEnd()) {
        throw XlsError("The workbook reader gave no usable answer");
    }
    if (fileType != nullptr) {
        *fileType = type;
    }
    return data;
}

namespace {

// An anonymous file for the helper's answer; none (-1) where the system has no such files,
// and the answer comes through a pipe.
struct AnswerFile {
    AnswerFile() : fd(static_cast<int>(::memfd_create("harvel-xlsread-answer", MFD_CLOEXEC))) {}
    ~AnswerFile() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    AnswerFile(const AnswerFile&) = delete;
    AnswerFile& operator=(const AnswerFile&) = delete;
    int fd;
};

// The answer file mapped for reading, as long as this lives.
class AnswerMap {
public:
    explicit AnswerMap(int fd) {
        struct stat info {};
        if (fd >= 0 && ::fstat(fd, &info) == 0 && info.st_size > 0) {
            void* at = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ,
                              MAP_PRIVATE, fd, 0);
            if (at != MAP_FAILED) {
                m_at = static_cast<const char*>(at);
                m_size = static_cast<std::size_t>(info.st_size);
            }
        }
    }
    ~AnswerMap() {
        if (m_at != nullptr) {
            ::munmap(const_cast<char*>(m_at), m_size);
        }
    }
    AnswerMap(const AnswerMap&) = delete;
    AnswerMap& operator=(const AnswerMap&) = delete;
    // The bytes without a copy: valid while this lives.
    [[nodiscard]] QByteArray Bytes() const {
        return m_at != nullptr
                   ? QByteArray::fromRawData(m_at, static_cast<qsizetype>(std::min<std::size_t>(
                                                       m_size, std::numeric_limits<int>::max())))
                   : QByteArray();
    }

private:
    const char* m_at = nullptr;
    std::size_t m_size = 0;
};

}  // namespace

WorkbookData ReadXls(const QString& path, int* fileType, const XlsReadLimits& limits) {
    if (fileType != nullptr) {
        *fileType = kFileTypeUnreadable;
    }
    if (!QFileInfo(path).isFile()) {
        throw XlsError(
            QStringLiteral("%1 is not a readable workbook (no such file)").arg(path).toStdString());
    }
    QProcess helper;
    helper.setProcessChannelMode(QProcess::SeparateChannels);
    // A full table is a million small texts: huge pages spare the helper most of its
    // page faults (where the kernel offers them on request).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString tunables = environment.value(QStringLiteral("GLIBC_TUNABLES"));
    if (!tunables.contains(QLatin1String("glibc.malloc.hugetlb"))) {
        environment.insert(QStringLiteral("GLIBC_TUNABLES"),
                           (tunables.isEmpty() ? QString() : tunables + u':') +
                               QStringLiteral("glibc.malloc.hugetlb=1"));
    }
    helper.setProcessEnvironment(environment);
    // The answer goes into a file in memory, not a pipe: read in place once the helper has
    // ended, with no copy through the pipe and no buffer grown piece by piece.
    const AnswerFile answerFile;
    if (answerFile.fd >= 0) {
        helper.setStandardOutputFile(QStringLiteral("/proc/self/fd/%1").arg(answerFile.fd));
    }
    helper.start(
        HelperPath(),
        {QStringLiteral("--memory-mb=%1").arg(std::max<qint64>(1, limits.memoryBytes >> 20)),
         QStringLiteral("--cpu-seconds=%1").arg(limits.cpuSeconds),
         QFileInfo(path).absoluteFilePath()});
    if (!helper.waitForStarted(10000)) {
        throw XlsError("The workbook reader harvel-xlsread could not be started");
    }
    // Waiting drains the pipe as the helper writes, so a full table never stalls it; the
    // helper holds no more than its memory limit, so neither does its answer.
    if (!helper.waitForFinished(60000)) {
        helper.kill();
        helper.waitForFinished();
        throw XlsError(QStringLiteral("Reading %1 took too long").arg(path).toStdString());
    }
    const AnswerMap mapped(answerFile.fd);
    const QByteArray answer = answerFile.fd >= 0 ? mapped.Bytes() : helper.readAllStandardOutput();
    if (answer.size() > limits.memoryBytes) {
        throw XlsError(QStringLiteral("%1 is too large to read").arg(path).toStdString());
    }
    if (helper.exitStatus() == QProcess::CrashExit) {
        // The limits end the helper with a signal; anything else that kills it is the file's
        // doing as far as the user can tell.
        throw XlsError((helper.exitCode() == SIGXCPU
                            ? QStringLiteral("Reading %1 took more than %2 seconds")
                                  .arg(path)
                                  .arg(limits.cpuSeconds)
                            : QStringLiteral("%1 is not a readable workbook (the reader stopped "
                                             "on it with signal %2)")
                                  .arg(path)
                                  .arg(helper.exitCode()))
                           .toStdString());
    }
    if (helper.exitCode() != 0) {
        // The reader's own word is its last line; a library may have said more before it.
        const QStringList said =
            QString::fromUtf8(helper.readAllStandardError()).trimmed().split(u'\n');
        const QString why = said.isEmpty() ? QString() : said.back().trimmed();
        throw XlsError(
            (why.isEmpty() ? QStringLiteral("%1 is not a readable workbook").arg(path) : why)
                .toStdString());
    }
    return DecodeWorkbook(answer, fileType);
}

}  // namespace harvel
