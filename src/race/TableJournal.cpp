#include "race/TableJournal.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "tools/ZelLog.h"

namespace harvel {
namespace {

struct KindName {
    TableCheckpoint::Kind kind;
    const char* name;
};
constexpr KindName kKinds[] = {
    {TableCheckpoint::Kind::Saved, "saved"},       {TableCheckpoint::Kind::Opened, "opened"},
    {TableCheckpoint::Kind::Cleared, "cleared"},   {TableCheckpoint::Kind::Continued, "continued"},
    {TableCheckpoint::Kind::Restored, "restored"},
};

const QString kCheckpointStart = QStringLiteral("Table ");
constexpr std::string_view kRunStart = ZelLog::kRunStart;
constexpr std::string_view kRunEnd = ZelLog::kRunEnd;

// A file name may hold any character but NUL: line breaks and backslashes are escaped.
QString EscapeText(const QString& text) {
    QString out;
    for (const QChar ch : text) {
        if (ch == u'\\') {
            out += QStringLiteral("\\\\");
        } else if (ch.unicode() < 32 || ch.unicode() == 127) {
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

std::optional<char> OneChar(std::string_view escaped) {
    std::string out;
    if (!Unescape(escaped, out) || out.size() != 1) {
        return std::nullopt;
    }
    return out[0];
}

}  // namespace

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

namespace {

const QString kJournalRun = QStringLiteral("Journal run ");
const QString kAnsweredRun = QStringLiteral("Answered run ");

// More impulses than a day at the line rate would bring: a number beyond is damage.
constexpr long long kMaxSequence = 1'000'000'000;

// "#N " before an impulse's log line: its number in the run.
std::optional<long long> SequenceOf(std::string_view& text) {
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

bool SameImpulse(const Impulse& a, const Impulse& b) {
    return a.Info == b.Info && a.StartNumber == b.StartNumber && a.Channel == b.Channel &&
           a.Mode == b.Mode && a.Time == b.Time;
}

// The time of day of a line's stamp in ms ("HH:mm:ss.zzz", any separators); -1 when it
// does not read.
int StampOf(std::string_view stamp) {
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
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59 ||
        milli < 0) {
        return -1;
    }
    return ((hours * 60 + minutes) * 60 + seconds) * 1000 + milli;
}

// The debug log and the journal write an impulse's lines in the same moment: their stamps
// lie this close (across midnight the short way), or one of them does not read.
constexpr int kSameMomentMs = 2000;
bool SameMoment(int a, int b) {
    if (a < 0 || b < 0) {
        return true;
    }
    constexpr int kDay = 24 * 3600 * 1000;
    const int apart = a > b ? a - b : b - a;
    return std::min(apart, kDay - apart) <= kSameMomentMs;
}

// The same line of the device: every field and the device's own text.
bool SameLine(const Impulse& a, const Impulse& b) {
    return SameImpulse(a, b) && a.VoraString == b.VoraString;
}

std::size_t LineHash(const Impulse& impulse) {
    std::size_t hash = std::hash<std::string>()(impulse.VoraString);
    for (const long long field :
         {static_cast<long long>(impulse.Info), static_cast<long long>(impulse.StartNumber),
          static_cast<long long>(impulse.Channel), static_cast<long long>(impulse.Mode),
          static_cast<long long>(impulse.Time)}) {
        hash = hash * 1000003u ^ std::hash<long long>()(field);
    }
    return hash;
}

// A line that is no record the log knows but carries the words of an impulse line: one
// that a bad sector or a stray byte damaged. It holds the place of its impulse.
bool LooksLikeImpulseLine(std::string_view text) {
    int words = 0;
    for (const std::string_view word :
         {"Info:", "StartNumber:", "Channel:", "Mode:", "Time:", "VoraString:"}) {
        words += text.find(word) != std::string_view::npos ? 1 : 0;
    }
    return words >= 2;
}

bool LooksLikeCheckpoint(QStringView record) {
    for (const KindName& entry : kKinds) {
        if (record.startsWith(kCheckpointStart + QLatin1String(entry.name) +
                              QStringLiteral(": impulses="))) {
            return true;
        }
    }
    return false;
}

int StampAt(const RunRecords& records, long long number) {
    const auto at = records.stamps.find(number);
    return at == records.stamps.end() ? -1 : at->second;
}

// The last checkpoint of a record as the lines around it hold it up. One that counts more
// impulses than the run has (`highest`, 0 when no record holds an impulse line) is no
// checkpoint at all; one that counts more than came before it (`before` of each mark, as
// `numbers` maps them, where the record holds every line from the run's first: the debug
// log) or that counts a line after it keeps its file and table but counts only what the
// checkpoint before it did, so a restore offers the rest (what the file holds already is
// never placed twice). Each such record counts as a line that could not be read.
std::optional<TableCheckpoint> BaseOf(const RunRecords& records, long long highest,
                                      const std::vector<long long>* numbers,
                                      long long& unreadable) {
    std::optional<TableCheckpoint> base;
    long long held = 0;
    for (const RunRecords::Mark& mark : records.checkpoints) {
        const long long counted = mark.checkpoint.impulses;
        if (highest > 0 && counted > highest) {
            ++unreadable;
            continue;
        }
        // The log's marks stand among its own lines: their places in the run as aligned.
        const auto placed = [numbers](long long line) {
            if (numbers == nullptr || line <= 0 || numbers->empty()) {
                return line;
            }
            const auto size = static_cast<long long>(numbers->size());
            return (*numbers)[static_cast<std::size_t>(std::min(line, size) - 1)];
        };
        bool agrees = mark.lowestAfter == 0 || placed(mark.lowestAfter) > counted;
        if (numbers != nullptr) {
            agrees = agrees && counted <= placed(mark.before);
        }
        base = mark.checkpoint;
        if (agrees) {
            held = counted;
        } else {
            ++unreadable;
            base->impulses = std::min(held, counted);
        }
    }
    return base;
}

// The log's own order as its numbers, before any alignment.
std::vector<long long> InOrder(long long count) {
    std::vector<long long> numbers(static_cast<std::size_t>(std::max(0LL, count)));
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        numbers[i] = static_cast<long long>(i + 1);
    }
    return numbers;
}

}  // namespace

namespace {

// The shortest line the journal writes for an impulse: a stamp, a number and the log's
// line with every field one character.
constexpr std::size_t kShortestImpulseLine = 64;

// An impulse line as the file has it, until its number is known to be in its place.
struct FoundLine {
    long long number = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool numbered = false;
    std::optional<NumberedImpulse> read;  // numbered, readable
    std::optional<Impulse> plain;         // without a number
    int stamp = -1;
    bool keep = true;
};

// The journal numbers its lines one after another and never loses one from between two
// others: a number that no neighbour agrees with (not after the line before it, not
// before the line after it, or further on than the bytes between could hold) is damage.
void DropNumbersOutOfPlace(std::vector<FoundLine>& lines) {
    const auto follows = [](const FoundLine& a, const FoundLine& b) {
        if (b.number <= a.number) {
            return false;
        }
        const std::size_t between = b.begin - a.end;
        return static_cast<unsigned long long>(b.number - a.number - 1) <=
               1 + between / kShortestImpulseLine;
    };
    std::vector<std::size_t> numbered;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].numbered) {
            numbered.push_back(i);
        }
    }
    if (numbered.size() < 2) {
        return;
    }
    std::vector<bool> keep(numbered.size());
    for (std::size_t k = 0; k < numbered.size(); ++k) {
        const FoundLine& line = lines[numbered[k]];
        keep[k] = (k > 0 && follows(lines[numbered[k - 1]], line)) ||
                  (k + 1 < numbered.size() && follows(line, lines[numbered[k + 1]]));
    }
    for (std::size_t k = 0; k < numbered.size(); ++k) {
        lines[numbered[k]].keep = keep[k];
    }
}

}  // namespace

