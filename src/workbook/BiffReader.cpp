#include "workbook/BiffReader.h"

#include <QDate>
#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "workbook/BiffDecrypt.h"
#include "workbook/BiffRecords.h"
#include "workbook/XlsFile.h"

namespace harvel {
namespace {

using namespace biff;

constexpr int kLastCol = 255;  // BIFF8 sheets have 256 columns
constexpr int kDefaultWidth = 9 * 256;

[[noreturn]] void Corrupt(const char* what) {
    throw XlsError(std::string("The workbook is damaged: ") + what);
}

using Bytes = std::span<const std::uint8_t>;

std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(U16(p)) | (static_cast<std::uint32_t>(U16(p + 2)) << 16);
}

double F64(const std::uint8_t* p) {
    const std::uint64_t bits =
        static_cast<std::uint64_t>(U32(p)) | (static_cast<std::uint64_t>(U32(p + 4)) << 32);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double RkValue(std::uint32_t rk) {
    double value = 0;
    if ((rk & 2) != 0) {
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return (rk & 1) != 0 ? value / 100 : value;
}

struct Record {
    std::uint16_t type = 0;
    Bytes body;
    std::size_t next = 0;
};

class RecordStream {
public:
    explicit RecordStream(Bytes bytes) : m_bytes(bytes) {}

    // The record at `pos`; false at the end of the stream.
    bool At(std::size_t pos, Record& out) const {
        if (pos >= m_bytes.size()) {
            return false;
        }
        if (m_bytes.size() - pos < 4) {
            Corrupt("a record header is cut off");
        }
        const std::size_t size = U16(m_bytes.data() + pos + 2);
        if (m_bytes.size() - pos - 4 < size) {
            Corrupt("a record runs past the end of the stream");
        }
        out = {U16(m_bytes.data() + pos), m_bytes.subspan(pos + 4, size), pos + 4 + size};
        return true;
    }

    [[nodiscard]] std::size_t Size() const { return m_bytes.size(); }
    [[nodiscard]] const std::uint8_t* Data() const { return m_bytes.data(); }

private:
    Bytes m_bytes;
};

// A record body and the CONTINUE records after it, read as one: plain bytes run on across
// the seams, while the characters of a string start each continuation with a new flag
// byte (which may switch between 8-bit and 16-bit characters).
class Continued {
public:
    void Add(Bytes part) {
        if (!part.empty()) {
            m_parts.push_back(part);
            m_left += part.size();
        }
    }

    [[nodiscard]] bool AtEnd() {
        Settle();
        return m_part >= m_parts.size();
    }
    [[nodiscard]] std::size_t Left() const { return m_left; }

    std::uint8_t Byte() {
        if (AtEnd()) {
            Corrupt("a record ends too early");
        }
        --m_left;
        return m_parts[m_part][m_pos++];
    }
    std::uint16_t Word() {
        const std::uint16_t low = Byte();
        return static_cast<std::uint16_t>(low | (Byte() << 8));
    }
    std::uint32_t Long() {
        const std::uint32_t low = Word();
        return low | (static_cast<std::uint32_t>(Word()) << 16);
    }
    // Plain bytes, across seams without flag bytes (the 8-bit texts of older versions).
    QByteArray Raw(std::size_t count) {
        if (count > m_left) {
            Corrupt("a text runs past its record");
        }
        QByteArray out(static_cast<qsizetype>(count), Qt::Uninitialized);
        for (char& ch : out) {
            ch = static_cast<char>(Byte());
        }
        return out;
    }
    // `count` bytes where they lie, if the current part holds them all; else null and
    // nothing read. No seam is crossed: a string's characters at a seam start with a flag.
    const std::uint8_t* Span(std::size_t count) {
        if (m_part >= m_parts.size() || m_parts[m_part].size() - m_pos < count) {
            return nullptr;
        }
        const std::uint8_t* at = m_parts[m_part].data() + m_pos;
        m_pos += count;
        m_left -= count;
        return at;
    }
    void Skip(std::size_t count) {
        if (count > m_left) {
            Corrupt("a string's extra data runs past its record");
        }
        while (count > 0) {
            Settle();
            const std::size_t take = std::min(count, m_parts[m_part].size() - m_pos);
            m_pos += take;
            m_left -= take;
            count -= take;
        }
    }

    // `count` characters into `out` (sized for them); each seam crossed brings a new flag
    // byte.
    void Chars(std::size_t count, bool compressed, QString& out) {
        auto* dest = reinterpret_cast<char16_t*>(out.data());
        std::size_t done = 0;
        bool wide = false;
        for (;;) {
            if (m_part < m_parts.size()) {
                const Bytes part = m_parts[m_part];
                const std::size_t width = compressed ? 1 : 2;
                const std::size_t take = std::min((part.size() - m_pos) / width, count - done);
                const std::uint8_t* from = part.data() + m_pos;
                if (compressed) {
                    for (std::size_t i = 0; i < take; ++i) {
                        dest[done + i] = from[i];
                    }
                } else {
                    for (std::size_t i = 0; i < take; ++i) {
                        dest[done + i] = U16(from + 2 * i);
                    }
                    wide = wide || take > 0;
                }
                m_pos += take * width;
                m_left -= take * width;
                done += take;
            }
            if (done == count) {
                break;
            }
            if (m_part >= m_parts.size()) {
                Corrupt("a string runs past its record");
            }
            // An odd byte left at a seam belongs to nothing.
            m_left -= m_parts[m_part].size() - m_pos;
            ++m_part;
            m_pos = 0;
            if (m_part >= m_parts.size()) {
                Corrupt("a string runs past its record");
            }
            compressed = (m_parts[m_part][m_pos++] & 1) == 0;
            --m_left;
        }
        if (wide) {
            ReplaceLoneSurrogates(dest, count);
        }
    }

private:
    void Settle() {
        while (m_part < m_parts.size() && m_pos == m_parts[m_part].size()) {
            ++m_part;
            m_pos = 0;
        }
    }

    static void ReplaceLoneSurrogates(char16_t* text, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const char16_t ch = text[i];
            if (ch >= 0xD800 && ch <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 &&
                text[i + 1] <= 0xDFFF) {
                ++i;
            } else if (ch >= 0xD800 && ch <= 0xDFFF) {
                text[i] = 0xFFFD;
            }
        }
    }

    std::vector<Bytes> m_parts;
    std::size_t m_part = 0;
    std::size_t m_pos = 0;
    std::size_t m_left = 0;
};

// A body (from `skip`) with the CONTINUE records that follow it; `pos` moves past them.
Continued Gather(const RecordStream& records, const Record& first, std::size_t skip,
                 std::size_t& pos) {
    Continued in;
    if (first.body.size() < skip) {
        Corrupt("a record is too short");
    }
    in.Add(first.body.subspan(skip));
    Record next;
    while (records.At(pos, next) && next.type == kContinue) {
        in.Add(next.body);
        pos = next.next;
    }
    return in;
}

// A BIFF8 string: its length (8 or 16 bits), flags, then rich-text runs and
// phonetic data that are skipped.
struct StringHead {
    std::size_t count = 0;
    bool compressed = true;
    std::size_t trailing = 0;  // bytes after the characters
};

StringHead ReadStringHead(Continued& in, bool wordLength) {
    StringHead head;
    head.count = wordLength ? in.Word() : in.Byte();
    const std::uint8_t flags = in.Byte();
    head.compressed = (flags & 0x01) == 0;
    if ((flags & 0x08) != 0) {
        head.trailing += 4 * std::size_t{in.Word()};
    }
    if ((flags & 0x04) != 0) {
        head.trailing += in.Long();
    }
    return head;
}

QString ReadString(Continued& in, bool wordLength) {
    const StringHead head = ReadStringHead(in, wordLength);
    QString text(static_cast<qsizetype>(head.count), Qt::Uninitialized);
    in.Chars(head.count, head.compressed, text);
    in.Skip(head.trailing);
    return text;
}

// The shared strings. A text of 8-bit characters inside one record (nearly every one) is
// only pointed at where the stream holds it; the others are decoded aside. A full table's
// million texts took twice the stream's size as strings of their own.
class StringTable {
public:
    void Attach(const std::uint8_t* stream) { m_stream = stream; }
    void Reserve(std::size_t count) { m_entries.reserve(count); }

    void Read(Continued& in) {
        const StringHead head = ReadStringHead(in, true);
        const std::uint8_t* chars = head.compressed ? in.Span(head.count) : nullptr;
        if (chars != nullptr) {
            m_entries.push_back({static_cast<std::uint32_t>(chars - m_stream),
                                 static_cast<std::uint32_t>(head.count)});
        } else {
            QString text(static_cast<qsizetype>(head.count), Qt::Uninitialized);
            in.Chars(head.count, head.compressed, text);
            m_entries.push_back({static_cast<std::uint32_t>(m_aside.size()),
                                 static_cast<std::uint32_t>(head.count) | kAside});
            m_aside.insert(m_aside.end(), text.utf16(), text.utf16() + text.size());
        }
        in.Skip(head.trailing);
    }

    [[nodiscard]] std::size_t Size() const { return m_entries.size(); }

    // Gives string `index` to `take` as a QLatin1String or a QStringView.
    template <typename Take>
    void Visit(std::size_t index, Take&& take) const {
        const Entry& entry = m_entries[index];
        const auto count = static_cast<qsizetype>(entry.size & ~kAside);
        if ((entry.size & kAside) != 0) {
            take(QStringView(m_aside.data() + entry.at, count));
        } else {
            take(QLatin1String(reinterpret_cast<const char*>(m_stream + entry.at), count));
        }
    }

private:
    static constexpr std::uint32_t kAside = 0x80000000u;
    struct Entry {
        std::uint32_t at;    // in the stream, or in m_aside
        std::uint32_t size;  // characters; kAside marks a decoded one
    };

    const std::uint8_t* m_stream = nullptr;
    std::vector<Entry> m_entries;
    std::vector<char16_t> m_aside;
};

// A time of day shows the day's fraction; a duration ([h]) its hours however many.
enum class NumberKind : std::uint8_t { General, Date, Time, Duration, DateTime };

// What a number format shows: date parts, time parts, both or neither. Quoted texts,
// escapes and colours are no parts; an "m" is minutes beside hours or seconds.
NumberKind FormatKind(const QString& code) {
    bool date = false;
    bool time = false;
    bool elapsed = false;
    bool month = false;
    const qsizetype size = code.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t ch = code.at(i).toLower().unicode();
        if (ch == u'"') {
            const qsizetype close = code.indexOf(u'"', i + 1);
            i = close < 0 ? size : close;
        } else if (ch == u'\\' || ch == u'_' || ch == u'*') {
            ++i;
        } else if (ch == u'[') {
            const qsizetype close = code.indexOf(u']', i + 1);
            const QString inside = code.mid(i + 1, close < 0 ? -1 : close - i - 1).toLower();
            if (!inside.isEmpty() && std::all_of(inside.begin(), inside.end(), [](QChar c) {
                    return c == u'h' || c == u'm' || c == u's';
                })) {
                time = true;
                elapsed = true;
            }
            i = close < 0 ? size : close;
        } else if (ch == u';') {
            break;
        } else if (code.mid(i, 7).compare(QLatin1String("general"), Qt::CaseInsensitive) == 0) {
            i += 6;
        } else if (code.mid(i, 5).compare(QLatin1String("am/pm"), Qt::CaseInsensitive) == 0) {
            i += 4;
        } else if (ch == u'y' || ch == u'd') {
            date = true;
        } else if (ch == u'h' || ch == u's') {
            time = true;
        } else if (ch == u'm') {
            month = true;
        }
    }
    date = date || (month && !time);
    if (date && time) {
        return NumberKind::DateTime;
    }
    if (date) {
        return NumberKind::Date;
    }
    return elapsed ? NumberKind::Duration : time ? NumberKind::Time : NumberKind::General;
}

NumberKind BuiltInKind(int index) {
    if ((index >= 14 && index <= 17) || (index >= 27 && index <= 36) ||
        (index >= 50 && index <= 58)) {
        return NumberKind::Date;
    }
    if ((index >= 18 && index <= 21) || index == 45 || index == 47) {
        return NumberKind::Time;
    }
    if (index == 46) {  // [h]:mm:ss
        return NumberKind::Duration;
    }
    return index == 22 ? NumberKind::DateTime : NumberKind::General;
}

constexpr std::int64_t kTicksPerDay = 864000000;  // ten-thousandths of a second

QString DateText(std::int64_t day, bool mode1904) {
    const QDate base = mode1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
    return base.addDays(day).toString(Qt::ISODate);
}

using HighHalf = std::array<char16_t, 128>;

// The upper half of Mac OS Roman (Apple's table since Mac OS 8.5: the euro at 0xDB).
constexpr HighHalf kMacRoman = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,  // 0x80
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,  // 0x88
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,  // 0x90
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,  // 0x98
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,  // 0xA0
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,  // 0xA8
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,  // 0xB0
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,  // 0xB8
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,  // 0xC0
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,  // 0xC8
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,  // 0xD0
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,  // 0xD8
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,  // 0xE0
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,  // 0xE8
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,  // 0xF0
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,  // 0xF8
};

