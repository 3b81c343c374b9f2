#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <vector>

#include "share/SharedImpulse.h"

struct pg_conn;
struct pg_result;

namespace harvel {

// One station's row as the database has it, with its newest impulse.
struct StationRow {
    QString station;
    QString link;
    QDateTime lastSeen;
    qint64 impulses = 0;  // as the station said (received in its run)
    qint64 rows = 0;      // its impulses in the database
    // Its newest impulse in the database (invalid receivedAt: none yet).
    QDateTime lastReceivedAt;
    int lastNumber = 0;
    int lastChannel = 0;
    int lastDeviceTime = 0;
    double secondsSinceSeen = 0;  // by the server's clock

    friend bool operator==(const StationRow&, const StationRow&) = default;
};

// One connection to the shared race's PostgreSQL database, through libpq. Every call
// waits for the server, but never longer than its deadline, and returns at once when the
// wake descriptor becomes readable (a sender that stops): it belongs on a thread of its
// own, never the window's. The connection follows libpq's conventions (a connection
// string, "service=NAME", the PG* variables, ~/.pgpass); no password passes through
// this class's texts.
class ShareDatabase {
public:
    // Rows in one round trip (ten parameters a row, under the protocol's 65535).
    static constexpr std::size_t kMostRows = 1000;
    // How long a server may take to let us in, for each host the connection names, unless
    // its connect_timeout says otherwise: TLS and SCRAM take about seven round trips, so a
    // link of 500 ms each way needs about 7 s (psql measured 7.1 s); twice that leaves room.
    static constexpr std::chrono::milliseconds kConnectTime{15000};
    // How long a server may take to answer a statement.
    static constexpr std::chrono::milliseconds kAnswerTime{5000};

    ShareDatabase();
    ~ShareDatabase();
    ShareDatabase(const ShareDatabase&) = delete;
    ShareDatabase& operator=(const ShareDatabase&) = delete;

    // A descriptor that, once readable, ends every wait (-1: none).
    void SetWakeDescriptor(int fd) { m_wakeFd = fd; }

    // "" when connected, else what libpq or the server said.
    QString Connect(const QString& connection);
    [[nodiscard]] bool Connected() const;
    void Disconnect();
    // The server as it names itself ("PostgreSQL 15.18 …"); "" when not connected.
    [[nodiscard]] QString ServerVersion();

    // The schema, made when a part of it is missing (a role without the right to create
    // it uses one an administrator made); "" or why not.
    QString EnsureSchema();

    // Up to kMostRows impulses in one statement; each identity is kept once, so a resend
    // is harmless. The rows the server added, or -1 and `error`.
    long long Send(const std::vector<SharedImpulse>& batch, QString* error = nullptr);

    // The station's row: seen now, its link and how many impulses it has; "" or why not.
    QString NoteStation(const QString& station, const QString& link, qint64 impulses);

    // The stations list: every station's row with its newest impulse; "" or why not.
    QString Stations(std::vector<StationRow>& rows);
    // LISTEN for the schema's notices (new impulses, a station that speaks); "" or why.
    QString Listen();
    // Waits up to `time` for a notice: true when one (or more) came; false when none came,
    // and `error` says why when the connection failed.
    bool WaitForNotice(std::chrono::milliseconds time, QString* error);

private:
    [[nodiscard]] QString LastError() const;
    // Sends one statement and waits for all its results; the first failure's text, or "".
    QString Run(const char* sql, int count, const char* const* values, const int* lengths,
                const int* formats, pg_result** keep = nullptr);
    enum class Ready { Yes, TimedOut, Woken, Failed };
    Ready WaitForSocket(bool write, std::chrono::steady_clock::time_point deadline);
    void Fail();

    pg_conn* m_conn = nullptr;
    int m_wakeFd = -1;
    QString m_failure;  // why the connection was given up (a timeout, a stop)
};

// "" when `connection` may be stored and used, else why not (not readable by libpq, or
// it holds a password, which belongs in ~/.pgpass or the service file).
[[nodiscard]] QString ConnectionProblem(const QString& connection);

// The statements that make the schema (docs/harvel.sql).
[[nodiscard]] const char* ShareSchemaSql();

}  // namespace harvel