RunRecords ReadRunRecords(const QByteArray& bytes, RecordSource source) {
    const bool journal = source == RecordSource::Journal;
    std::string_view all(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    RunRecords run;
    long long ordinal = 0;  // impulse lines without a number, in their order
    std::vector<FoundLine> lines;
    std::vector<std::size_t> markAt;  // where each checkpoint stands among the lines
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = all.find('\n', start);
        if (end == std::string_view::npos) {
            break;  // cut by a crash or a full disk: no record, and not a damaged one
        }
        const std::size_t lineBegin = start;
        std::string_view line = all.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const auto damagedInPlace = [&] {
            // A damaged impulse line of the log holds its impulse's place.
            ++run.unreadable;
            lines.push_back({++ordinal, lineBegin, end, false, std::nullopt, std::nullopt, -1});
        };
        // The text follows the time stamp and its TAB.
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) {
            if (!journal && run.started && LooksLikeImpulseLine(line)) {
                damagedInPlace();
            }
            run.unreadable += journal && !line.empty() ? 1 : 0;
            continue;
        }
        const int stamp = StampOf(line.substr(0, tab));
        line.remove_prefix(tab + 1);
        if (line.substr(0, kRunStart.size()) == kRunStart) {
            run = RunRecords{};  // the last run is the one that counts
            run.started = true;
            ordinal = 0;
            lines.clear();
            markAt.clear();
            continue;
        }
        run.closed = line.substr(0, kRunEnd.size()) == kRunEnd;
        if (run.closed) {
            continue;
        }
        std::string_view text = line;
        // Only the journal numbers its lines: a debug log's line never counts as numbered.
        if (journal && !text.empty() && text.front() == '#') {
            FoundLine found{
                0, lineBegin, end, true, ParseNumberedImpulseLine(text), std::nullopt, stamp};
            if (found.read) {
                found.number = found.read->sequence;
                lines.push_back(std::move(found));
            } else {
                // The others keep their numbers: nothing shifts. Where its own number
                // still reads, the other record can fill that place.
                ++run.unreadable;
                if (const std::optional<long long> number = SequenceOf(text)) {
                    found.number = *number;
                    lines.push_back(std::move(found));
                }
            }
            continue;
        }
        if (auto impulse = ParseImpulseLogLine(text)) {
            lines.push_back(
                {++ordinal, lineBegin, end, false, std::nullopt, std::move(impulse), stamp});
            continue;
        }
        const QString record = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        if (auto checkpoint = ParseCheckpointLine(record)) {
            markAt.push_back(lines.size());
            run.checkpoints.push_back({std::move(*checkpoint), 0, 0});
        } else if (record.startsWith(kAnsweredRun)) {
            run.answeredRuns << record.mid(kAnsweredRun.size());
        } else if (journal && !record.startsWith(kJournalRun)) {
            ++run.unreadable;
        } else if (!journal && LooksLikeCheckpoint(record)) {
            ++run.unreadable;
        } else if (!journal && LooksLikeImpulseLine(text)) {
            damagedInPlace();
        }
    }
    DropNumbersOutOfPlace(lines);
    // The highest number before each checkpoint and the lowest after it.
    std::vector<long long> highestBefore(lines.size() + 1, 0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        FoundLine& line = lines[i];
        highestBefore[i + 1] = highestBefore[i];
        if (!line.keep) {
            ++run.unreadable;
            continue;
        }
        const long long number = line.number;
        highestBefore[i + 1] = std::max(highestBefore[i], number);
        run.count = std::max(run.count, number);
        if (line.read) {
            run.impulses[number] = std::move(line.read->impulse);
            run.origins[number] = std::move(line.read->origin);
            run.stamps[number] = line.stamp;
        } else if (line.plain) {
            run.impulses[number] = std::move(*line.plain);
            run.stamps[number] = line.stamp;
        } else {
            run.damaged.push_back(number);
        }
    }
    long long lowest = 0;
    std::size_t next = lines.size();
    for (std::size_t m = run.checkpoints.size(); m-- > 0;) {
        while (next > markAt[m]) {
            const FoundLine& line = lines[--next];
            if (line.keep) {
                lowest = lowest == 0 ? line.number : std::min(lowest, line.number);
            }
        }
        run.checkpoints[m].lowestAfter = lowest;
        run.checkpoints[m].before = highestBefore[markAt[m]];
    }
    long long contradicting = 0;  // counted by Recovered, which knows both records
    const std::vector<long long> order = journal ? std::vector<long long>{} : InOrder(run.count);
    run.base = BaseOf(run, run.count, journal ? nullptr : &order, contradicting);
    return run;
}