// Mac code pages that are Mac Roman with some places changed, which Qt has no decoder for.
struct MacChange {
    std::uint8_t byte;
    char16_t ch;
};
constexpr MacChange kMacIcelandic[] = {{0xA0, 0x00DD}, {0xDC, 0x00D0}, {0xDD, 0x00F0},
                                       {0xDE, 0x00DE}, {0xDF, 0x00FE}, {0xE0, 0x00FD}};
constexpr MacChange kMacCroatian[] = {
    {0xA9, 0x0160}, {0xAE, 0x017D}, {0xB4, 0x2206}, {0xB9, 0x0161}, {0xBE, 0x017E},
    {0xC6, 0x0106}, {0xC8, 0x010C}, {0xD0, 0x0110}, {0xD8, 0xF8FF}, {0xD9, 0x00A9},
    {0xDE, 0x00C6}, {0xDF, 0x00BB}, {0xE0, 0x2013}, {0xE6, 0x0107}, {0xE8, 0x010D},
    {0xF0, 0x0111}, {0xF9, 0x03C0}, {0xFA, 0x00CB}, {0xFD, 0x00CA}, {0xFE, 0x00E6}};
constexpr MacChange kMacRomanian[] = {{0xAE, 0x0102}, {0xAF, 0x0218}, {0xBE, 0x0103},
                                      {0xBF, 0x0219}, {0xDE, 0x021A}, {0xDF, 0x021B}};

