#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>

#include "workbook/WorkbookData.h"

namespace harvel {

class KeptWorkbook;
class WorkbookSink;

// File-type codes of ReadXls: 8 is a file that is not a readable workbook.
constexpr int kFileTypeUnreadable = 8;
constexpr int kFileTypeExcel97 = 11;  // BIFF8, also the type Write takes
constexpr int kFileTypeExcelOld = 6;  // Excel 2.x to 95 (BIFF2 to BIFF5/7)

class XlsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The BIFF8 Workbook stream of `data`: every sheet with its name, every cell as a text,
// column widths. Sheet names are made valid (1-31 characters, none of : \ / ? * [ ],
// unique); a cell text longer than 32767 characters is cut to them. No cut splits a
// surrogate pair. A text typed as text ('0042) is written without its apostrophe, in a
// format with the quote prefix.
[[nodiscard]] QByteArray Biff8Workbook(const WorkbookData& data);

// Writes `data` as an Excel 97-2003 workbook (BIFF8 in an OLE2 compound file). Atomic:
// a temporary file beside the target, flushed to disk, then renamed over it, so a failed
// or interrupted save leaves the previous file as it was. Raises XlsError. With `kept`, the
// stream is what it keeps, brought to `data` (the same bytes, encoding only what changed).
void WriteXls(const WorkbookData& data, const QString& path, KeptWorkbook* kept = nullptr);

// Removes from `folder` the temporaries an interrupted save of ours left (".NAME.xls.XXXXXX",
// regular files of this user), whatever their age: for the start of the program, when no
// save of this user's can be running. Returns their names.
QStringList RemoveLeftoverTemporaries(const QString& folder);

// What the reading process may take before it is stopped: a hostile file must not take
// the machine's memory or run away.
struct XlsReadLimits {
    qint64 memoryBytes = qint64{1} << 30;
    int cpuSeconds = 60;
};

// Reads a workbook (BiffReader.h tells what each cell shows); raises XlsError for a file
// that is not a readable workbook (missing, not OLE2, no workbook stream, damaged records,
// encrypted with a password of its own). `fileType` gets its code. The reading runs in a helper
// process (harvel-xlsread) under `limits`: whatever a file does to it, the program goes on.
[[nodiscard]] WorkbookData ReadXls(const QString& path, int* fileType = nullptr,
                                   const XlsReadLimits& limits = {});

// The same in this process.
[[nodiscard]] WorkbookData ReadXlsInProcess(const QString& path, int* fileType = nullptr);
// The same given to `sink` as it is read (for the helper itself, which passes it on);
// returns the file's type code. What was given before an error stands.
int ReadXlsInto(const QString& path, WorkbookSink& sink);

// The Workbook stream of an OLE2 file (libgsf), for DecodeBiff. Raises XlsError.
[[nodiscard]] QByteArray WorkbookStream(const QString& path);

}  // namespace harvel
