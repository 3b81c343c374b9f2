#include <QByteArray>
#include <QStringList>

#include "FuzzChunks.h"
#include "tools/ZelString.h"
#include "translation/LanguageEntries.h"

using harvel::fuzz::Check;

// Whatever a file holds, it decodes to lines without breaks, and a window's range either
// hands out its entries or is refused with the text file error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QStringList lines = harvel::ZelString::SplitLines(harvel::ZelString::Decode(bytes));
    for (const QString& line : lines) {
        Check(!line.contains(u'\r') && !line.contains(u'\n'));
    }
    try {
        harvel::LanguageEntries entries(lines, 0, 196);
        for (int i = 0; i < 196; ++i) {
            Check(entries.Next() == lines.value(i));
        }
        Check(entries.Counter() == 196);
    } catch (const harvel::ETextFileError&) {
        bool longLine = false;
        for (int i = 0; i < 196 && i < lines.size(); ++i) {
            longLine = longLine || lines.at(i).size() > harvel::LanguageEntries::kMaxEntryLength;
        }
        Check(longLine);
    }
    return 0;
}
