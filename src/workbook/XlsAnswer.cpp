/*
 * Encodes a WorkbookData as a stream of 32-bit words and texts, and decodes such a stream back,
 * even when it arrives in pieces. AnswerWriter is a WorkbookSink: each item first reserves room in
 * one buffer, handing the buffered bytes to the AnswerSink when the item would not fit, and End
 * writes the closing item and hands over the rest. AnswerReader takes bytes through Feed and
 * parses each whole item straight into a WorkbookBuilder, carrying any cut-off tail over to the
 * next Feed. Finish requires the end item, no leftover bytes and at least one sheet. Malformed
 * input throws XlsError through Bad.
 */
#include "workbook/XlsAnswer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "workbook/XlsFile.h"

namespace harvel {
namespace {

// A header word, then items: a cell is its row (1 to 65536), its column and its text; any
// other item starts with a word far above every row. Words are little-endian; a text is
// its length, then its bytes if kLatin1 is set in the length, else its UTF-16.
constexpr quint32 kMagic = 0x48585235;       // "HXR5"
constexpr quint32 kSheetItem = 0xFFFFFF01;   // the name
constexpr quint32 kExpectItem = 0xFFFFFF02;  // a count of cells
constexpr quint32 kWidthsItem = 0xFFFFFF03;  // a count, then the widths
constexpr quint32 kNoteItem = 0xFFFFFF04;    // sentences: each its English, a count, the arguments
constexpr quint32 kEndItem = 0xFFFFFF05;     // the file's type code
// The other 31 bits are the character count, so a three-character Latin-1 text has the length word
// 0x80000003.
constexpr quint32 kLatin1 = 1u << 31;
constexpr quint32 kLastRow = 65536;
constexpr quint32 kLastCol = 256;
// This is the longest text accepted, in characters.
constexpr quint32 kLongestText = 1u << 20;
constexpr quint32 kMostSentences = 16;
constexpr quint32 kMostArgs = 9;
constexpr std::size_t kPiece = std::size_t{64} << 10;  // a pipe's size

// True when every UTF-16 unit fits in one byte, which lets PutText write one byte per character.
// An empty text counts as narrow.
bool Narrow(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar ch) { return ch.unicode() < 256; });
}

[[noreturn]] void Bad() {
    throw XlsError("The workbook reader gave no usable answer");
}

// Reading from a piece: each step says whether the piece held all it needs.
class Cursor {
public:
    Cursor(const char* at, const char* end) : m_at(at), m_end(end) {}

    // Fewer than four bytes left is not an error: the caller stops and retries the item once more
    // bytes arrive.
    bool Word(quint32& value) {
        if (m_end - m_at < 4) {
            return false;
        }
        std::memcpy(&value, m_at, 4);
        m_at += 4;
        return true;
    }

    struct Text {
        const char* bytes = nullptr;
        quint32 size = 0;  // characters
        bool latin1 = true;
    };
    // The length word is consumed even when the text's bytes are not all there. Callers then drop
    // this cursor and re-read the item from its start.
    bool TextAt(Text& text) {
        quint32 word = 0;
        if (!Word(word)) {
            return false;
        }
        text.size = word & ~kLatin1;
        text.latin1 = (word & kLatin1) != 0;
        // This is checked before the bytes are waited for, so a huge length throws at once instead
        // of making the reader carry data without end.
        if (text.size > kLongestText) {
            Bad();
        }
        // A length word of 5 without the flag means five UTF-16 characters, which is ten bytes.
        const std::size_t bytes = text.latin1 ? text.size : std::size_t{text.size} * 2;
        if (static_cast<std::size_t>(m_end - m_at) < bytes) {
            return false;
        }
        text.bytes = m_at;
        m_at += bytes;
        return true;
    }

    [[nodiscard]] const char* At() const { return m_at; }

private:
    const char* m_at;
    const char* m_end;
};

QString ToString(const Cursor::Text& text) {
    if (text.latin1) {
        return QString::fromLatin1(text.bytes, static_cast<qsizetype>(text.size));
    }
    // Copied: the piece need not be aligned for 16-bit characters.
    QString out(static_cast<qsizetype>(text.size), Qt::Uninitialized);
    std::memcpy(out.data(), text.bytes, std::size_t{text.size} * 2);
    return out;
}

}  // namespace

