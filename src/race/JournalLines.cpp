/*
 * Builds and reads back the lines of the run journal and the debug log: each line is a time-of-day
 * stamp, a tab and a record. Records are run openings and closings, table checkpoints, impulse
 * lines (optionally numbered with their sequence, receive time and origin) and run-name lines.
 * Each writer has a parser that accepts only the form it writes, and a line that does not match
 * gives nothing rather than a partial value. The byte-level searches at the end find run-name
 * records and run openings in a whole log by looking for a tab followed by the record's prefix.
 */
#include "race/JournalLines.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <QTime>
#include <algorithm>
#include <charconv>
#include <cstring>

#include "tools/ZelLog.h"

namespace harvel {
namespace {

// Openings and closings are recognized by ZelLog's own prefixes, so the two stay in step.
constexpr std::string_view kRunStart = ZelLog::kRunStart;
constexpr std::string_view kRunEnd = ZelLog::kRunEnd;
constexpr std::string_view kJournalRun = "Journal run ";
constexpr std::string_view kAnsweredRun = "Answered run ";

QLatin1String Latin1(std::string_view text) {
    return QLatin1String(text.data(), static_cast<qsizetype>(text.size()));
}

QByteArray Bytes(std::string_view text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// More impulses than a day at the line rate would bring: a number beyond is damage.
constexpr long long kMaxSequence = 1'000'000'000;

}  // namespace

QByteArray StampedLine(QByteArrayView record) {
    return StampedLine(record, QTime::currentTime().msecsSinceStartOfDay());
}

// Example: ms 45296789 gives parts 12, 34 and 56 and milli 789, so the line is "12:34:56.789", a
// tab, the record and a newline.
QByteArray StampedLine(QByteArrayView record, int ms) {
    // By hand: the locale's formatter cost more than the rest of the line.
    const int parts[] = {ms / 3600000, ms / 60000 % 60, ms / 1000 % 60};
    // Twelve stamp characters plus the tab make 13, then the record and one newline. Every byte is
    // written below, so the buffer may start uninitialized. Hours take two digits, which holds for
    // any time of day.
    QByteArray line(13 + record.size() + 1, Qt::Uninitialized);
    char* out = line.data();
    for (int i = 0; i < 3; ++i) {
        *out++ = static_cast<char>('0' + parts[i] / 10);
        *out++ = static_cast<char>('0' + parts[i] % 10);
        *out++ = i < 2 ? ':' : '.';
    }
    const int milli = ms % 1000;
    *out++ = static_cast<char>('0' + milli / 100);
    *out++ = static_cast<char>('0' + milli / 10 % 10);
    *out++ = static_cast<char>('0' + milli % 10);
    *out++ = '\t';
    // An empty record may have a null data pointer, so memcpy is skipped for it.
    if (!record.isEmpty()) {
        std::memcpy(out, record.data(), static_cast<std::size_t>(record.size()));
    }
    out[record.size()] = '\n';
    return line;
}

// Splits at the first tab, so the record itself may contain tabs. A line without a tab has no
// stamp and is rejected.
std::optional<StampedRecord> SplitStampedLine(std::string_view line) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) {
        return std::nullopt;
    }
    return StampedRecord{line.substr(0, tab), line.substr(tab + 1)};
}

// Reads exactly "HH:MM:SS.mmm" back to milliseconds of the day; the separator characters are not
// checked. Any other length, a non-digit, or an hour, minute or second out of range gives -1.
// Example: "01:02:03.004" gives ((1*60+2)*60+3)*1000+4 = 3723004.
int StampMsOfDay(std::string_view stamp) {
    if (stamp.size() != 12) {
        return -1;
    }
    const auto digits = [&](std::size_t at, std::size_t count) {
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (stamp[i] < '0' || stamp[i] > '9') {
                return -1;
            }
            value = value * 10 + (stamp[i] - '0');
        }
        return value;
    };
    const int hours = digits(0, 2);
    const int minutes = digits(3, 2);
    const int seconds = digits(6, 2);
    const int milli = digits(9, 3);
    // A negative part can only be the -1 of a non-digit.
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59 ||
        milli < 0) {
        return -1;
    }
    return ((hours * 60 + minutes) * 60 + seconds) * 1000 + milli;
}

