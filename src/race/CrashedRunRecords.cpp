#include "race/CrashedRunRecords.h"

#include <QStringList>
#include <algorithm>
#include <unordered_map>

namespace harvel {
namespace {

bool SameImpulse(const Impulse& a, const Impulse& b) {
    return a.Info == b.Info && a.StartNumber == b.StartNumber && a.Channel == b.Channel &&
           a.Mode == b.Mode && a.Time == b.Time;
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
        const std::optional<StampedRecord> stamped = SplitStampedLine(line);
        if (!stamped) {
            if (!journal && run.started && LooksLikeImpulseLine(line)) {
                damagedInPlace();
            }
            run.unreadable += journal && !line.empty() ? 1 : 0;
            continue;
        }
        const int stamp = StampMsOfDay(stamped->stamp);
        const std::string_view text = stamped->record;
        if (IsRunOpening(text)) {
            run = RunRecords{};  // the last run is the one that counts
            run.started = true;
            ordinal = 0;
            lines.clear();
            markAt.clear();
            continue;
        }
        run.closed = IsRunClosing(text);
        if (run.closed) {
            continue;
        }
        // Only the journal numbers its lines: a debug log's line never counts as numbered.
        if (journal && IsNumberedRecord(text)) {
            FoundLine found{
                0, lineBegin, end, true, ParseNumberedImpulseLine(text), std::nullopt, stamp};
            if (found.read) {
                found.number = found.read->sequence;
                lines.push_back(std::move(found));
            } else {
                // The others keep their numbers: nothing shifts. Where its own number
                // still reads, the other record can fill that place.
                ++run.unreadable;
                if (const long long number = JournalLineNumberOf(text); number > 0) {
                    found.number = number;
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
        } else if (std::optional<QString> answered = AnsweredRunOf(text)) {
            run.answeredRuns << *answered;
        } else if (journal && !JournalRunOf(text)) {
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

namespace {

// The part of the run whose record stands at `at` (its line ending at `recordEnd`): from
// the run's opening line to the line of the next run's opening.
QByteArray PartAround(const QByteArray& log, qsizetype at, qsizetype recordEnd) {
    const qsizetype begin = RunOpeningBefore(log, at);
    const qsizetype lineStart = begin < 0 ? 0 : log.lastIndexOf('\n', begin) + 1;
    const qsizetype next = RunOpeningFrom(log, recordEnd);
    const qsizetype stop = next < 0 ? log.size() : log.lastIndexOf('\n', next) + 1;
    return log.mid(lineStart, std::max(stop, recordEnd + 1) - lineStart);
}

}  // namespace

std::vector<DebugLogRun> DebugLogRuns(const QByteArray& log) {
    std::vector<DebugLogRun> runs;
    QStringList names;
    for (const FoundRunRecord& record : FindRunRecords(log, RunRecordKind::JournalRun)) {
        if (IsJournalRunName(record.name) && !names.contains(record.name)) {
            names << record.name;
            runs.push_back({record.name, PartAround(log, record.at, record.lineEnd)});
        }
    }
    return runs;
}

bool EndsClosed(const QByteArray& part) {
    qsizetype end = part.size();
    while (end > 0 && (part[end - 1] == '\n' || part[end - 1] == '\r')) {
        --end;
    }
    const qsizetype lineStart = part.lastIndexOf('\n', end - 1) + 1;
    const std::size_t length = static_cast<std::size_t>(std::max<qsizetype>(0, end - lineStart));
    const auto last = SplitStampedLine(std::string_view(part.constData() + lineStart, length));
    return last && IsRunClosing(last->record);
}

std::optional<UnsavedImpulses> FindUnsavedImpulses(const QByteArray& log) {
    JournalRun run = Recovered(ReadRunRecords(log, RecordSource::DebugLog), nullptr);
    if (run.closed || run.unsaved.empty()) {
        return std::nullopt;
    }
    return UnsavedImpulses{std::move(run.base), std::move(run.unsaved)};
}

QStringList DebugLogAnsweredRuns(const QByteArray& log) {
    QStringList names;
    for (const FoundRunRecord& record : FindRunRecords(log, RunRecordKind::AnsweredRun)) {
        if (!names.contains(record.name)) {
            names << record.name;
        }
    }
    return names;
}

}  // namespace harvel
