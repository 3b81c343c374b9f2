#pragma once

#include <QByteArray>
#include <QString>
#include <deque>
#include <optional>
#include <vector>

#include "race/RaceJournal.h"
#include "race/RaceTable.h"

namespace harvel {

class TableFile;
class ZelLog;

// The runs that did not close: those that left impulses unsaved, offered oldest first
// until each is restored or dismissed (a crash before the answer asks again at the next
// start), and the newest one that had saved everything, whose file the race may go on in.
// Placing waits until the last question is answered.
class RaceRecovery {
public:
    RaceRecovery(RaceTable& race, TableFile& file, ZelLog& log);
    ~RaceRecovery();
    RaceRecovery(const RaceRecovery&) = delete;
    RaceRecovery& operator=(const RaceRecovery&) = delete;

    // Start-up: the runs that did not close, oldest first (the race's journal forgets
    // those with nothing to offer).
    void Begin(std::vector<RaceJournal::CrashedRun> crashed);
    // The same from a debug log written before the journal existed.
    void Begin(const QByteArray& previousLog);

    [[nodiscard]] bool Pending() const { return !m_crashed.empty(); }
    [[nodiscard]] const RaceJournal::CrashedRun* Current() const;
    // The oldest: the first restore puts its file back in place and places the impulses
    // the file does not hold (matched by number, channel and time) below its rows; a later
    // one adds below. "" or why the file could not be read: it is then never written over,
    // the race goes to an automatic name. Placing goes on after the last one.
    QString Restore();
    void Dismiss();
    // A run that did not close but had saved everything: its file becomes the table again
    // (unless the race began meanwhile); the file's name, or "" when there is none.
    QString ContinueAfterCrash();

private:
    // A crashed run whose question is answered: said in the journal, its file removed.
    void ForgetAnswered(const QString& path);
    void Answered();

    RaceTable& m_race;
    TableFile& m_file;
    ZelLog& m_log;
    std::deque<RaceJournal::CrashedRun> m_crashed;
    std::optional<RaceJournal::CrashedRun> m_continuable;
    bool m_holding = false;  // placing, until the last question is answered
};

}  // namespace harvel