std::vector<long long> AlignedNumbers(const RunRecords& journal, const RunRecords& log) {
    // Each of the log's impulses is where the journal holds the same line written in the
    // same moment, the nearest such place to where the order alone puts it; a line the
    // journal does not hold goes where the order puts it. A damaged line takes the next
    // place without claiming it, so a readable line after it can still be the one there.
    std::unordered_multimap<std::size_t, long long> byLine;
    byLine.reserve(journal.impulses.size());
    for (const auto& [number, impulse] : journal.impulses) {
        byLine.emplace(LineHash(impulse), number);
    }
    std::vector<long long> numbers(static_cast<std::size_t>(std::max(0LL, log.count)), 0);
    long long shift = 0;
    long long floor = 0;  // the place of the last readable line: the next one comes after it
    long long last = 0;
    for (long long i = 1; i <= log.count; ++i) {
        long long place = std::max(i + shift, floor + 1);
        const auto mine = log.impulses.find(i);
        if (mine == log.impulses.end()) {
            place = std::max(i + shift, last + 1);
            numbers[static_cast<std::size_t>(i - 1)] = place;
            last = place;
            continue;
        }
        const int stamp = StampAt(log, i);
        const auto there = journal.impulses.find(place);
        if (there == journal.impulses.end() || !SameLine(there->second, mine->second) ||
            !SameMoment(StampAt(journal, place), stamp)) {
            long long best = 0;
            const auto [from, to] = byLine.equal_range(LineHash(mine->second));
            for (auto at = from; at != to; ++at) {
                const long long candidate = at->second;
                if (candidate <= floor || !SameLine(journal.impulses.at(candidate), mine->second) ||
                    !SameMoment(StampAt(journal, candidate), stamp)) {
                    continue;
                }
                const auto distance = [place](long long n) {
                    return n > place ? n - place : place - n;
                };
                if (best == 0 || distance(candidate) < distance(best) ||
                    (distance(candidate) == distance(best) && candidate < best)) {
                    best = candidate;
                }
            }
            if (best != 0) {
                place = best;
            }
        }
        numbers[static_cast<std::size_t>(i - 1)] = place;
        shift = place - i;
        floor = place;
        last = std::max(last, place);
    }
    return numbers;
}

