// The debug log's runs over any bytes: every name found is a journal's run name (never a
// path out of the journal's folder), found once, and each run's part is a piece of the
// log that holds the run's own record.
#include <QByteArray>

#include "FuzzChunks.h"
#include "race/CrashedRunRecords.h"

using harvel::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray log(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QStringList names;
    for (const harvel::DebugLogRun& run : harvel::DebugLogRuns(log)) {
        Check(harvel::IsJournalRunName(run.name) && !run.name.contains(u'/'));
        Check(!names.contains(run.name));
        names << run.name;
        Check(!run.part.isEmpty() && log.contains(run.part));
        Check(run.part.contains('\t' + harvel::JournalRunRecord(run.name).toUtf8()));
        (void)harvel::EndsClosed(run.part);
    }
    (void)harvel::DebugLogAnsweredRuns(log);
    return 0;
}
