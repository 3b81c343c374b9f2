#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <optional>
#include <vector>

#include "share/ServerClock.h"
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
    qint64 rows = 0;      // its impulses in the database, as its row keeps count
    // Its newest impulse in the database (invalid receivedAt: none yet).
    QDateTime lastReceivedAt;
    int lastNumber = 0;
    int lastChannel = 0;
    int lastDeviceTime = 0;
    double secondsSinceSeen = 0;  // by the server's clock
    // Since its newest impulse came, by the server's clock (the station's computer's
    // offset taken off when known).
    double secondsSinceNewest = 0;
    // Its device's and its computer's clocks minus the server's, and how exactly they are
    // known, in milliseconds (none: not measured yet, or a schema without them).
    std::optional<int> deviceOffsetMs;
    std::optional<int> computerOffsetMs;
    std::optional<int> offsetErrorMs;
    // Installations (computers) that spoke under this name in the last ten minutes.
    int installations = 1;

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
    // How long a server may take to answer a statement. The session asks the server to
    // give up a little sooner (statement_timeout), so a statement waiting on a lock ends
    // there even when the cancel cannot reach it.
    static constexpr std::chrono::milliseconds kAnswerTime{5000};
    static constexpr std::chrono::milliseconds kServerGivesUp{4500};
    // What a station may call itself: PostgreSQL's identifiers are as long, and a name
    // goes into every row's index entry.
    static constexpr int kMostNameLength = 63;

    // An impulse the database holds otherwise under the same identity.
    struct Clash {
        QString run;
        qint64 seq = 0;
        friend bool operator==(const Clash&, const Clash&) = default;
    };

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
    // After a call that failed: the server refused it and the connection stays usable
    // (read-only, no right, a full disk, its own timeout); false when the link failed.
    [[nodiscard]] bool Refused() const { return m_refused; }
    // Refused because this session is read-only (a standby, or the office's setting): a
    // new session may find the primary, or the setting lifted.
    [[nodiscard]] bool RefusedAsReadOnly() const { return m_refused && m_state == "25006"; }
    // The server as it names itself ("PostgreSQL 15.18 …"); "" when not connected.
    [[nodiscard]] QString ServerVersion();

    // The schema a station needs to send, made when a part of it is missing and this
    // role may create in the database; "" or why not. The view for results software is
    // not needed.
    QString EnsureSchema();
    // The race's id in this database ("" and `error` when it cannot be read).
    QString RaceId(QString* error = nullptr);

    // Up to kMostRows impulses in one statement; each identity is kept once, so a resend
    // is harmless. An identity the database holds with other content is a clash: the
    // impulse goes to harvel.clashes and into `clashes`. The rows the server added, or -1
    // and `error`.
    long long Send(const std::vector<SharedImpulse>& batch, QString* error = nullptr,
                   std::vector<Clash>* clashes = nullptr);

    // The station's row: seen now, its link and how many impulses it has, claimed for this
    // role, with its clocks against the server's when given (and the schema has them);
    // and this installation's row. `others`: how many other installations spoke under
    // the same name in the last ten minutes. "" or why not.
    QString NoteStation(const QString& station, const QString& installation, const QString& link,
                        qint64 impulses, int* others = nullptr,
                        const StationClocks* clocks = nullptr);
    // This schema keeps the stations' clocks and counts (an earlier one does not, until
    // the office runs harvel.sql): known after EnsureSchema or Stations.
    [[nodiscard]] bool HasClockColumns() const { return m_clockColumns; }

    // One reading of the server's clock, with this computer's just before and after.
    bool ReadServerClock(ClockSample& sample, QString* error);

    // How many of each range's impulses the database holds for `station` (one index range
    // each); false and `error` when it cannot say.
    bool Holds(const QString& station, const std::vector<SeqRange>& ranges,
               std::vector<qint64>& counts, QString* error);
    // The pieces of `range` the database holds, in order (islands of consecutive numbers).
    bool Present(const QString& station, const SeqRange& range, std::vector<SeqRange>& present,
                 QString* error);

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
    // A statement past its deadline: the server is asked to cancel it, apart, and the
    // connection closed, so no session stays waiting there.
    void CancelAndFail();

    // Whether this connection's schema has the clock columns (read once per connection).
    QString CheckClockColumns();

    pg_conn* m_conn = nullptr;
    bool m_clockColumns = false;
    bool m_clockColumnsKnown = false;
    int m_wakeFd = -1;
    QString m_failure;  // why the connection was given up (a timeout, a stop)
    bool m_refused = false;
    QByteArray m_state;  // the SQLSTATE of the last refusal
};

// "" when `connection` may be stored and used, else why not (not readable by libpq, or
// it holds a password, which belongs in ~/.pgpass or the service file).
[[nodiscard]] QString ConnectionProblem(const QString& connection);

// The statements that make the schema (docs/harvel.sql).
[[nodiscard]] const char* ShareSchemaSql();

}  // namespace harvel