// The buffer is one piece plus slack. It starts empty, so the magic word fits without a Room call.
AnswerWriter::AnswerWriter(AnswerSink out)
    : m_sink(std::move(out)), m_buffer(kPiece + 1024, Qt::Uninitialized), m_out(m_buffer.data()) {
    Put(kMagic);
}

// Guarantees `need` free bytes from m_out. Each item calls this once with an upper bound on its
// own size, so Put and PutText never check for room. When the bound would overflow, the buffered
// bytes go to the sink and writing restarts at the start of the buffer.
void AnswerWriter::Room(std::size_t need) {
    const auto used = static_cast<std::size_t>(m_out - m_buffer.constData());
    if (used + need <= static_cast<std::size_t>(m_buffer.size())) {
        return;
    }
    m_sink(m_buffer.constData(), used);
    // Only an item bigger than the whole buffer grows it. A 100000-character UTF-16 cell needs
    // 200012 bytes, and the buffer grows to exactly that.
    if (need > static_cast<std::size_t>(m_buffer.size())) {
        m_buffer.resize(static_cast<qsizetype>(need));
    }
    m_out = m_buffer.data();
}

void AnswerWriter::Put(quint32 value) {
    std::memcpy(m_out, &value, 4);
    m_out += 4;
}

// A text of 8-bit characters (nearly every cell) goes as its bytes, others as UTF-16.
void AnswerWriter::PutText(QStringView text) {
    // Callers reserve two bytes per character, so the one-byte form always fits in the room asked
    // for.
    if (Narrow(text)) {
        Put(static_cast<quint32>(text.size()) | kLatin1);
        const char16_t* chars = text.utf16();
        for (qsizetype i = 0; i < text.size(); ++i) {
            m_out[i] = static_cast<char>(chars[i]);
        }
        m_out += text.size();
        return;
    }
    Put(static_cast<quint32>(text.size()));
    std::memcpy(m_out, text.utf16(), static_cast<std::size_t>(text.size()) * 2);
    m_out += text.size() * 2;
}

void AnswerWriter::Sheet(const QString& name) {
    // The 8 covers the item word and the length word.
    Room(8 + static_cast<std::size_t>(name.size()) * 2);
    Put(kSheetItem);
    PutText(name);
}

void AnswerWriter::Expect(std::size_t cells) {
    Room(8);
    Put(kExpectItem);
    // The count is clamped so that one past 32 bits cannot wrap. The reader only uses it as a
    // reservation hint.
    Put(static_cast<quint32>(std::min<std::size_t>(cells, std::numeric_limits<quint32>::max())));
}

void AnswerWriter::Cell(int row, int col, QStringView text) {
    Room(12 + static_cast<std::size_t>(text.size()) * 2);
    Put(static_cast<quint32>(row));
    Put(static_cast<quint32>(col));
    PutText(text);
}

void AnswerWriter::Cell(int row, int col, QLatin1String text) {
    const auto size = static_cast<std::size_t>(text.size());
    Room(12 + size);
    Put(static_cast<quint32>(row));
    Put(static_cast<quint32>(col));
    // The text is already 8-bit, so its bytes go unchanged, flagged Latin-1.
    Put(static_cast<quint32>(size) | kLatin1);
    std::memcpy(m_out, text.data(), size);
    m_out += size;
}

void AnswerWriter::Widths(std::vector<int> widths) {
    Room(8 + 4 * widths.size());
    Put(kWidthsItem);
    Put(static_cast<quint32>(widths.size()));
    for (const int width : widths) {
        Put(static_cast<quint32>(width));
    }
}

