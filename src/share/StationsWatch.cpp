/*
 * Runs the stations loop on the WorkerThread. The loop owns a ShareDatabase, which it connects and
 * makes listen. It rereads the station rows when a notice has marked them dirty or when the
 * refresh interval is up, and waits for notices in between. Rows and problems go back to the
 * owner's thread through Post, as the stationsRead and problem signals. Stop, which the destructor
 * also runs, ends the loop.
 */
#include "share/StationsWatch.h"

#include <memory>

namespace harvel {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

StationsWatch::StationsWatch(QString connection, QObject* parent)
    : QObject(parent), m_connection(std::move(connection)), m_thread(this) {
    qRegisterMetaType<std::vector<StationRow>>();
}

StationsWatch::~StationsWatch() {
    Stop();
}

void StationsWatch::Stop() {
    m_thread.Stop(milliseconds(500));  // the window's thread: never long
}

void StationsWatch::Start() {
    // The connection string is captured by value, so the loop never reads the member from its own
    // thread.
    m_thread.Start([this, connection = m_connection](const WorkerThread::Worker& worker) {
        // `this` only inside what Post runs on the owner's thread.
        const WorkerThread::Worker* thread = &worker;
        auto db = std::make_unique<ShareDatabase>();
        db->SetWakeDescriptor(worker.WakeDescriptor());
        // The last problem reported. say() posts only a change, so a repeated error goes out once
        // and the empty string goes out once when the error clears.
        QString told;
        auto say = [&](const QString& why) {
            if (why != told) {
                told = why;
                thread->Post([this, why] { emit problem(why); });
            }
        };
        // Starts at the clock's epoch, so the first read is due at once.
        steady_clock::time_point readAt{};
        bool dirty = true;
        while (!thread->Stopping()) {
            if (!db->Connected()) {
                QString why = db->Connect(connection);
                if (why.isEmpty()) {
                    why = db->Listen();
                }
                if (!why.isEmpty()) {
                    say(why);
                    db->Disconnect();
                    // Retries the connection every 2 s. Sleep returns false when Stop wakes it,
                    // which ends the loop.
                    if (!thread->Sleep(milliseconds(2000))) {
                        break;
                    }
                    continue;
                }
                // A fresh connection may have missed notices, so the rows are read at once.
                dirty = true;
            }
            const auto now = steady_clock::now();
            // Reads when dirty but no more than once per kAtMostEvery, and every kAnywayEvery
            // regardless. For example, a notice 300 ms after a read waits until the full second
            // has passed.
            if ((dirty && now - readAt >= kAtMostEvery) || now - readAt >= kAnywayEvery) {
                std::vector<StationRow> rows;
                const QString why = db->Stations(rows);
                readAt = steady_clock::now();
                if (!why.isEmpty()) {
                    say(why);
                    // readAt was already set, so a failed read is retried only when the intervals
                    // allow it again; dirty stays set.
                    continue;
                }
                say(QString());
                dirty = false;
                thread->Post([this, rows = std::move(rows)] { emit stationsRead(rows); });
            }
            QString why;
            // Waits up to kAtMostEvery. A false return with an empty why is a plain timeout.
            if (db->WaitForNotice(kAtMostEvery, &why)) {
                dirty = true;
            } else if (!why.isEmpty()) {
                say(why);
            }
        }
    });
}

}  // namespace harvel