HighHalf MacTable(std::span<const MacChange> changes) {
    HighHalf table = kMacRoman;
    for (const MacChange& change : changes) {
        table[change.byte - 0x80] = change.ch;
    }
    return table;
}

// The decoder's name (Qt's, by ICU) for a code page Qt knows; empty for any other.
QByteArray DecoderName(std::uint16_t page) {
    switch (page) {
        case 932:
        case 10001:  // Mac Japanese: Shift_JIS with a few signs of Apple's
            return "Shift_JIS";
        case 936:
            return "GBK";
        case 10008:  // Mac Simplified Chinese
            return "GB2312";
        case 949:
            return "windows-949";
        case 10003:  // Mac Korean
            return "EUC-KR";
        case 950:
        case 10002:  // Mac Traditional Chinese
            return "Big5";
        case 10006:
            return "x-mac-greek";
        case 10007:
        case 10017:  // Mac Ukrainian, which Mac Cyrillic took in
            return "x-mac-cyrillic";
        case 10029:
            return "x-mac-ce";
        case 10081:
            return "x-mac-turkish";
        case 32769:  // Windows Latin 1 as Excel 2.x and 3.0 name it
            return "windows-1252";
        default:
            break;
    }
    if ((page >= 437 && page <= 874) || (page >= 1250 && page <= 1258)) {
        // Windows and DOS pages: "windows-874" has the euro that "cp874" lacks; some DOS
        // pages are known only as "cp860" and the like.
        for (const QByteArray& name :
             {"windows-" + QByteArray::number(page), "cp" + QByteArray::number(page)}) {
            if (QStringDecoder(name.constData()).isValid()) {
                return name;
            }
        }
    }
    return {};
}