void AnswerWriter::Note(const LaterText& note) {
    // The size is worked out before anything is written, so the whole note goes through one Room
    // call. That is 8 for the item and sentence-count words. Each sentence adds 8 for its length
    // and argument-count words, and each argument adds 4, plus two bytes per character.
    std::size_t need = 8;
    for (const LaterText::Sentence& sentence : note.Sentences()) {
        need += 8 + static_cast<std::size_t>(sentence.english.size()) * 2;
        for (const QString& arg : sentence.args) {
            need += 4 + static_cast<std::size_t>(arg.size()) * 2;
        }
    }
    Room(need);
    Put(kNoteItem);
    Put(static_cast<quint32>(note.Sentences().size()));
    for (const LaterText::Sentence& sentence : note.Sentences()) {
        PutText(sentence.english);
        Put(static_cast<quint32>(sentence.args.size()));
        for (const QString& arg : sentence.args) {
            PutText(arg);
        }
    }
}

void AnswerWriter::End(int fileType) {
    Room(8);
    Put(kEndItem);
    Put(static_cast<quint32>(fileType));
    // This hands everything still buffered to the sink, so nothing stays behind after the last
    // item.
    m_sink(m_buffer.constData(), static_cast<std::size_t>(m_out - m_buffer.constData()));
    m_out = m_buffer.data();
}

// With nothing carried over, items are parsed straight from the caller's bytes, and only the
// unparsed tail is copied. Otherwise the new bytes join the carry, and the parsed prefix is
// removed from it. For a 14-byte cell item split 6 + 8, the first Feed carries 6 bytes and the
// second parses all 14.
void AnswerReader::Feed(const char* bytes, std::size_t size) {
    if (m_carry.isEmpty()) {
        const std::size_t taken = Take(bytes, size);
        m_carry.append(bytes + taken, static_cast<qsizetype>(size - taken));
        return;
    }
    m_carry.append(bytes, static_cast<qsizetype>(size));
    const std::size_t taken = Take(m_carry.constData(), static_cast<std::size_t>(m_carry.size()));
    m_carry.remove(0, static_cast<qsizetype>(taken));
}

