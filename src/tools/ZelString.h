#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace harvel {

// A text file that cannot be opened, read or taken as text.
class ETextFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads whole text files such as language files.
class ZelString {
public:
    // Larger files are refused: a language file holds a few hundred short lines, and a
    // file of this size is something else picked by mistake.
    static constexpr qint64 kMaxFileSize = 8 * 1024 * 1024;

    // The file's text with every line followed by CR LF. A byte-order mark selects UTF-8,
    // UTF-16 LE or BE and is dropped; without one the bytes are Windows-1252. Lines end at
    // CR LF, LF or a lone CR; a last line without a break counts. Raises ETextFileError.
    [[nodiscard]] QString LoadFromFile(const QString& fileName) const;

    [[nodiscard]] static QString Decode(const QByteArray& bytes);
    // The lines of a decoded text; a break at the very end adds no empty line.
    [[nodiscard]] static QStringList SplitLines(const QString& text);
};

}  // namespace harvel