// Places the stamp on the run's start date. A time earlier than the start means the run passed
// midnight, so it belongs to the next day: a start at 23:50 and a stamp of 00:10 give the
// following day's 00:10. Without a valid start or a readable stamp, the current time is returned.
QDateTime StampedTime(const QDateTime& started, std::string_view stamp) {
    const int ms = StampMsOfDay(stamp);
    if (!started.isValid() || ms < 0) {
        return QDateTime::currentDateTime();
    }
    QDateTime at(started.date(), QTime::fromMSecsSinceStartOfDay(ms));
    return at < started ? at.addDays(1) : at;
}

// Writes the run-start prefix, the ISO time and " pid N", the form RunOpeningTime reads back.
QByteArray RunOpeningRecord(const QDateTime& now, qint64 pid) {
    return Bytes(kRunStart) + ' ' + now.toString(Qt::ISODate).toLatin1() + " pid " +
           QByteArray::number(pid);
}

bool IsRunOpening(std::string_view record) {
    return record.substr(0, kRunStart.size()) == kRunStart;
}

// Skips the prefix and its space, then parses up to the next space as an ISO date-time. A record
// that is not an opening gives an invalid QDateTime.
QDateTime RunOpeningTime(std::string_view record) {
    if (!IsRunOpening(record)) {
        return {};
    }
    record.remove_prefix(std::min(record.size(), kRunStart.size() + 1));
    const std::size_t space = record.find(' ');
    return QDateTime::fromString(
        QString::fromLatin1(record.data(), static_cast<qsizetype>(std::min(space, record.size()))),
        Qt::ISODate);
}

bool IsRunClosing(std::string_view record) {
    return record.substr(0, kRunEnd.size()) == kRunEnd;
}

