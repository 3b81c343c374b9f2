#pragma once

#include <QString>
#include <QStringList>

namespace harvel {

// The entries of a language file, one per line, handed out in order from a window's
// range. Raises ETextFileError when the file cannot be read, or when an entry of the
// range is far longer than any text of a window: such a file is not a language file.
class LanguageEntries {
public:
    static constexpr int kMaxEntryLength = 1024;

    [[nodiscard]] static QStringList Read(const QString& fileName);

    // `first` to `end` - 1 are the window's entries; the caller has checked the count.
    LanguageEntries(QStringList entries, int first, int end);

    [[nodiscard]] QString Next();
    [[nodiscard]] int Counter() const { return m_counter; }

private:
    QStringList m_entries;
    int m_counter;
};

}  // namespace harvel