// The 8-bit texts of workbooks before Excel 97, in the code page the file names.
class CodePage {
public:
    void Set(std::uint16_t page) {
        // Excel 95 has no Unicode; a writer that names it anyway (1200) puts some texts in
        // UTF-16 and the rest in 8 bits, lengths counting bytes.
        m_utf16 = page == 1200;
        m_table.reset();
        m_decoder.reset();
        switch (page) {
            case 10000:
            case 32768:  // Mac Roman as Excel 2.x to 4.0 name it
                m_table = kMacRoman;
                return;
            case 10010:
                m_table = MacTable(kMacRomanian);
                return;
            case 10079:
                m_table = MacTable(kMacIcelandic);
                return;
            case 10082:
                m_table = MacTable(kMacCroatian);
                return;
            default:
                break;
        }
        const QByteArray name = m_utf16 ? QByteArray() : DecoderName(page);
        if (!name.isEmpty()) {
            m_decoder.emplace(name.constData());
            if (!m_decoder->isValid()) {
                m_decoder.reset();
            }
        }
    }

    [[nodiscard]] QString Decode(const QByteArray& bytes) const {
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
        if (m_utf16 && LooksUtf16(bytes)) {
            QString text(bytes.size() / 2, Qt::Uninitialized);
            for (qsizetype i = 0; i < text.size(); ++i) {
                text[i] = QChar(U16(data + 2 * i));
            }
            return text;
        }
        if (std::all_of(bytes.begin(), bytes.end(),
                        [](char ch) { return static_cast<std::uint8_t>(ch) < 0x80; })) {
            return QString::fromLatin1(bytes);
        }
        if (m_table) {
            QString text(bytes.size(), Qt::Uninitialized);
            for (qsizetype i = 0; i < text.size(); ++i) {
                text[i] = QChar(data[i] < 0x80 ? char16_t{data[i]} : (*m_table)[data[i] - 0x80]);
            }
            return text;
        }
        if (!m_decoder) {
            m_decoder.emplace("windows-1252");  // what a file without CODEPAGE means
        }
        m_decoder->resetState();
        return m_decoder->decode(bytes);
    }

private:
    // Nothing marks which texts a writer naming 1200 put in UTF-16. Taken as UTF-16 are
    // bytes that are whole UTF-16 (surrogates in pairs, no control characters but TAB, LF
    // and CR) and that no 8-bit text would be: bytes holding a NUL or another control byte
    // (as every character below U+2000 has: Latin, Greek, Cyrillic, Hebrew, Arabic, Thai),
    // or TAB, LF or CR at every other place (Indic scripts), or a character beyond the BMP
    // (an emoji), or kana among CJK characters with a byte of 0x80 or above. Han or Hangul
    // alone reads as 8 bits as well ("ab" is one Han character) and stays so.
    static bool LooksUtf16(const QByteArray& bytes) {
        if (bytes.isEmpty() || bytes.size() % 2 != 0) {
            return false;
        }
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
        const auto isLineByte = [](std::uint8_t b) { return b == '\t' || b == '\n' || b == '\r'; };
        bool control = false;
        bool lineBytes = true;  // every second byte TAB, LF or CR
        bool high = false;      // a byte of 0x80 or above
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const std::uint8_t b = data[i];
            control = control || (b < 0x20 && !isLineByte(b)) || b == 0x7F;
            lineBytes = lineBytes && (i % 2 == 0 || isLineByte(b));
            high = high || b >= 0x80;
        }
        const qsizetype count = bytes.size() / 2;
        bool beyondBmp = false;
        bool kana = false;
        bool eastAsian = true;  // kana, CJK signs, Han and fullwidth forms only
        for (qsizetype i = 0; i < count; ++i) {
            const char16_t ch = U16(data + 2 * i);
            if (ch >= 0xD800 && ch <= 0xDBFF) {
                const char16_t low = i + 1 < count ? U16(data + 2 * (i + 1)) : 0;
                if (low < 0xDC00 || low > 0xDFFF) {
                    return false;
                }
                beyondBmp = true;
                eastAsian = false;
                ++i;
                continue;
            }
            if ((ch < 0x20 && !isLineByte(static_cast<std::uint8_t>(ch))) ||
                (ch >= 0x7F && ch <= 0x9F) || (ch >= 0xDC00 && ch <= 0xDFFF) || ch >= 0xFFFE) {
                return false;
            }
            kana = kana || (ch >= 0x3000 && ch <= 0x30FF);
            eastAsian =
                eastAsian && ((ch >= 0x3000 && ch <= 0x30FF) || (ch >= 0x3400 && ch <= 0x4DBF) ||
                              (ch >= 0x4E00 && ch <= 0x9FFF) || (ch >= 0xFF00 && ch <= 0xFFEF));
        }
        return control || lineBytes || beyondBmp || (kana && eastAsian && high);
    }

    mutable std::optional<QStringDecoder> m_decoder;
    std::optional<HighHalf> m_table;
    bool m_utf16 = false;
};

struct Globals {
    int version = 8;  // 2, 3, 4, 5 (also Excel 95) or 8
    bool mode1904 = false;
    std::vector<NumberKind> xfKinds;
    std::vector<bool> xfQuoted;  // the XF's quote prefix: its texts were typed as '0042
    std::unordered_map<std::uint16_t, NumberKind> formats;  // by format index
    StringTable strings;
    CodePage codePage;

    // A text of this version: Unicode with flags (Excel 97 on), else 8-bit.
    [[nodiscard]] QString Text(Continued& in, bool wordLength) const {
        if (version == 8) {
            return ReadString(in, wordLength);
        }
        const std::size_t count = wordLength ? in.Word() : in.Byte();
        return codePage.Decode(in.Raw(count));
    }

    // The kind of a format index: before Excel 5 every format is in the file.
    [[nodiscard]] NumberKind KindOfFormat(std::uint16_t index) const {
        const auto found = formats.find(index);
        if (found != formats.end()) {
            return found->second;
        }
        return version >= 5 ? BuiltInKind(index) : NumberKind::General;
    }