JournalRun Recovered(const RunRecords& journal, const RunRecords* log, const QString& runName) {
    JournalRun result;
    result.closed = journal.closed;
    result.unreadable = journal.unreadable;
    std::map<long long, Impulse> impulses = journal.impulses;
    // Every number a record gives a line, readable or not.
    long long lowest = 0;
    long long highest = 0;
    const auto known = [&](long long number) {
        lowest = lowest == 0 ? number : std::min(lowest, number);
        highest = std::max(highest, number);
    };
    for (const auto& [number, impulse] : journal.impulses) {
        known(number);
    }
    for (const long long number : journal.damaged) {
        known(number);
    }
    std::vector<long long> logNumbers;
    if (log != nullptr) {
        logNumbers = AlignedNumbers(journal, *log);
        result.logUnreadable = log->unreadable;
        for (std::size_t i = 0; i < logNumbers.size(); ++i) {
            const long long number = logNumbers[i];
            known(number);
            const auto mine = log->impulses.find(static_cast<long long>(i + 1));
            if (mine == log->impulses.end()) {
                continue;
            }
            const auto there = journal.impulses.find(number);
            if (there == journal.impulses.end()) {
                impulses.emplace(number, mine->second);  // what the journal lacks
            } else if (!SameLine(there->second, mine->second)) {
                ++result.differing;  // the journal's line is offered
            }
        }
    }
    // A run never answers itself: such a line is damage.
    const auto answered = [&](const QStringList& names, long long& unreadable) {
        for (const QString& name : names) {
            if (!runName.isEmpty() && name == runName) {
                ++unreadable;
            } else if (!result.answeredRuns.contains(name)) {
                result.answeredRuns << name;
            }
        }
    };
    answered(journal.answeredRuns, result.unreadable);
    if (log != nullptr) {
        answered(log->answeredRuns, result.logUnreadable);
    }
    // The last checkpoint of each record as the lines of both hold it up; the later wins.
    result.base = BaseOf(journal, highest, nullptr, result.unreadable);
    if (log != nullptr) {
        const std::optional<TableCheckpoint> logBase =
            BaseOf(*log, highest, &logNumbers, result.logUnreadable);
        if (logBase && (!result.base || logBase->impulses > result.base->impulses)) {
            result.base = logBase;
        }
    }
    const long long saved = result.base ? result.base->impulses : 0;
    for (auto& [sequence, impulse] : impulses) {
        if (sequence > saved) {
            result.unsaved.push_back(impulse);
            // Its own number in this run, unless its line names where it was first.
            ImpulseOrigin origin{QString(), sequence, 0};
            if (const auto at = journal.origins.find(sequence); at != journal.origins.end()) {
                origin.receivedMs = at->second.receivedMs;
                if (!at->second.run.isEmpty()) {
                    origin = at->second;
                }
            }
            result.origins.push_back(std::move(origin));
        }
    }
    // Every number from the first unsaved one the records know of to the highest is an
    // impulse of the run: one that neither record can read is said.
    const long long first = std::max(saved + 1, lowest);
    if (lowest > 0 && first <= highest) {
        const auto held = std::distance(impulses.lower_bound(first), impulses.upper_bound(highest));
        result.lostInBoth = highest - first + 1 - static_cast<long long>(held);
    }
    return result;
}

JournalRun ScanJournalRun(const QByteArray& bytes) {
    return Recovered(ReadRunRecords(bytes, RecordSource::Journal), nullptr);
}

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

QString JournalRunRecord(const QString& runName) {
    return kJournalRun + runName;
}

