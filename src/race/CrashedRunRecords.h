#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/Impulse.h"
#include "race/JournalLines.h"

namespace harvel {

// A run that did not close, read back from what it left: its journal file and its part of
// the debug log, each read by impulse number with its checkpoints, the two aligned into
// what the run left unsaved; the debug log's runs and the runs answered already.

struct UnsavedImpulses {
    // The last checkpoint of the run; none: the run started with an empty table.
    std::optional<TableCheckpoint> base;
    std::vector<Impulse> impulses;
};

// From the log's bytes (its backup copy first, then the log): the impulses of the last
// run that came after its last checkpoint, if that run ended without its closing line.
// Nothing when the run closed properly or left nothing unsaved.
[[nodiscard]] std::optional<UnsavedImpulses> FindUnsavedImpulses(const QByteArray& log);

// One run's records: whether it closed, its last checkpoint and the impulses after it.
// Only whole lines count: a line cut by a crash or a full disk is left out.
struct JournalRun {
    bool closed = false;
    std::optional<TableCheckpoint> base;
    std::vector<Impulse> unsaved;
    std::vector<ImpulseOrigin> origins;  // of each unsaved impulse
    // Lines of the journal that could not be read (their impulses may have come from the
    // debug log all the same), records that contradict the file included.
    long long unreadable = 0;
    // The same for the debug log's part of the run.
    long long logUnreadable = 0;
    // Unsaved impulses that neither record holds readably, by their numbers in the run.
    long long lostInBoth = 0;
    // Impulses both records hold with different content: the journal's are offered.
    long long differing = 0;
    // Runs whose question this run answered (restored or dismissed): never offered again.
    QStringList answeredRuns;
};

// A run's records by impulse identity: the sequence number of each impulse in its run
// ("#N" in the journal; in the debug log, the order of its impulse lines in the run until
// Recovered aligns them with the journal's).
struct RunRecords {
    bool started = false;  // its opening line is there
    bool closed = false;
    // Checkpoint counts and sequence numbers count from the run's first impulse (an
    // earlier journal without numbers counts from the file's first line).
    std::optional<TableCheckpoint> base;
    std::map<long long, Impulse> impulses;
    // By the same numbers: lines written again name where they were first; the others'
    // receive times (what their lines say).
    std::map<long long, ImpulseOrigin> origins;
    // The time of day (ms) each impulse's line was written, where its stamp reads.
    std::map<long long, int> stamps;
    // Numbers whose line is there but cannot be read.
    std::vector<long long> damaged;
    long long unreadable = 0;
    QStringList answeredRuns;
    // Every checkpoint in the order of the file, with the highest impulse number before it
    // and the lowest after it (0: none): one that contradicts them is damage, not a save.
    struct Mark {
        TableCheckpoint checkpoint;
        long long before = 0;
        long long lowestAfter = 0;
    };
    std::vector<Mark> checkpoints;
    long long count = 0;  // the highest number given to a line
};
enum class RecordSource { Journal, DebugLog };
[[nodiscard]] RunRecords ReadRunRecords(const QByteArray& bytes, RecordSource source);

// What a crashed run left unsaved, from its journal and, where the debug log still holds
// the same run, from both: the two are aligned impulse by impulse (their fields and the
// times their lines were written), so a line that one lacks, adds or cannot read shifts
// nothing; an impulse in either is offered once; the later checkpoint that its records
// hold up wins. `runName`: the run's own name (a run never answers itself).
[[nodiscard]] JournalRun Recovered(const RunRecords& journal, const RunRecords* log,
                                   const QString& runName = {});
// The debug log's numbers of a run's impulse lines as the journal's: element i is the
// number in the run of the log's (i+1)th impulse line.
[[nodiscard]] std::vector<long long> AlignedNumbers(const RunRecords& journal,
                                                    const RunRecords& log);

// The runs the debug log names ("Journal run NAME"), in the order of the log, each once
// with its part (from its opening line to the next run's), in one pass over the log; only
// names a journal gives its runs, so a name never leads out of the journal's folder.
struct DebugLogRun {
    QString name;
    QByteArray part;
};
[[nodiscard]] std::vector<DebugLogRun> DebugLogRuns(const QByteArray& log);
// Whether a run's part ends with the closing line of a run that closed.
[[nodiscard]] bool EndsClosed(const QByteArray& part);
// Every run an "Answered run" line of the log names.
[[nodiscard]] QStringList DebugLogAnsweredRuns(const QByteArray& log);

}  // namespace harvel
