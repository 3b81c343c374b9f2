#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/Impulse.h"
#include "race/TableState.h"

namespace harvel {

// Every line the race's journal writes, and every line of the debug log that a crashed
// run is read back from, written and read here and nowhere else. A line is
// "STAMP<TAB>RECORD"; the debug log (ZelLog) writes its own stamps and its run's opening
// and closing lines, read here the same way.

// The stamp is the time of day, "HH:mm:ss.zzz"; the debug log's has the locale's
// separators in the same places (and hundredths).
// `record` as a line of the journal: stamped now (or at `msOfDay`), with its line end.
[[nodiscard]] QByteArray StampedLine(QByteArrayView record);
[[nodiscard]] QByteArray StampedLine(QByteArrayView record, int msOfDay);
// A line's stamp and record, split at its first TAB; nothing for a line without one.
struct StampedRecord {
    std::string_view stamp;
    std::string_view record;
};
[[nodiscard]] std::optional<StampedRecord> SplitStampedLine(std::string_view line);
// The time of day in ms of either record's stamp (any separators); -1 when it does not read.
[[nodiscard]] int StampMsOfDay(std::string_view stamp);
// For lines of earlier versions without a receive time: the run's day and the stamp's
// time of day (the next day when the clock went past midnight); now when either is not
// known.
[[nodiscard]] QDateTime StampedTime(const QDateTime& started, std::string_view stamp);

// The run's first line and, in the debug log, the last line of a run that closed. The
// journal's opening names its local start time and process ("Logfile opend:
// 2026-12-15T10:00:00 pid 7"); the debug log's, only the day in the locale's form.
[[nodiscard]] QByteArray RunOpeningRecord(const QDateTime& now, qint64 pid);
[[nodiscard]] bool IsRunOpening(std::string_view record);
// When the journal's run started; invalid for another record and for the debug log's
// opening.
[[nodiscard]] QDateTime RunOpeningTime(std::string_view record);
[[nodiscard]] bool IsRunClosing(std::string_view record);

// The debug log doubles as the table's journal. Every impulse has its line there at once;
// after each event that fixes what the table holds (a save, an Open, a clear, a change to
// a new workbook, a restore) a checkpoint line says which file the table is, how many of
// this run's impulses it holds and the table state. After a crash, the impulses of the
// unfinished run after its last checkpoint are what the files lack.
struct TableCheckpoint {
    enum class Kind { Saved, Opened, Cleared, Continued, Restored };
    Kind kind = Kind::Saved;
    // How many of this run's impulses (in the order of their log lines) the table holds.
    long long impulses = 0;
    // The table is the content of `file` (else it starts empty).
    bool fromFile = false;
    // The current file name after the event; may be empty.
    QString file;
    TableState state;

    friend bool operator==(const TableCheckpoint&, const TableCheckpoint&) = default;
};

[[nodiscard]] QString CheckpointLine(const TableCheckpoint& checkpoint);
[[nodiscard]] std::optional<TableCheckpoint> ParseCheckpointLine(QStringView text);
// A record that starts as a checkpoint does but does not read as one: damage.
[[nodiscard]] bool LooksLikeCheckpoint(QStringView record);

// The impulse line of the debug log; control bytes of the device's texts are escaped so
// the line stays one line.
[[nodiscard]] std::string ImpulseLogLine(const Impulse& impulse);
[[nodiscard]] std::optional<Impulse> ParseImpulseLogLine(std::string_view text);
// A line that is no record the log knows but carries the words of an impulse line: one
// that a bad sector or a stray byte damaged.
[[nodiscard]] bool LooksLikeImpulseLine(std::string_view text);

// Where an impulse was first written: its run (its journal's name; "" for the run that
// reads it), its number there and when this computer took it (ms since the epoch; 0 not
// known). An impulse written again (a restore, an Open) keeps it: its identity for good.
struct ImpulseOrigin {
    QString run;
    long long seq = 0;
    qint64 receivedMs = 0;

    friend bool operator==(const ImpulseOrigin&, const ImpulseOrigin&) = default;
};

// The journal's line of an impulse: its number in the run ("#N "), when it came ("t=" ms
// since the epoch), where it was first written when it is written again ("of=RUN#N"),
// then the log's line.
[[nodiscard]] std::string NumberedImpulseLine(long long sequence, const std::string& logLine,
                                              qint64 receivedMs = 0,
                                              const ImpulseOrigin* origin = nullptr);
// A journal line's record (after the time stamp's TAB) as an impulse with its number in
// the run and its origin ("" run: first written in this one); nothing when it is not a
// numbered impulse line.
struct NumberedImpulse {
    long long sequence = 0;
    ImpulseOrigin origin;
    Impulse impulse;
};
[[nodiscard]] std::optional<NumberedImpulse> ParseNumberedImpulseLine(std::string_view record);
// Whether a record starts as a numbered line does, read or not.
[[nodiscard]] bool IsNumberedRecord(std::string_view record);
// The number of a numbered record ("#N …"), also of one whose rest is damaged; 0 for any
// other record.
[[nodiscard]] long long JournalLineNumberOf(std::string_view record);
// The shortest line the journal writes for an impulse: a stamp, a number and the log's
// line with every field one character.
constexpr std::size_t kShortestImpulseLine = 64;

// The records that tie a run to its debug log, and an answered question to its run.
[[nodiscard]] QString JournalRunRecord(const QString& runName);
[[nodiscard]] QString AnsweredRunRecord(const QString& runName);
// The run such a record names; nothing for another record.
[[nodiscard]] std::optional<QString> JournalRunOf(std::string_view record);
[[nodiscard]] std::optional<QString> AnsweredRunOf(std::string_view record);
// A name the journal gives its runs (so a name read never leads out of its folder).
[[nodiscard]] bool IsJournalRunName(const QString& name);

// Finding records in a whole debug log without reading it line by line. A record is
// looked for after any TAB of a line: a line that a crash cut runs on into the next run's
// opening line, whose stamp and record then stand inside it.
enum class RunRecordKind { JournalRun, AnsweredRun };
struct FoundRunRecord {
    QString name;           // what the record names (to its line's end, a CR left off)
    qsizetype at = 0;       // where its TAB stands
    qsizetype lineEnd = 0;  // where its line's '\n' stands
};
// Every such record on a whole line, in the order of the log; a line cut by a kill is no
// record (its name may be cut too).
[[nodiscard]] std::vector<FoundRunRecord> FindRunRecords(const QByteArray& log, RunRecordKind kind);
// Where the TAB of a run's opening stands: the last one at or before `at`, the first one at
// or after `from`; -1 when there is none.
[[nodiscard]] qsizetype RunOpeningBefore(const QByteArray& log, qsizetype at);
[[nodiscard]] qsizetype RunOpeningFrom(const QByteArray& log, qsizetype from);

}  // namespace harvel