QString AnsweredRunRecord(const QString& runName) {
    return kAnsweredRun + runName;
}

namespace {

// Every record `start` begins in the log (after a TAB) on a whole line: the text after
// `start` to the line's end (a CR before it left off), where it is and where its line ends.
template <typename Each>
void ForEachRecord(const QByteArray& log, const QString& start, Each&& each) {
    const QByteArray needle = '\t' + start.toUtf8();
    for (qsizetype from = 0;;) {
        const qsizetype found = log.indexOf(needle, from);
        if (found < 0) {
            return;
        }
        const qsizetype after = found + needle.size();
        const qsizetype lineEnd = log.indexOf('\n', after);
        if (lineEnd < 0) {
            return;  // a line cut by a kill is no record: its name may be cut too
        }
        from = lineEnd;
        const qsizetype stop = lineEnd > after && log[lineEnd - 1] == '\r' ? lineEnd - 1 : lineEnd;
        if (each(QString::fromUtf8(log.constData() + after, stop - after), found, lineEnd)) {
            return;
        }
    }
}

}  // namespace

namespace {

// The part of the run whose record stands at `at` (its line ending at `recordEnd`): from
// the run's opening line to the line of the next run's opening.
QByteArray PartAround(const QByteArray& log, qsizetype at, qsizetype recordEnd) {
    const QByteArray opening = QByteArray("\t") + kRunStart.data();
    const qsizetype begin = log.lastIndexOf(opening, at);
    const qsizetype lineStart = begin < 0 ? 0 : log.lastIndexOf('\n', begin) + 1;
    const qsizetype next = log.indexOf(opening, recordEnd);
    const qsizetype stop = next < 0 ? log.size() : log.lastIndexOf('\n', next) + 1;
    return log.mid(lineStart, std::max(stop, recordEnd + 1) - lineStart);
}

}  // namespace

QByteArray DebugLogPartOf(const QByteArray& log, const QString& runName) {
    QByteArray part;
    if (runName.isEmpty()) {
        return part;
    }
    ForEachRecord(log, kJournalRun, [&](const QString& name, qsizetype at, qsizetype end) {
        if (name != runName) {
            return false;
        }
        part = PartAround(log, at, end);
        return true;
    });
    return part;
}

std::vector<DebugLogRun> DebugLogRuns(const QByteArray& log) {
    std::vector<DebugLogRun> runs;
    QStringList names;
    ForEachRecord(log, kJournalRun, [&](const QString& name, qsizetype at, qsizetype end) {
        if (IsJournalRunName(name) && !names.contains(name)) {
            names << name;
            runs.push_back({name, PartAround(log, at, end)});
        }
        return false;
    });
    return runs;
}

bool EndsClosed(const QByteArray& part) {
    qsizetype end = part.size();
    while (end > 0 && (part[end - 1] == '\n' || part[end - 1] == '\r')) {
        --end;
    }
    const qsizetype lineStart = part.lastIndexOf('\n', end - 1) + 1;
    const qsizetype tab = part.indexOf('\t', lineStart);
    return tab >= 0 && tab < end &&
           QByteArrayView(part).sliced(tab + 1, end - tab - 1).startsWith(QByteArrayView(kRunEnd));
}

std::optional<UnsavedImpulses> FindUnsavedImpulses(const QByteArray& log) {
    JournalRun run = Recovered(ReadRunRecords(log, RecordSource::DebugLog), nullptr);
    if (run.closed || run.unsaved.empty()) {
        return std::nullopt;
    }
    return UnsavedImpulses{std::move(run.base), std::move(run.unsaved)};
}

}  // namespace harvel

namespace harvel {

bool IsJournalRunName(const QString& name) {
    // run-yyyyMMdd-HHmmss-zzz-PID, a second one in the same millisecond with "_N".
    static const QRegularExpression kName(
        QStringLiteral("^run-[0-9]{8}-[0-9]{6}-[0-9]{3}-[0-9]{1,10}(_[0-9]{1,10})?$"));
    return name.size() <= 64 && kName.match(name).hasMatch();
}

QStringList DebugLogRunNames(const QByteArray& log) {
    QStringList names;
    for (const DebugLogRun& run : DebugLogRuns(log)) {
        names << run.name;
    }
    return names;
}

QStringList DebugLogAnsweredRuns(const QByteArray& log) {
    QStringList names;
    ForEachRecord(log, kAnsweredRun, [&](const QString& name, qsizetype, qsizetype) {
        if (!names.contains(name)) {
            names << name;
        }
        return false;
    });
    return names;
}

}  // namespace harvel
