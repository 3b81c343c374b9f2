#pragma once

#include <QByteArray>
#include <cstddef>
#include <functional>
#include <vector>

#include "workbook/WorkbookSink.h"
#include "workbook/XlsFile.h"

namespace harvel {

// What the reader process (harvel-xlsread) says on its standard output: a workbook as
// it is read, a cell at a time, so that neither side holds more than its own part.

// Where the answer's bytes go, in pieces.
using AnswerSink = std::function<void(const char* piece, std::size_t size)>;

class AnswerWriter final : public WorkbookSink {
public:
    explicit AnswerWriter(AnswerSink out);

    void Sheet(const QString& name) override;
    void Expect(std::size_t cells) override;
    void Cell(int row, int col, QStringView text) override;
    void Cell(int row, int col, QLatin1String text) override;
    void Widths(std::vector<int> widths) override;
    void Note(const LaterText& note) override;
    // The last word: the file's type code. Hands on everything still held.
    void End(int fileType);

private:
    // Room for `need` more bytes at m_out.
    void Room(std::size_t need);
    void Put(quint32 value);
    void PutText(QStringView text);

    AnswerSink m_sink;
    QByteArray m_buffer;
    char* m_out;
};

// An answer whose texts exceed what the program takes (AnswerReader::kMostCharacters).
class TooMuchText : public XlsError {
public:
    using XlsError::XlsError;
};

// Takes the answer in pieces as they come and builds the workbook.
class AnswerReader {
public:
    // The cells' texts taken in all, at most (about 64 MB as the table holds them): a full
    // race table of both sheets holds about 10 million.
    static constexpr std::size_t kMostCharacters = 32'000'000;

    // Raises XlsError on bytes that are no answer.
    void Feed(const char* bytes, std::size_t size);
    // The workbook; raises XlsError if the answer is not whole.
    [[nodiscard]] WorkbookData Finish(int* fileType);

private:
    // Takes the whole items at the start of [at, at + size); returns the bytes taken.
    std::size_t Take(const char* at, std::size_t size);

    WorkbookBuilder m_builder;
    QByteArray m_carry;  // the start of an item cut by a piece's end
    bool m_started = false;
    bool m_ended = false;
    int m_type = 0;
    std::size_t m_notes = 0;
    std::size_t m_characters = 0;
};

// The whole answer for `data`, and its reading back.
void EncodeWorkbook(const WorkbookData& data, int fileType, const AnswerSink& sink);
[[nodiscard]] QByteArray EncodeWorkbook(const WorkbookData& data, int fileType);
[[nodiscard]] WorkbookData DecodeWorkbook(const QByteArray& bytes, int* fileType);

}  // namespace harvel
