// A crashed run's two records over any bytes (the journal, then "\n--log--\n", then the
// debug log): reading and aligning them never fails or hangs, and what is offered is
// always an impulse one of them holds, never one made up, each under its own number.
#include <QByteArray>
#include <set>
#include <tuple>

#include "FuzzChunks.h"
#include "race/CrashedRunRecords.h"

using harvel::fuzz::Check;

namespace {

using Key = std::tuple<char, int, int, char, int, std::string>;
Key KeyOf(const harvel::Impulse& impulse) {
    return {impulse.Info, impulse.StartNumber, impulse.Channel,
            impulse.Mode, impulse.Time,        impulse.VoraString};
}

void Offered(const harvel::JournalRun& run, const std::set<Key>& held) {
    Check(run.origins.size() == run.unsaved.size());
    Check(run.unreadable >= 0 && run.logUnreadable >= 0 && run.lostInBoth >= 0 &&
          run.differing >= 0);
    for (const harvel::Impulse& impulse : run.unsaved) {
        Check(held.contains(KeyOf(impulse)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype split = bytes.indexOf("\n--log--\n");
    const QByteArray journalBytes = split < 0 ? bytes : bytes.left(split + 1);
    const QByteArray logBytes = split < 0 ? QByteArray() : bytes.mid(split + 9);
    using harvel::RecordSource;
    const harvel::RunRecords journal = harvel::ReadRunRecords(journalBytes, RecordSource::Journal);
    const harvel::RunRecords log = harvel::ReadRunRecords(logBytes, RecordSource::DebugLog);
    std::set<Key> inJournal;
    std::set<Key> inBoth;
    for (const auto& [number, impulse] : journal.impulses) {
        Check(number > 0 && number <= journal.count);
        inJournal.insert(KeyOf(impulse));
        inBoth.insert(KeyOf(impulse));
    }
    for (const auto& [number, impulse] : log.impulses) {
        Check(number > 0 && number <= log.count);
        inBoth.insert(KeyOf(impulse));
    }
    Offered(harvel::Recovered(journal, nullptr), inJournal);
    const harvel::JournalRun both = harvel::Recovered(journal, &log, QStringLiteral("run-x"));
    Offered(both, inBoth);
    Check(!both.answeredRuns.contains(QStringLiteral("run-x")));
    // The log's readable lines keep their order among themselves.
    const std::vector<long long> numbers = harvel::AlignedNumbers(journal, log);
    Check(numbers.size() == static_cast<std::size_t>(log.count));
    long long last = 0;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        Check(numbers[i] > 0);
        if (log.impulses.contains(static_cast<long long>(i + 1))) {
            Check(numbers[i] > last);
            last = numbers[i];
        }
    }
    (void)harvel::FindUnsavedImpulses(logBytes);
    return 0;
}
