/*
 * Converts between the registry export text and a flat map of settings values. Parsing splits the
 * text into lines, tracks the current section from bracket lines, and reads each "name"=data line
 * through ReadQuoted and ReadData into an int or a string. A line that fails is collected as
 * damaged and does not stop the parse; ParseRegistryText is the strict form, which gives nothing
 * if any line was damaged. FormatRegistryText writes the map back grouped by section, with
 * integers as dword and everything else as a quoted string, so a hex(2) value that is read and
 * then written comes back as a plain quoted string.
 */
#include "settings/RegistryText.h"

#include <QStringList>

namespace harvel {
namespace {

const QString kRoot = QStringLiteral("HKEY_CURRENT_USER");
const QByteArray kHeader = "Windows Registry Editor Version 5.00";

// A quoted text starting at `pos` (at the opening quote); advances past the closing one.
std::optional<QString> ReadQuoted(const QString& line, qsizetype& pos) {
    if (pos >= line.size() || line[pos] != u'"') {
        return std::nullopt;
    }
    QString text;
    for (++pos; pos < line.size(); ++pos) {
        const QChar ch = line[pos];
        // A backslash takes the next character literally, whatever it is: \n yields "n", not a
        // newline. A backslash at the very end leaves the text unterminated.
        if (ch == u'\\') {
            if (++pos >= line.size()) {
                return std::nullopt;
            }
            text += line[pos];
        } else if (ch == u'"') {
            // pos is left just past the closing quote, so the caller can check for '=' or for the
            // end of the data.
            ++pos;
            return text;
        } else {
            text += ch;
        }
    }
    return std::nullopt;
}

std::optional<QVariant> ReadData(const QString& data) {
    if (data.startsWith(u'"')) {
        qsizetype pos = 0;
        const auto text = ReadQuoted(data, pos);
        // The quoted text must fill the whole data: for "a" x, pos stops at 3 of 6 and the line is
        // rejected.
        if (!text || pos != data.size()) {
            return std::nullopt;
        }
        return QVariant(*text);
    }
    if (data.startsWith(QLatin1String("dword:"))) {
        const QString digits = data.mid(6);
        bool ok = false;
        const uint value = digits.toUInt(&ok, 16);
        // Exactly eight hex digits are required. The unsigned value is cast to int, so
        // dword:0000000a reads as 10 and dword:ffffffff reads as -1.
        if (!ok || digits.size() != 8) {
            return std::nullopt;
        }
        return QVariant(static_cast<int>(value));
    }
    // Comma-separated hex bytes are paired into UTF-16 code units. An empty list gives an empty
    // string, and an odd byte count is rejected.
    if (data.startsWith(QLatin1String("hex(2):"))) {
        QByteArray bytes;
        const QString list = data.mid(7);
        if (!list.isEmpty()) {
            for (const QString& part : list.split(u',')) {
                bool ok = false;
                const uint byte = part.trimmed().toUInt(&ok, 16);
                if (!ok || byte > 255) {
                    return std::nullopt;
                }
                bytes += static_cast<char>(byte);
            }
        }
        if (bytes.size() % 2 != 0) {
            return std::nullopt;
        }
        QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()),
                                          bytes.size() / 2);
        // Every trailing NUL is removed, not just one terminator.
        while (text.endsWith(QChar(u'\0'))) {
            text.chop(1);
        }
        return QVariant(text);
    }
    return std::nullopt;
}

// Escapes only backslash and quote, the exact inverse of ReadQuoted: a\b"c becomes "a\\b\"c".
QString Quote(const QString& text) {
    QString quoted = QStringLiteral("\"");
    for (const QChar ch : text) {
        if (ch == u'\\' || ch == u'"') {
            quoted += u'\\';
        }
        quoted += ch;
    }
    quoted += u'"';
    return quoted;
}

}  // namespace

std::optional<RegistryValues> ParseRegistryText(const QByteArray& bytes) {
    QStringList damaged;
    // A single damaged line discards every value parsed.
    RegistryValues values = ParseRegistryTextKeepingGoodLines(bytes, damaged);
    if (!damaged.isEmpty()) {
        return std::nullopt;
    }
    return values;
}

