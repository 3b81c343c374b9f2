#include "race/TableJournal.h"

#include <QList>
#include <QStringList>
#include <charconv>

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

// "#N " before an impulse's log line: its number in the run.
std::optional<long long> SequenceOf(std::string_view& text) {
    if (text.empty() || text.front() != '#') {
        return std::nullopt;
    }
    long long sequence = 0;
    const char* begin = text.data() + 1;
    const char* stop = text.data() + text.size();
    const auto [end, error] = std::from_chars(begin, stop, sequence);
    if (error != std::errc() || end == begin || end == stop || *end != ' ' || sequence <= 0) {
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

}  // namespace

RunRecords ReadRunRecords(const QByteArray& bytes, RecordSource source) {
    const bool journal = source == RecordSource::Journal;
    std::string_view all(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    RunRecords run;
    long long ordinal = 0;  // impulse lines without a number, in their order
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = all.find('\n', start);
        if (end == std::string_view::npos) {
            break;  // cut by a crash or a full disk: no record, and not a damaged one
        }
        std::string_view line = all.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The text follows the time stamp and its TAB.
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) {
            run.unreadable += journal && !line.empty() ? 1 : 0;
            continue;
        }
        line.remove_prefix(tab + 1);
        if (line.substr(0, kRunStart.size()) == kRunStart) {
            run = RunRecords{};  // the last run is the one that counts
            run.started = true;
            ordinal = 0;
            continue;
        }
        run.closed = line.substr(0, kRunEnd.size()) == kRunEnd;
        if (run.closed) {
            continue;
        }
        std::string_view text = line;
        if (!text.empty() && text.front() == '#') {
            auto numbered = ParseNumberedImpulseLine(text);
            if (numbered) {
                run.impulses[numbered->sequence] = std::move(numbered->impulse);
                run.origins[numbered->sequence] = std::move(numbered->origin);
            } else {
                ++run.unreadable;  // the others keep their numbers: nothing shifts
            }
            continue;
        }
        if (auto impulse = ParseImpulseLogLine(text)) {
            run.impulses[++ordinal] = std::move(*impulse);
            continue;
        }
        const QString record = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        if (auto checkpoint = ParseCheckpointLine(record)) {
            run.base = std::move(*checkpoint);
        } else if (record.startsWith(kAnsweredRun)) {
            run.answeredRuns << record.mid(kAnsweredRun.size());
        } else if (journal && !record.startsWith(kJournalRun)) {
            ++run.unreadable;
        }
    }
    return run;
}

JournalRun Recovered(const RunRecords& journal, const RunRecords* log) {
    // The debug log counts the run's impulses by their order, the journal by their
    // numbers: where both hold one, they must agree, else the log is not this run's.
    bool useLog = log != nullptr;
    for (auto at = journal.impulses.begin(); useLog && at != journal.impulses.end(); ++at) {
        const auto there = log->impulses.find(at->first);
        useLog = there == log->impulses.end() || SameImpulse(there->second, at->second);
    }
    JournalRun result;
    result.closed = journal.closed;
    result.unreadable = journal.unreadable;
    result.answeredRuns = journal.answeredRuns;
    result.base = journal.base;
    std::map<long long, Impulse> impulses = journal.impulses;
    if (useLog) {
        if (log->base && (!result.base || log->base->impulses > result.base->impulses)) {
            result.base = log->base;
        }
        impulses.insert(log->impulses.begin(), log->impulses.end());  // the journal's stay
        for (const QString& name : log->answeredRuns) {
            if (!result.answeredRuns.contains(name)) {
                result.answeredRuns << name;
            }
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

QByteArray DebugLogPartOf(const QByteArray& log, const QString& runName) {
    if (runName.isEmpty()) {
        return {};
    }
    const QByteArray record = '\t' + JournalRunRecord(runName).toUtf8();
    qsizetype at = -1;
    for (qsizetype from = 0;;) {
        const qsizetype found = log.indexOf(record, from);
        if (found < 0) {
            break;
        }
        const qsizetype after = found + record.size();
        if (after == log.size() || log[after] == '\n' || log[after] == '\r') {
            at = found;
            break;
        }
        from = after;
    }
    if (at < 0) {
        return {};
    }
    // From the run's opening line to the next run's.
    const QByteArray opening = QByteArray("\t") + kRunStart.data();
    const qsizetype begin = log.lastIndexOf(opening, at);
    const qsizetype lineStart = begin < 0 ? 0 : log.lastIndexOf('\n', begin) + 1;
    const qsizetype next = log.indexOf(opening, at);
    const qsizetype stop = next < 0 ? log.size() : log.lastIndexOf('\n', next) + 1;
    return log.mid(lineStart, stop - lineStart);
}

std::optional<UnsavedImpulses> FindUnsavedImpulses(const QByteArray& log) {
    JournalRun run = Recovered(ReadRunRecords(log, RecordSource::DebugLog), nullptr);
    if (run.closed || run.unsaved.empty()) {
        return std::nullopt;
    }
    return UnsavedImpulses{std::move(run.base), std::move(run.unsaved)};
}

}  // namespace harvel