namespace {

struct KindName {
    TableCheckpoint::Kind kind;
    const char* name;
};
// Writer and parser both use this table, so a kind added here is written and read alike.
constexpr KindName kKinds[] = {
    {TableCheckpoint::Kind::Saved, "saved"},       {TableCheckpoint::Kind::Opened, "opened"},
    {TableCheckpoint::Kind::Cleared, "cleared"},   {TableCheckpoint::Kind::Continued, "continued"},
    {TableCheckpoint::Kind::Restored, "restored"},
};

const QString kCheckpointStart = QStringLiteral("Table ");

// A file name may hold any character but NUL: line breaks and backslashes are escaped.
QString EscapeText(const QString& text) {
    QString out;
    for (const QChar ch : text) {
        if (ch == u'\\') {
            out += QStringLiteral("\\\\");
        } else if (ch.unicode() < 32 || ch.unicode() == 127) {
            // Control characters become \xHH with two lowercase hex digits (a newline becomes
            // \x0a), so a checkpoint stays on one line.
            out += QStringLiteral("\\x%1").arg(ch.unicode(), 2, 16, QChar(u'0'));
        } else {
            out += ch;
        }
    }
    return out;
}

std::optional<int> HexDigit(char16_t ch) {
    if (ch >= u'0' && ch <= u'9')
        return ch - u'0';
    if (ch >= u'a' && ch <= u'f')
        return ch - u'a' + 10;
    if (ch >= u'A' && ch <= u'F')
        return ch - u'A' + 10;
    return std::nullopt;
}

// Undoes the escapes \\, \r, \n and \xHH into out. A trailing backslash, an unknown escape or a
// bad hex digit returns false, with out partly filled. Serves both 16-bit text (file names) and
// bytes (impulse fields).
template <typename Text, typename Out>
bool Unescape(const Text& text, Out& out) {
    for (qsizetype i = 0; i < static_cast<qsizetype>(text.size()); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 1 >= static_cast<qsizetype>(text.size()))
            return false;
        const char next = static_cast<char>(text[i + 1]);
        if (next == '\\') {
            out.push_back(text[i]);
            i += 1;
        } else if (next == 'r' || next == 'n') {
            out.push_back(next == 'r' ? '\r' : '\n');
            i += 1;
        } else if (next == 'x' && i + 3 < static_cast<qsizetype>(text.size())) {
            const auto high = HexDigit(static_cast<char16_t>(text[i + 2]));
            const auto low = HexDigit(static_cast<char16_t>(text[i + 3]));
            if (!high || !low)
                return false;
            out.push_back(static_cast<char>(*high * 16 + *low));
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

QString UnescapeText(QStringView text, bool* ok) {
    std::u16string out;
    std::u16string in(text.utf16(), static_cast<std::size_t>(text.size()));
    *ok = Unescape(in, out);
    return QString::fromStdU16String(out);
}

// Two rows, then the four per-channel lists in a fixed order. StateOf reads the same order, so the
// two must change together.
std::vector<int> StateNumbers(const TableState& state) {
    std::vector<int> numbers{state.DayTimeRow, state.LastDetectionRow};
    for (const auto* list : {&state.ChannelColumn, &state.ChannelCorrespondingTime,
                             &state.CorrespondingTimeWindow, &state.CorrespondingTimeLast}) {
        numbers.insert(numbers.end(), list->begin(), list->end());
    }
    return numbers;
}

std::optional<TableState> StateOf(QStringView text) {
    const QList<QStringView> parts = text.split(u',');
    // Two rows plus four lists of ten. Any other count, or any part that is not an integer,
    // rejects the whole state.
    if (parts.size() != 2 + 4 * 10) {
        return std::nullopt;
    }
    std::vector<int> numbers;
    for (const QStringView part : parts) {
        bool ok = false;
        numbers.push_back(part.toInt(&ok));
        if (!ok)
            return std::nullopt;
    }
    TableState state;
    state.DayTimeRow = numbers[0];
    state.LastDetectionRow = numbers[1];
    auto at = numbers.begin() + 2;
    for (auto* list : {&state.ChannelColumn, &state.ChannelCorrespondingTime,
                       &state.CorrespondingTimeWindow, &state.CorrespondingTimeLast}) {
        std::copy(at, at + 10, list->begin());
        at += 10;
    }
    return state;
}

// "Name:" followed by a decimal number, ending at a blank or the end.
std::optional<long long> NumberAfter(std::string_view text, std::string_view key,
                                     std::size_t& from) {
    // Searches for key from `from` on. When a number follows directly, `from` moves past it, so
    // consecutive calls read fields left to right.
    const std::size_t at = text.find(key, from);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const char* begin = text.data() + at + key.size();
    long long value = 0;
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
    if (error != std::errc() || end == begin) {
        return std::nullopt;
    }
    from = static_cast<std::size_t>(end - text.data());
    return value;
}

// The escaped field must unescape to exactly one byte; empty or longer text is rejected.
std::optional<char> OneChar(std::string_view escaped) {
    std::string out;
    if (!Unescape(escaped, out) || out.size() != 1) {
        return std::nullopt;
    }
    return out[0];
}

}  // namespace

// Form: "Table saved: impulses=12 from-file=1 state=N,N,... file=NAME". The escaped file name
// comes last, since it is the only part that may hold spaces.
QString CheckpointLine(const TableCheckpoint& checkpoint) {
    QString kind;
    for (const KindName& entry : kKinds) {
        if (entry.kind == checkpoint.kind)
            kind = QLatin1String(entry.name);
    }
    QStringList state;
    for (const int number : StateNumbers(checkpoint.state)) {
        state << QString::number(number);
    }
    return kCheckpointStart + kind +
           QStringLiteral(": impulses=%1 from-file=%2 state=%3 file=")
               .arg(checkpoint.impulses)
               .arg(checkpoint.fromFile ? 1 : 0)
               .arg(state.join(u',')) +
           EscapeText(checkpoint.file);
}

// Needs a known kind and exactly three fields before the first " file=". The count must be
// non-negative, the state complete and the file name's escapes valid; otherwise nothing is
// returned.
std::optional<TableCheckpoint> ParseCheckpointLine(QStringView text) {
    if (!text.startsWith(kCheckpointStart)) {
        return std::nullopt;
    }
    text = text.mid(kCheckpointStart.size());
    TableCheckpoint checkpoint;
    bool known = false;
    for (const KindName& entry : kKinds) {
        const QString prefix = QLatin1String(entry.name) + QStringLiteral(": ");
        if (text.startsWith(prefix)) {
            checkpoint.kind = entry.kind;
            text = text.mid(prefix.size());
            known = true;
        }
    }
    const qsizetype fileAt = text.indexOf(QStringLiteral(" file="));
    if (!known || fileAt < 0) {
        return std::nullopt;
    }
    const QList<QStringView> fields = text.left(fileAt).split(u' ');
    if (fields.size() != 3 || !fields[0].startsWith(u"impulses=") ||
        !fields[1].startsWith(u"from-file=") || !fields[2].startsWith(u"state=")) {
        return std::nullopt;
    }
    bool ok = false;
    // 9, 10 and 6 are the lengths of "impulses=", "from-file=" and "state=".
    checkpoint.impulses = fields[0].mid(9).toLongLong(&ok);
    if (!ok || checkpoint.impulses < 0) {
        return std::nullopt;
    }
    checkpoint.fromFile = fields[1].mid(10) == u"1";
    const auto state = StateOf(fields[2].mid(6));
    if (!state) {
        return std::nullopt;
    }
    checkpoint.state = *state;
    checkpoint.file = UnescapeText(text.mid(fileAt + 6), &ok);
    if (!ok) {
        return std::nullopt;
    }
    return checkpoint;
}

// True for a known kind's prefix even when the rest would not parse, so a damaged checkpoint can
// be told apart from other text.
bool LooksLikeCheckpoint(QStringView record) {
    for (const KindName& entry : kKinds) {
        if (record.startsWith(kCheckpointStart + QLatin1String(entry.name) +
                              QStringLiteral(": impulses="))) {
            return true;
        }
    }
    return false;
}

// Fields come in a fixed order, with the two single-byte fields and the device line escaped;
// ParseImpulseLogLine depends on this order.
std::string ImpulseLogLine(const Impulse& impulse) {
    std::string line = "Info:";
    line += EscapeBytes(std::string(1, impulse.Info));
    line += " StartNumber:" + std::to_string(impulse.StartNumber);
    line += " Channel:" + std::to_string(impulse.Channel);
    line += " Mode:";
    line += EscapeBytes(std::string(1, impulse.Mode));
    line += " Time:" + std::to_string(impulse.Time);
    line += " VoraString:" + EscapeBytes(impulse.VoraString);
    return line;
}

// Reads fields in the order ImpulseLogLine writes them. Mode must begin right where the channel
// number ends, and VoraString right where the time ends. A channel outside 0 to 9 is rejected.
std::optional<Impulse> ParseImpulseLogLine(std::string_view text) {
    constexpr std::string_view kInfo = "Info:";
    constexpr std::string_view kNumber = " StartNumber:";
    if (text.substr(0, kInfo.size()) != kInfo) {
        return std::nullopt;
    }
    const std::size_t numberAt = text.find(kNumber);
    if (numberAt == std::string_view::npos) {
        return std::nullopt;
    }
    Impulse impulse;
    const auto info = OneChar(text.substr(kInfo.size(), numberAt - kInfo.size()));
    std::size_t at = numberAt;
    const auto number = NumberAfter(text, kNumber, at);
    const auto channel = NumberAfter(text, " Channel:", at);
    constexpr std::string_view kMode = " Mode:";
    constexpr std::string_view kTime = " Time:";
    const std::size_t modeAt = text.find(kMode, at);
    const std::size_t timeAt = modeAt == std::string_view::npos ? modeAt : text.find(kTime, modeAt);
    if (!info || !number || !channel || modeAt != at || timeAt == std::string_view::npos) {
        return std::nullopt;
    }
    const auto mode = OneChar(text.substr(modeAt + kMode.size(), timeAt - modeAt - kMode.size()));
    at = timeAt;
    const auto time = NumberAfter(text, kTime, at);
    constexpr std::string_view kVora = " VoraString:";
    if (!mode || !time || text.substr(at, kVora.size()) != kVora || *channel < 0 || *channel > 9) {
        return std::nullopt;
    }
    std::string vora;
    // Lines of earlier versions carry the raw line, ending in its CR.
    if (!Unescape(text.substr(at + kVora.size()), vora)) {
        vora.assign(text.substr(at + kVora.size()));
    }
    impulse.Info = *info;
    impulse.StartNumber = static_cast<int>(*number);
    impulse.Channel = static_cast<int>(*channel);
    impulse.Mode = *mode;
    impulse.Time = static_cast<int>(*time);
    impulse.VoraString = std::move(vora);
    return impulse;
}

// Two of the six field names are enough, so a truncated impulse line is still recognized as one.
bool LooksLikeImpulseLine(std::string_view text) {
    int words = 0;
    for (const std::string_view word :
         {"Info:", "StartNumber:", "Channel:", "Mode:", "Time:", "VoraString:"}) {
        words += text.find(word) != std::string_view::npos ? 1 : 0;
    }
    return words >= 2;
}

namespace {

// "#N " before an impulse's log line: its number in the run.
std::optional<long long> SequenceOf(std::string_view& text) {
    // On success, the "#N " prefix is removed from text; on failure, text is unchanged. Example:
    // "#12 Info:..." gives 12 and leaves "Info:...". Zero, negative numbers and numbers above
    // kMaxSequence are rejected.
    if (text.empty() || text.front() != '#') {
        return std::nullopt;
    }
    long long sequence = 0;
    const char* begin = text.data() + 1;
    const char* stop = text.data() + text.size();
    const auto [end, error] = std::from_chars(begin, stop, sequence);
    if (error != std::errc() || end == begin || end == stop || *end != ' ' || sequence <= 0 ||
        sequence > kMaxSequence) {
        return std::nullopt;
    }
    text.remove_prefix(static_cast<std::size_t>(end + 1 - text.data()));
    return sequence;
}

// The fields between the number and "Info:": "t=MS " and "of=RUN#N ". False when one is
// damaged.
bool OriginOf(std::string_view& text, ImpulseOrigin& origin) {
    // t= and of= may come in any order; the first other text ends the loop without error. Each
    // parsed field is removed from text, and a malformed one fails the line.
    for (;;) {
        if (text.substr(0, 2) == "t=") {
            const char* begin = text.data() + 2;
            const char* stop = text.data() + text.size();
            qint64 ms = 0;
            const auto [end, error] = std::from_chars(begin, stop, ms);
            if (error != std::errc() || end == begin || end == stop || *end != ' ' || ms < 0) {
                return false;
            }
            origin.receivedMs = ms;
            text.remove_prefix(static_cast<std::size_t>(end + 1 - text.data()));
        } else if (text.substr(0, 3) == "of=") {
            const std::size_t space = text.find(' ');
            // The last '#' before the space splits the run name from its number, so a name may
            // contain '#'. A hash at index 4 or later keeps the name at least one character long.
            const std::size_t hash = text.rfind('#', space);
            if (space == std::string_view::npos || hash == std::string_view::npos || hash < 4) {
                return false;
            }
            long long seq = 0;
            const auto [end, error] =
                std::from_chars(text.data() + hash + 1, text.data() + space, seq);
            if (error != std::errc() || end != text.data() + space || seq <= 0) {
                return false;
            }
            origin.run = QString::fromUtf8(text.data() + 3, static_cast<qsizetype>(hash - 3));
            origin.seq = seq;
            text.remove_prefix(space + 1);
        } else {
            return true;
        }
    }
}

}  // namespace

// Example: sequence 3, receivedMs 5000 and origin RUN#2 put "#3 t=5000 of=RUN#2 " before the log
// line. t= needs a positive receivedMs, and of= needs a named origin with a positive number.
std::string NumberedImpulseLine(long long sequence, const std::string& logLine, qint64 receivedMs,
                                const ImpulseOrigin* origin) {
    std::string line = '#' + std::to_string(sequence) + ' ';
    if (receivedMs > 0) {
        line += "t=" + std::to_string(receivedMs) + ' ';
    }
    if (origin != nullptr && !origin->run.isEmpty() && origin->seq > 0) {
        line += "of=" + origin->run.toStdString() + '#' + std::to_string(origin->seq) + ' ';
    }
    return line + logLine;
}

// Needs the number, well-formed origin fields and a whole impulse line; a failure at any step
// rejects the record.
std::optional<NumberedImpulse> ParseNumberedImpulseLine(std::string_view record) {
    NumberedImpulse numbered;
    const std::optional<long long> sequence = SequenceOf(record);
    if (!sequence || !OriginOf(record, numbered.origin)) {
        return std::nullopt;
    }
    auto impulse = ParseImpulseLogLine(record);
    if (!impulse) {
        return std::nullopt;
    }
    numbered.sequence = *sequence;
    numbered.impulse = std::move(*impulse);
    return numbered;
}

bool IsNumberedRecord(std::string_view record) {
    return !record.empty() && record.front() == '#';
}

// 0 for a record without a valid "#N " prefix.
long long JournalLineNumberOf(std::string_view record) {
    return SequenceOf(record).value_or(0);
}

QString JournalRunRecord(const QString& runName) {
    return Latin1(kJournalRun) + runName;
}

QString AnsweredRunRecord(const QString& runName) {
    return Latin1(kAnsweredRun) + runName;
}

namespace {

std::optional<QString> NameAfter(std::string_view record, std::string_view start) {
    if (record.substr(0, start.size()) != start) {
        return std::nullopt;
    }
    record.remove_prefix(start.size());
    return QString::fromUtf8(record.data(), static_cast<qsizetype>(record.size()));
}

}  // namespace

std::optional<QString> JournalRunOf(std::string_view record) {
    return NameAfter(record, kJournalRun);
}

std::optional<QString> AnsweredRunOf(std::string_view record) {
    return NameAfter(record, kAnsweredRun);
}

// Besides matching the pattern, a name must be 64 characters or fewer.
bool IsJournalRunName(const QString& name) {
    // run-yyyyMMdd-HHmmss-zzz-PID, a second one in the same millisecond with "_N".
    static const QRegularExpression kName(
        QStringLiteral("^run-[0-9]{8}-[0-9]{6}-[0-9]{3}-[0-9]{1,10}(_[0-9]{1,10})?$"));
    return name.size() <= 64 && kName.match(name).hasMatch();
}

// Matches the record prefix only right after a tab, that is, after a stamp. A match with no
// newline after it is an unfinished last line and ends the search. The name drops a trailing CR;
// at and lineEnd are the positions of the tab and the newline.
std::vector<FoundRunRecord> FindRunRecords(const QByteArray& log, RunRecordKind kind) {
    const std::string_view start = kind == RunRecordKind::JournalRun ? kJournalRun : kAnsweredRun;
    const QByteArray needle = '\t' + Bytes(start);
    std::vector<FoundRunRecord> found;
    for (qsizetype from = 0;;) {
        const qsizetype at = log.indexOf(needle, from);
        if (at < 0) {
            return found;
        }
        const qsizetype after = at + needle.size();
        const qsizetype lineEnd = log.indexOf('\n', after);
        if (lineEnd < 0) {
            return found;
        }
        from = lineEnd;
        const qsizetype stop = lineEnd > after && log[lineEnd - 1] == '\r' ? lineEnd - 1 : lineEnd;
        found.push_back({QString::fromUtf8(log.constData() + after, stop - after), at, lineEnd});
    }
}

// Searches backward from at for the tab of the nearest run opening; -1 when there is none.
qsizetype RunOpeningBefore(const QByteArray& log, qsizetype at) {
    return log.lastIndexOf('\t' + Bytes(kRunStart), at);
}

// The tab of the first run opening at or after from; -1 when there is none.
qsizetype RunOpeningFrom(const QByteArray& log, qsizetype from) {
    return log.indexOf('\t' + Bytes(kRunStart), from);
}

}  // namespace harvel