RegistryValues ParseRegistryTextKeepingGoodLines(const QByteArray& bytes, QStringList& damaged) {
    RegistryValues values;
    QString section;
    bool inSection = false;
    bool sectionKnown = true;
    QString text = QString::fromUtf8(bytes);
    // The byte-order mark is dropped so that a header on the first line still matches.
    if (text.startsWith(QChar(0xFEFF))) {
        text.remove(0, 1);
    }
    // Damaged entries longer than 80 characters are cut to 77 plus "...", so one huge line does
    // not flood the report.
    const auto damage = [&damaged](const QString& what) {
        damaged << (what.size() > 80 ? what.left(77) + QStringLiteral("...") : what);
    };
    for (QString line : text.split(u'\n')) {
        // Lines are split on \n alone; the \r of CRLF text is chopped here.
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u';') || trimmed == QLatin1String(kHeader)) {
            continue;
        }
        if (trimmed.startsWith(u'[')) {
            // A bracket line without a closing ']' gets an empty path. That path is neither the
            // root nor below it, so the line is damaged and its values become unknown.
            const QString path =
                trimmed.endsWith(u']') ? trimmed.mid(1, trimmed.size() - 2) : QString();
            inSection = true;
            sectionKnown = true;
            // The root is compared case-insensitively. [HKEY_CURRENT_USER] gives the empty
            // section, and [HKEY_CURRENT_USER\Software\A] gives "Software/A".
            if (path.compare(kRoot, Qt::CaseInsensitive) == 0) {
                section.clear();
            } else if (path.startsWith(kRoot + u'\\', Qt::CaseInsensitive)) {
                section = path.mid(kRoot.size() + 1);
                section.replace(u'\\', u'/');
            } else {
                sectionKnown = false;
                damage(trimmed);
            }
            continue;
        }
        qsizetype pos = 0;
        const auto name = ReadQuoted(trimmed, pos);
        // A name must be non-empty and free of '/', because '/' joins section and name in the map
        // key.
        const bool named = name && !name->isEmpty() && !name->contains(u'/');
        std::optional<QVariant> data;
        // A value before any section line, or under an unknown one, or with anything but '=' right
        // after the name, or on a line longer than kMaxRegistryText + 64, skips ReadData and is
        // counted as damaged.
        if (named && inSection && sectionKnown && pos < trimmed.size() && trimmed[pos] == u'=' &&
            trimmed.size() <= kMaxRegistryText + 64) {
            data = ReadData(trimmed.mid(pos + 1));
        }
        // The string limit is checked after unescaping, on the text actually stored.
        if (!data ||
            (data->typeId() == QMetaType::QString && data->toString().size() > kMaxRegistryText)) {
            damage(named ? *name : trimmed);
            continue;
        }
        // A key that appears twice keeps the later line's value.
        values.insert(section.isEmpty() ? *name : section + u'/' + *name, *data);
    }
    return values;
}

QByteArray FormatRegistryText(const RegistryValues& values) {
    // Group by section; QMap keeps keys sorted, so a section's values stand together
    // unless a subsection's key sorts between them: collect per section first.
    QMap<QString, QStringList> sections;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // The last slash splits section from name, and a key without a slash goes under the root
        // section.
        const qsizetype slash = it.key().lastIndexOf(u'/');
        const QString section = slash < 0 ? QString() : it.key().left(slash);
        const QString name = it.key().mid(slash + 1);
        const QVariant& value = it.value();
        QString data;
        const int type = value.typeId();
        if (type == QMetaType::Int || type == QMetaType::UInt || type == QMetaType::Bool ||
            type == QMetaType::LongLong || type == QMetaType::ULongLong) {
            // Integer types and bool go through toInt and are written as 8 lowercase hex digits:
            // 10 gives dword:0000000a and -1 gives dword:ffffffff.
            data = QStringLiteral("dword:%1")
                       .arg(static_cast<uint>(value.toInt()), 8, 16, QLatin1Char('0'));
        } else {
            // Any other type, doubles included, is written as a quoted string and reads back as a
            // string.
            data = Quote(value.toString());
        }
        sections[section].append(Quote(name) + u'=' + data);
    }
    QString out = QLatin1String(kHeader) + QStringLiteral("\n");
    for (auto it = sections.cbegin(); it != sections.cend(); ++it) {
        QString path = kRoot;
        // The empty section is written as [HKEY_CURRENT_USER] itself; for other sections, slashes
        // turn back into backslashes.
        if (!it.key().isEmpty()) {
            path += u'\\' + QString(it.key()).replace(u'/', u'\\');
        }
        out += QStringLiteral("\n[") + path + QStringLiteral("]\n");
        for (const QString& line : it.value()) {
            out += line + u'\n';
        }
    }
    return out.toUtf8();
}

}  // namespace harvel