    [[nodiscard]] bool IsBof(std::uint16_t type) const {
        return type == kBof || (version <= 4 && (type == kBof2 || type == kBof3 || type == kBof4));
    }
};

QString NumberText(double value, NumberKind kind, bool mode1904) {
    // Dates run from the base to 9999-12-31.
    const double lastDay = mode1904 ? 2957003 : 2958465;
    const bool timeOnly = kind == NumberKind::Time || kind == NumberKind::Duration;
    if (kind == NumberKind::General || !std::isfinite(value) ||
        (!timeOnly && (value < 0 || value >= lastDay + 1))) {
        return GeneralNumberText(value);
    }
    if (kind == NumberKind::Duration ||
        (kind == NumberKind::Time && !(value >= 0 && value < 1e9))) {
        return DayFractionText(value);
    }
    if (kind == NumberKind::Time) {
        const auto ticks = std::llround(value * static_cast<double>(kTicksPerDay));
        return DayFractionText(static_cast<double>(ticks % kTicksPerDay) /
                               static_cast<double>(kTicksPerDay));
    }
    if (kind == NumberKind::Date) {
        return DateText(static_cast<std::int64_t>(std::floor(value)), mode1904);
    }
    const auto ticks = std::llround(value * static_cast<double>(kTicksPerDay));
    return DateText(ticks / kTicksPerDay, mode1904) + u' ' +
           DayFractionText(static_cast<double>(ticks % kTicksPerDay) /
                           static_cast<double>(kTicksPerDay));
}

QString ErrorText(std::uint8_t code) {
    switch (code) {
        case 0x00:
            return QStringLiteral("#NULL!");
        case 0x07:
            return QStringLiteral("#DIV/0!");
        case 0x0F:
            return QStringLiteral("#VALUE!");
        case 0x17:
            return QStringLiteral("#REF!");
        case 0x1D:
            return QStringLiteral("#NAME?");
        case 0x24:
            return QStringLiteral("#NUM!");
        case 0x2A:
            return QStringLiteral("#N/A");
        default:
            return QStringLiteral("#N/A");
    }
}

QString BoolText(std::uint8_t value) {
    return value != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}

class SheetReader {
public:
    SheetReader(const RecordStream& records, const Globals& globals, WorkbookSink& sink)
        : m_records(records), m_globals(globals), m_sink(sink) {}

    // Cells the sheet holds beyond the grid's last column (left out).
    [[nodiscard]] int Outside() const { return m_outside; }

    void Read(std::size_t pos, const QString& name) {
        Record rec;
        if (!m_records.At(pos, rec) || !m_globals.IsBof(rec.type) || rec.body.size() < 4 ||
            U16(rec.body.data() + 2) != kWorksheetKind) {
            Corrupt("a sheet does not start where the workbook says");
        }
        pos = rec.next;
        m_sink.Sheet(name);
        int depth = 0;  // charts and other substreams inside the sheet are skipped
        for (;;) {
            if (!m_records.At(pos, rec)) {
                Corrupt("a sheet has no end");
            }
            pos = rec.next;
            if (m_globals.IsBof(rec.type)) {
                ++depth;
            } else if (rec.type == kEof) {
                if (depth == 0) {
                    break;
                }
                --depth;
            } else if (depth == 0) {
                Cell(rec, pos);
            }
        }
        Finish();
    }

private:
    static void Need(const Record& rec, std::size_t size) {
        if (rec.body.size() < size) {
            Corrupt("a cell record is too short");
        }
    }

    // A QStringView or a QLatin1String.
    template <typename Text>
    void Add(int row, int col, Text text) {
        if (col > kLastCol) {
            ++m_outside;  // the grid has no such column: left out, and said
            return;
        }
        if (text.isEmpty()) {
            return;
        }
        m_sink.Cell(row + 1, col + 1, text);
        m_any = true;
    }
    void Add(int row, int col, const QString& text) { Add(row, col, QStringView(text)); }

    // A text cell. The grid keeps a text typed as text ('0042) with its apostrophe: a text
    // of a quote-prefixed format gets one, and so does a text that begins with one itself,
    // which the grid would otherwise show without it.
    template <typename Text>
    void AddText(int row, int col, bool quoted, Text text) {
        if (quoted || text.startsWith(u'\'')) {
            QString entry(1, u'\'');
            entry += text;
            Add(row, col, entry);
        } else {
            Add(row, col, text);
        }
    }
    void AddText(int row, int col, bool quoted, const QString& text) {
        AddText(row, col, quoted, QStringView(text));
    }
    [[nodiscard]] bool Quoted(std::uint16_t xf) const {
        return xf < m_globals.xfQuoted.size() && m_globals.xfQuoted[xf];
    }

    [[nodiscard]] NumberKind KindOf(std::uint16_t xf) const {
        return xf < m_globals.xfKinds.size() ? m_globals.xfKinds[xf] : NumberKind::General;
    }

    // The cell's kind: its XF, or before Excel 3 the format index in its attributes.
    [[nodiscard]] NumberKind CellKind(const std::uint8_t* cell) const {
        return m_globals.version == 2 ? m_globals.KindOfFormat(cell[5] & 0x3F)
                                      : KindOf(U16(cell + 4));
    }

    void Number(const std::uint8_t* cell, double value) {
        Add(U16(cell), U16(cell + 2), NumberText(value, CellKind(cell), m_globals.mode1904));
    }