// Parses whole items from `at` and returns the bytes they used. An item cut short is left whole,
// from its first word, for the next call.
std::size_t AnswerReader::Take(const char* at, std::size_t size) {
    const char* const end = at + size;
    const char* done = at;
    for (;;) {
        Cursor in(done, end);
        quint32 word = 0;
        if (!in.Word(word)) {
            break;
        }
        // The magic is checked only once, as the stream's first word.
        if (!m_started) {
            if (word != kMagic) {
                Bad();
            }
            m_started = true;
            done = in.At();
            continue;
        }
        // Nothing after the end; cells, counts and widths only inside a sheet.
        const bool sheetItem = word <= kLastRow || word == kExpectItem || word == kWidthsItem;
        if (m_ended || (sheetItem && m_builder.SheetCount() == 0)) {
            Bad();
        }
        // A first word from 1 to kLastRow is a cell's row. Zero, and any word above kLastRow that
        // is not an item word, reach the switch's default and throw.
        if (word >= 1 && word <= kLastRow) {
            quint32 col = 0;
            Cursor::Text text;
            if (!in.Word(col) || !in.TextAt(text)) {
                break;
            }
            // A cell with a column outside 1..kLastCol or with empty text is read past but not
            // kept.
            if (col >= 1 && col <= kLastCol && text.size > 0) {
                // The program's memory stays bounded whatever a small file points at:
                // one long shared text in every cell would be copied into each of them.
                m_characters += text.size;
                if (m_characters > kMostCharacters) {
                    throw TooMuchText(
                        QStringLiteral("its cells hold more than %1 million characters of "
                                       "text, more than a race table can hold")
                            .arg(kMostCharacters / 1000000)
                            .toStdString());
                }
                const auto row = static_cast<int>(word);
                if (text.latin1) {
                    m_builder.Cell(row, static_cast<int>(col),
                                   QLatin1String(text.bytes, static_cast<qsizetype>(text.size)));
                } else {
                    m_builder.Cell(row, static_cast<int>(col), QStringView(ToString(text)));
                }
            }
            done = in.At();
            continue;
        }
        switch (word) {
            case kSheetItem: {
                Cursor::Text name;
                if (!in.TextAt(name)) {
                    // Returning rather than breaking keeps `done` at the item's start, so the
                    // whole item is parsed again once more bytes arrive. Each return in this
                    // switch does the same.
                    return static_cast<std::size_t>(done - at);
                }
                if (m_builder.SheetCount() >= 65535) {
                    Bad();
                }
                m_builder.Sheet(ToString(name));
                break;
            }
            case kExpectItem: {
                quint32 count = 0;
                if (!in.Word(count)) {
                    return static_cast<std::size_t>(done - at);
                }
                // The hint is capped, so a large claimed count reserves at most 1 << 20 cells.
                m_builder.Expect(std::min<quint32>(count, 1u << 20));
                break;
            }
            case kWidthsItem: {
                quint32 count = 0;
                if (!in.Word(count)) {
                    return static_cast<std::size_t>(done - at);
                }
                if (count > kLastCol) {
                    Bad();
                }
                // The count was checked first, so this allocation holds at most kLastCol widths.
                std::vector<int> widths(count);
                for (int& width : widths) {
                    quint32 value = 0;
                    if (!in.Word(value)) {
                        return static_cast<std::size_t>(done - at);
                    }
                    // Clamping keeps a word above the int range from turning negative in the cast.
                    width = static_cast<int>(std::min<quint32>(value, 0xFFFF));
                }
                m_builder.Widths(std::move(widths));
                break;
            }
            case kNoteItem: {
                quint32 sentences = 0;
                if (!in.Word(sentences)) {
                    return static_cast<std::size_t>(done - at);
                }
                // m_notes is raised before the note is known to be whole. Each early return below
                // lowers it again, so a cut-off note is not counted twice when re-read.
                if (sentences > kMostSentences || ++m_notes > 1024) {
                    Bad();
                }
                LaterText note;
                for (quint32 s = 0; s < sentences; ++s) {
                    Cursor::Text english;
                    quint32 count = 0;
                    if (!in.TextAt(english) || !in.Word(count)) {
                        --m_notes;
                        return static_cast<std::size_t>(done - at);
                    }
                    if (count > kMostArgs) {
                        Bad();
                    }
                    LaterText::Sentence sentence{ToString(english), {}};
                    for (quint32 a = 0; a < count; ++a) {
                        Cursor::Text arg;
                        if (!in.TextAt(arg)) {
                            --m_notes;
                            return static_cast<std::size_t>(done - at);
                        }
                        sentence.args << ToString(arg);
                    }
                    note.Then(LaterText(std::move(sentence)));
                }
                m_builder.Note(note);
                break;
            }
            case kEndItem: {
                quint32 type = 0;
                if (!in.Word(type)) {
                    return static_cast<std::size_t>(done - at);
                }
                m_type = static_cast<int>(type);
                // From here on, any further word throws through the m_ended check above.
                m_ended = true;
                break;
            }
            default:
                Bad();
        }
        done = in.At();
    }
    return static_cast<std::size_t>(done - at);
}

WorkbookData AnswerReader::Finish(int* fileType) {
    // Throws for a stream cut short, for bytes left in the carry, or for a stream with no sheet.
    if (!m_ended || !m_carry.isEmpty() || m_builder.SheetCount() == 0) {
        Bad();
    }
    if (fileType != nullptr) {
        *fileType = m_type;
    }
    // Take also sorts the last sheet when its cells came out of order.
    return m_builder.Take();
}

// Streams the encoding to the sink in buffer-sized pieces by replaying the data through a writer,
// then closes with the end item.
void EncodeWorkbook(const WorkbookData& data, int fileType, const AnswerSink& sink) {
    AnswerWriter writer(sink);
    Replay(data, writer);
    writer.End(fileType);
}

QByteArray EncodeWorkbook(const WorkbookData& data, int fileType) {
    QByteArray bytes;
    // Gathers every piece into one array.
    EncodeWorkbook(data, fileType, [&bytes](const char* piece, std::size_t size) {
        bytes.append(piece, static_cast<qsizetype>(size));
    });
    return bytes;
}

WorkbookData DecodeWorkbook(const QByteArray& bytes, int* fileType) {
    AnswerReader reader;
    // The whole answer goes through a single Feed, and Finish then rejects it unless it ended
    // properly.
    reader.Feed(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return reader.Finish(fileType);
}

}  // namespace harvel
