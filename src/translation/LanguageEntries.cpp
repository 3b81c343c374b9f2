/*
 * Splits a loaded language file into its lines and hands them out in order, after checking the
 * lengths in one window's range.
 */
#include "translation/LanguageEntries.h"

#include "tools/ZelString.h"

namespace harvel {

QStringList LanguageEntries::Read(const QString& fileName) {
    QStringList entries = ZelString().LoadFromFile(fileName).split(QStringLiteral("\r\n"));
    entries.removeLast();  // every line ends with a break, so the split leaves one more
    return entries;
}

LanguageEntries::LanguageEntries(QStringList entries, int first, int end)
    : m_entries(std::move(entries)), m_counter(first) {
    // Only lines first to end - 1 that exist are checked, and the error counts lines from 1.
    for (int i = first; i < end && i < m_entries.size(); ++i) {
        if (m_entries.at(i).size() > kMaxEntryLength) {
            throw ETextFileError("Line " + std::to_string(i + 1) + " of the language file is " +
                                 std::to_string(m_entries.at(i).size()) + " characters long");
        }
    }
}

QString LanguageEntries::Next() {
    // Past the last line, value() gives an empty text, yet the counter still advances.
    const QString entry = m_entries.value(m_counter);
    ++m_counter;
    return entry;
}

}  // namespace harvel