    // The cell records of Excel 2.x: row, column, three attribute bytes, the value.
    bool OldCell(const Record& rec, std::size_t& pos) {
        const std::uint8_t* body = rec.body.data();
        switch (rec.type) {
            case kInteger2:
                Need(rec, 9);
                Number(body, U16(body + 7));
                return true;
            case kNumber2:
                Need(rec, 15);
                Number(body, F64(body + 7));
                return true;
            case kLabel2: {
                Continued in = Gather(m_records, rec, 7, pos);
                AddText(U16(body), U16(body + 2), false, m_globals.Text(in, false));
                return true;
            }
            case kBoolErr2:
                Need(rec, 9);
                Add(U16(body), U16(body + 2),
                    body[8] != 0 ? ErrorText(body[7]) : BoolText(body[7]));
                return true;
            case kFormula:
                Need(rec, 15);
                Formula(body, body + 7);
                return true;
            case kString2:
                if (m_pendingRow >= 0) {
                    Continued in = Gather(m_records, rec, 0, pos);
                    AddText(m_pendingRow, m_pendingCol, false, m_globals.Text(in, false));
                    m_pendingRow = -1;
                }
                return true;
            case kColWidth2:
                Need(rec, 4);
                ColumnWidths(body[0], body[1], U16(body + 2));
                return true;
            default:
                return false;
        }
    }

    void Cell(const Record& rec, std::size_t& pos) {
        const std::uint8_t* body = rec.body.data();
        // A formula's text comes in the STRING record after it; Excel puts the shared or
        // array formula's own record (SHRFMLA, ARRAY, TABLE) between them.
        if (rec.type != kString && rec.type != kString2 && rec.type != kShrFmla &&
            rec.type != kArray && rec.type != kTable) {
            m_pendingRow = -1;
        }
        if (m_globals.version == 2 && OldCell(rec, pos)) {
            return;
        }
        switch (rec.type) {
            case kLabelSst: {
                Need(rec, 10);
                const std::uint32_t index = U32(body + 6);
                if (index >= m_globals.strings.Size()) {
                    Corrupt("a cell names a string the table does not hold");
                }
                m_globals.strings.Visit(index, [&](auto text) {
                    AddText(U16(body), U16(body + 2), Quoted(U16(body + 4)), text);
                });
                break;
            }
            case kLabel:
            case kRString: {
                Continued in = Gather(m_records, rec, 6, pos);
                AddText(U16(body), U16(body + 2), Quoted(U16(body + 4)), m_globals.Text(in, true));
                break;
            }
            case kNumber:
                Need(rec, 14);
                Number(body, F64(body + 6));
                break;
            case kRk:
                Need(rec, 10);
                Number(body, RkValue(U32(body + 6)));
                break;
            case kMulRk: {
                Need(rec, 6);
                const int row = U16(body);
                const int first = U16(body + 2);
                const std::size_t count = (rec.body.size() - 6) / 6;
                for (std::size_t i = 0; i < count; ++i) {
                    const std::uint8_t* item = body + 4 + 6 * i;
                    Add(row, first + static_cast<int>(i),
                        NumberText(RkValue(U32(item + 2)), KindOf(U16(item)), m_globals.mode1904));
                }
                break;
            }
            case kBoolErr:
                Need(rec, 8);
                Add(U16(body), U16(body + 2),
                    body[7] != 0 ? ErrorText(body[6]) : BoolText(body[6]));
                break;
            case kFormula:
            case kFormula3:
            case kFormula4:
                Need(rec, 14);
                Formula(body, body + 6);
                break;
            case kString:
                if (m_pendingRow >= 0) {
                    Continued in = Gather(m_records, rec, 0, pos);
                    AddText(m_pendingRow, m_pendingCol, false, m_globals.Text(in, true));
                    m_pendingRow = -1;
                }
                break;
            case kColInfo:
                Need(rec, 10);
                ColumnWidths(U16(body), U16(body + 2), U16(body + 4));
                break;
            case kStandardWidth:
                Need(rec, 2);
                m_defaultWidth = U16(body);
                break;
            case kDefColWidth:
                Need(rec, 2);
                if (!m_standardWidth) {
                    // In characters; widths are kept in 1/256 of one, at most 16 bits.
                    m_defaultWidth = std::min(U16(body) * 256, 0xFFFF);
                }
                break;
            case kDimensions:
                // Only a hint, bounded by what the rest of the stream can hold.
                if (rec.body.size() >= 12 && !m_any) {
                    const std::size_t rows = U32(body + 4) - std::min(U32(body), U32(body + 4));
                    const std::size_t cols =
                        U16(body + 10) - std::min(U16(body + 8), U16(body + 10));
                    m_sink.Expect(std::min(rows * cols, (m_records.Size() - pos) / 14));
                }
                break;
            default:
                break;  // BLANK, MULBLANK, MERGEDCELLS, formatting: nothing to show
        }
        m_standardWidth = m_standardWidth || rec.type == kStandardWidth;
    }

    void Formula(const std::uint8_t* body, const std::uint8_t* result) {
        const int row = U16(body);
        const int col = U16(body + 2);
        if (U16(result + 6) != 0xFFFF) {
            Number(body, F64(result));
            return;
        }
        switch (result[0]) {
            case 0:  // a text, in the STRING record that follows
                m_pendingRow = row;
                m_pendingCol = col;
                break;
            case 1:
                Add(row, col, BoolText(result[2]));
                break;
            case 2:
                Add(row, col, ErrorText(result[2]));
                break;
            default:
                break;  // an empty text
        }
    }

    void ColumnWidths(int first, int last, int width) {
        last = std::min(last, kLastCol);
        if (first > last) {
            return;
        }
        if (m_widths.size() < static_cast<std::size_t>(last) + 1) {
            m_widths.resize(static_cast<std::size_t>(last) + 1, -1);
        }
        std::fill(m_widths.begin() + first, m_widths.begin() + last + 1, width);
    }

