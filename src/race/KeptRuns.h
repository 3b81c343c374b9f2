#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <map>
#include <vector>

#include "share/SharedImpulse.h"

namespace harvel {

// The runs' lines the database confirmed, kept for days in a folder of their own (one
// file per run, appended as confirmations come), so that a database that lost them (a
// restored dump, a new database, a standby promoted before it had them) gets them again.
// A file goes a week after its last line; about 70 bytes an impulse. Used from the
// sender's thread alone.
class KeptRuns {
public:
    static constexpr std::chrono::hours kKeepFor{24 * 7};

    KeptRuns(QString folder, QString station);

    // `lines` of `run`'s file (whole journal lines) are confirmed: kept from now on.
    void Add(const QString& run, const QByteArray& lines);
    // What is kept, as ranges of consecutive numbers by run (each run once, in order).
    [[nodiscard]] std::vector<SeqRange> Ranges();
    // The kept impulses within `missing`, at most `most`, from where the last call left off
    // (`restart`: from the first file); empty once all were handed out.
    [[nodiscard]] std::vector<SharedImpulse> Among(const std::vector<SeqRange>& missing,
                                                   std::size_t most, bool restart);
    [[nodiscard]] const QString& Folder() const { return m_folder; }

private:
    using Ranges_ = std::map<qint64, qint64>;  // from -> to, never touching
    static void Insert(Ranges_& ranges, qint64 seq);
    static bool Holds(const Ranges_& ranges, qint64 seq);
    void Read();
    [[nodiscard]] QString PathOf(const QString& run) const;

    QString m_folder;
    QString m_station;
    bool m_read = false;
    std::map<QString, Ranges_> m_ranges;
    std::chrono::steady_clock::time_point m_pruned{};
    struct Cursor {
        QStringList files;
        qsizetype index = 0;
        qint64 offset = 0;
        std::map<QString, Ranges_> wanted;
    } m_cursor;
};

}  // namespace harvel
