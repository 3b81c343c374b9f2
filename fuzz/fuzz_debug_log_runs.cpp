// The debug log's runs over any bytes: every name found is a journal's run name (never a
// path out of the journal's folder), and each run's part is a piece of the log that
// holds the run's own record.
#include <QByteArray>

#include "FuzzChunks.h"
#include "race/CrashedRunRecords.h"

using harvel::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray log(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QStringList names = harvel::DebugLogRunNames(log);
    for (const QString& name : names) {
        Check(harvel::IsJournalRunName(name) && !name.contains(u'/'));
        const QByteArray part = harvel::DebugLogPartOf(log, name);
        Check(!part.isEmpty() && log.contains(part));
        Check(part.contains('\t' + harvel::JournalRunRecord(name).toUtf8()));
    }
    const std::vector<harvel::DebugLogRun> runs = harvel::DebugLogRuns(log);
    Check(runs.size() == static_cast<std::size_t>(names.size()));
    for (const harvel::DebugLogRun& run : runs) {
        Check(run.part == harvel::DebugLogPartOf(log, run.name));
        (void)harvel::EndsClosed(run.part);
    }
    (void)harvel::DebugLogAnsweredRuns(log);
    (void)harvel::DebugLogPartOf(log, QStringLiteral("run-20261215-101500-123-4567"));
    return 0;
}