    void Finish() {
        for (int& width : m_widths) {
            if (width < 0) {
                width = m_defaultWidth;
            }
        }
        m_sink.Widths(std::move(m_widths));
    }

    const RecordStream& m_records;
    const Globals& m_globals;
    WorkbookSink& m_sink;
    std::vector<int> m_widths;
    bool m_any = false;  // a cell given
    bool m_standardWidth = false;
    int m_defaultWidth = kDefaultWidth;
    int m_pendingRow = -1;
    int m_pendingCol = -1;
    int m_outside = 0;
};

struct SheetEntry {
    std::uint32_t pos;
    QString name;
};

// 8 (Excel 97 on), 5 (Excel 5.0 and 95), or 2 to 4 for the single-sheet files before.
int BiffVersion(const Record& bof) {
    const std::uint16_t kind = U16(bof.body.data() + 2);
    switch (bof.type) {
        case kBof: {
            const std::uint16_t version = U16(bof.body.data());
            if ((version != kBiff8 && version != kBiff5) || kind != kGlobalsKind) {
                throw XlsError("Not an Excel workbook of a version that can be read");
            }
            return version == kBiff8 ? 8 : 5;
        }
        case kBof2:
        case kBof3:
        case kBof4:
            if (kind == kWorkbook4Kind) {
                throw XlsError(
                    "An Excel 4.0 workbook of several sheets cannot be read: save it from a "
                    "spreadsheet as Excel 97-2003");
            }
            if (kind != kWorksheetKind) {
                Corrupt("no worksheets");
            }
            return bof.type == kBof2 ? 2 : bof.type == kBof3 ? 3 : 4;
        default:
            Corrupt("no workbook at the start of the stream");
    }
}

// Where FILEPASS is in the first substream (it comes before anything encrypted).
std::optional<std::size_t> FindFilePass(const RecordStream& records, const Record& bof) {
    Record rec;
    for (std::size_t pos = bof.next; records.At(pos, rec); pos = rec.next) {
        if (rec.type == kFilePass) {
            return pos;
        }
        if (rec.type == kEof) {
            break;
        }
    }
    return std::nullopt;
}

// A record of the globals (before Excel 5, of the sheet itself): what decides how cells
// show, and where the sheets are.
class GlobalsReader {
public:
    GlobalsReader(const RecordStream& records, Globals& globals)
        : m_records(records), m_globals(globals) {}

    void Take(const Record& rec, std::size_t& pos) {
        const std::uint8_t* body = rec.body.data();
        const int version = m_globals.version;
        switch (rec.type) {
            case kDateMode:
                if (rec.body.size() >= 2) {
                    m_globals.mode1904 = U16(body) == 1;
                }
                break;
            case kCodePage:
                if (rec.body.size() >= 2) {
                    m_globals.codePage.Set(U16(body));  // Excel 97 on: texts are Unicode
                }
                break;
            case kFormat:
            case kFormat23:
                Format(rec, pos);
                break;
            case kXf:
                if (version >= 5) {
                    if (rec.body.size() < 4) {
                        Corrupt("an XF record is too short");
                    }
                    m_xfFormats.push_back(U16(body + 2));
                    m_globals.xfQuoted.push_back(rec.body.size() >= 6 && (U16(body + 4) & 0x0008));
                }
                break;
            case kXf3:
            case kXf4:
                if (rec.body.size() < 2) {
                    Corrupt("an XF record is too short");
                }
                m_xfFormats.push_back(body[1]);
                break;
            case kBoundSheet: {
                if (version < 5) {
                    break;
                }
                if (rec.body.size() < 7 + (version == 8 ? 1 : 0)) {
                    Corrupt("a BOUNDSHEET record is too short");
                }
                Continued in;
                in.Add(rec.body.subspan(6));
                QString name = version == 8 ? ReadString(in, false) : m_globals.Text(in, false);
                if (body[5] == 0) {  // worksheets; charts and macro sheets are not shown
                    m_sheets.push_back({U32(body), std::move(name)});
                }
                break;
            }
            case kSst: {
                if (version != 8) {
                    break;
                }
                Continued in = Gather(m_records, rec, 0, pos);
                in.Long();
                const std::uint32_t unique = in.Long();
                m_globals.strings.Attach(m_records.Data());
                m_globals.strings.Reserve(std::min<std::size_t>(unique, in.Left() / 3));
                for (std::uint32_t i = 0; i < unique && !in.AtEnd(); ++i) {
                    m_globals.strings.Read(in);
                }
                break;
            }
            default:
                break;
        }
    }

    // The sheets named in the globals; the XFs' kinds into the globals.
    std::vector<SheetEntry> Finish() {
        m_globals.xfKinds.reserve(m_xfFormats.size());
        for (const std::uint16_t format : m_xfFormats) {
            m_globals.xfKinds.push_back(m_globals.KindOfFormat(format));
        }
        return std::move(m_sheets);
    }

private:
    // A damaged format decides nothing but date or number: its number keeps the
    // built-in kind, and the cells stay readable. Before Excel 5 a format's number is
    // its place in the file.
    void Format(const Record& rec, std::size_t& pos) {
        const int version = m_globals.version;
        const bool numbered = version >= 5 && rec.type == kFormat;
        const std::uint16_t index =
            numbered ? (rec.body.size() >= 2 ? U16(rec.body.data()) : 0xFFFF) : m_implicit++;
        try {
            const std::size_t skip = numbered || (version == 4 && rec.type == kFormat) ? 2 : 0;
            Continued in = Gather(m_records, rec, skip, pos);
            const QString code = version == 8 ? ReadString(in, true) : m_globals.Text(in, false);
            m_globals.formats[index] = FormatKind(code);
        } catch (const XlsError&) {
        }
    }

