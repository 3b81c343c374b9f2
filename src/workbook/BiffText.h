#pragma once

#include <QString>
#include <QStringView>
#include <algorithm>

namespace harvel::biff {

// Excel's limit of a cell; xlrd, LibreOffice and our reader take it (XlsFileTest).
constexpr qsizetype kMaxCellText = 32767;

// Whether every character fits in one byte: BIFF8 then stores the text "compressed".
inline bool Compressible(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar ch) { return ch.unicode() <= 0xFF; });
}

// How many of `count` characters from `from` to take: one fewer where the cut would split
// a surrogate pair, since half a pair is no character and readers refuse it.
inline qsizetype WholeChars(QStringView text, qsizetype from, qsizetype count) {
    if (count > 0 && from + count < text.size() && text[from + count - 1].isHighSurrogate() &&
        text[from + count].isLowSurrogate()) {
        return count - 1;
    }
    return count;
}

inline QStringView CutText(QStringView text, qsizetype count) {
    return text.size() <= count ? text : text.left(WholeChars(text, 0, count));
}

// A grid entry's leading apostrophe marks a text typed as text ('0042): not part of the
// text, the file keeps it as the cell format's quote prefix.
inline bool QuotePrefixed(QStringView entry) {
    return entry.startsWith(u'\'');
}

// What a cell's entry is in the file: without the typed apostrophe, at most kMaxCellText
// characters.
inline QStringView CellText(QStringView entry) {
    return CutText(QuotePrefixed(entry) ? entry.mid(1) : entry, kMaxCellText);
}

// The characters at `dest`, one byte each when `compressed`, else UTF-16 little-endian.
inline void PutChars(char* dest, QStringView text, bool compressed) {
    const char16_t* chars = text.utf16();
    const qsizetype count = text.size();
    if (compressed) {
        for (qsizetype i = 0; i < count; ++i) {
            dest[i] = static_cast<char>(chars[i]);
        }
        return;
    }
    for (qsizetype i = 0; i < count; ++i) {
        dest[2 * i] = static_cast<char>(chars[i] & 0xFF);
        dest[2 * i + 1] = static_cast<char>(chars[i] >> 8);
    }
}

}  // namespace harvel::biff
