#include "race/JournalLines.h"

#include <charconv>

#include "race/TableJournal.h"

namespace harvel {

std::string_view JournalRecordOf(std::string_view line, std::string_view* stamp) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) {
        return {};
    }
    if (stamp != nullptr) {
        *stamp = line.substr(0, tab);
    }
    return line.substr(tab + 1);
}

long long JournalLineNumberOf(std::string_view record) {
    if (record.size() < 2 || record.front() != '#') {
        return 0;
    }
    long long number = 0;
    const auto [end, error] =
        std::from_chars(record.data() + 1, record.data() + record.size(), number);
    return error == std::errc() && end != record.data() + 1 ? number : 0;
}

QDateTime StampedTime(const QDateTime& started, std::string_view stamp) {
    const QTime time =
        QTime::fromString(QString::fromLatin1(stamp.data(), static_cast<qsizetype>(stamp.size())),
                          QStringLiteral("HH:mm:ss.zzz"));
    if (!started.isValid() || !time.isValid()) {
        return QDateTime::currentDateTime();
    }
    QDateTime at(started.date(), time);
    return at < started ? at.addDays(1) : at;
}

std::optional<SharedImpulse> SharedFromJournalLine(const QString& station, const QString& run,
                                                   std::string_view line,
                                                   const QDateTime& started) {
    std::string_view stamp;
    const std::string_view record = JournalRecordOf(line, &stamp);
    const long long number = JournalLineNumberOf(record);
    if (number <= 0) {
        return std::nullopt;
    }
    const auto numbered = ParseNumberedImpulseLine(record);
    if (!numbered) {
        return std::nullopt;
    }
    const ImpulseOrigin& origin = numbered->origin;
    const bool again = !origin.run.isEmpty();
    const QDateTime received =
        // In UTC: a local time would look up the zone for every impulse.
        origin.receivedMs > 0 ? QDateTime::fromMSecsSinceEpoch(origin.receivedMs, Qt::UTC)
                              : StampedTime(started, stamp);
    return MakeSharedImpulse(station, again ? origin.run : run, again ? origin.seq : number,
                             received, numbered->impulse);
}

}  // namespace harvel