    const RecordStream& m_records;
    Globals& m_globals;
    std::vector<std::uint16_t> m_xfFormats;
    std::vector<SheetEntry> m_sheets;
    std::uint16_t m_implicit = 0;
};

void DecodeRecords(const RecordStream& records, const Record& bof, int version,
                   WorkbookSink& sink) {
    Globals globals;
    globals.version = version;
    GlobalsReader reader(records, globals);
    Record rec;
    int depth = 0;  // substreams inside an older file's sheet are skipped
    for (std::size_t pos = bof.next;;) {
        if (!records.At(pos, rec)) {
            Corrupt("the workbook's globals have no end");
        }
        pos = rec.next;
        if (version <= 4 && globals.IsBof(rec.type)) {
            ++depth;
        } else if (rec.type == kEof) {
            if (depth == 0) {
                break;
            }
            --depth;
        } else if (depth == 0) {
            reader.Take(rec, pos);
        }
    }
    std::vector<SheetEntry> sheets = reader.Finish();
    if (version <= 4) {
        sheets.push_back({0, QString()});  // one sheet, the file itself
    }
    if (sheets.empty()) {
        Corrupt("no worksheets");
    }

    std::vector<LaterText> notes;
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        QString name = std::move(sheets[s].name);
        if (name.isEmpty()) {
            name = QStringLiteral("Sheet%1").arg(s + 1);
        }
        SheetReader sheet(records, globals, sink);
        sheet.Read(sheets[s].pos, name);
        if (sheet.Outside() > 0) {
            const QStringList args{name, QString::number(sheet.Outside())};
            notes.push_back(
                sheet.Outside() == 1
                    ? LaterText(TrLater("%1: %2 cell beyond the last column (IV) left out"), args)
                    : LaterText(TrLater("%1: %2 cells beyond the last column (IV) left out"),
                                args));
        }
    }
    // After every sheet: a sheet that turns out damaged leaves no word of the others.
    for (const LaterText& note : notes) {
        sink.Note(note);
    }
}

}  // namespace

QString GeneralNumberText(double value) {
    if (std::isnan(value)) {
        return QStringLiteral("#NUM!");
    }
    if (std::isinf(value)) {
        return value > 0 ? QStringLiteral("#NUM!") : QStringLiteral("-#NUM!");
    }
    if (value == 0) {
        return QStringLiteral("0");
    }
    QString text = QString::number(value, 'g', 15);
    const qsizetype e = text.indexOf(u'e');
    if (e < 0) {
        return text;
    }
    const int exponent = text.mid(e + 1).toInt();
    if (exponent >= -9 && exponent < 0) {
        // Small numbers stay in positional notation, as spreadsheets show 0.0000001.
        text = QString::number(value, 'f', 14 - exponent);
        while (text.endsWith(u'0')) {
            text.chop(1);
        }
        return text;
    }
    return text.left(e) + (exponent < 0 ? QStringLiteral("E-") : QStringLiteral("E+")) +
           QStringLiteral("%1").arg(std::abs(exponent), 2, 10, QLatin1Char('0'));
}

QString DayFractionText(double days) {
    if (!(std::fabs(days) < 1e9)) {
        return GeneralNumberText(days);
    }
    std::int64_t ticks = std::llround(days * static_cast<double>(kTicksPerDay));
    QString text;
    if (ticks < 0) {
        text += u'-';
        ticks = -ticks;
    }
    const auto two = [&text](std::int64_t value) {
        text += QChar(u'0' + static_cast<char16_t>(value / 10));
        text += QChar(u'0' + static_cast<char16_t>(value % 10));
    };
    text += QString::number(ticks / 36000000);
    text += u':';
    two(ticks / 600000 % 60);
    text += u':';
    two(ticks / 10000 % 60);
    text += u'.';
    text += QStringLiteral("%1").arg(ticks % 10000, 4, 10, QLatin1Char('0'));
    return text;
}

void DecodeBiff(const QByteArray& stream, WorkbookSink& sink, int* version) {
    const RecordStream records(Bytes(reinterpret_cast<const std::uint8_t*>(stream.constData()),
                                     static_cast<std::size_t>(stream.size())));
    Record first;
    if (!records.At(0, first) || first.body.size() < 4) {
        Corrupt("no workbook at the start of the stream");
    }
    const int biff = BiffVersion(first);
    if (version != nullptr) {
        *version = biff;
    }
    const std::optional<std::size_t> filePass = FindFilePass(records, first);
    if (!filePass) {
        DecodeRecords(records, first, biff, sink);
        return;
    }
    Record rec;
    (void)records.At(*filePass, rec);
    if (biff != 8) {
        PasswordProtected();  // older versions know only the XOR scheme
    }
    const QByteArray body(reinterpret_cast<const char*>(rec.body.data()),
                          static_cast<qsizetype>(rec.body.size()));
    QByteArray plain = stream;
    DecryptBiff8(plain, rec.next, body);
    const RecordStream decrypted(Bytes(reinterpret_cast<const std::uint8_t*>(plain.constData()),
                                       static_cast<std::size_t>(plain.size())));
    (void)decrypted.At(0, first);
    DecodeRecords(decrypted, first, biff, sink);
}

WorkbookData DecodeBiff(const QByteArray& stream, int* version) {
    WorkbookBuilder builder;
    DecodeBiff(stream, builder, version);
    return builder.Take();
}

}  // namespace harvel
