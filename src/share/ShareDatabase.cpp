/*
 * Speaks to a PostgreSQL server through libpq for the share sender. It connects without blocking,
 * runs each statement under its own deadline, and turns the answers into station rows, counts,
 * clashes and clock samples. Every statement goes through Run, which records the failure text, the
 * SQLSTATE and whether the server refused (m_refused). A connection left in doubt is dropped
 * through Fail, so the next caller must Connect again. WaitForSocket also watches m_wakeFd when
 * one is set, so a wake ends any wait. CheckClockColumns caches whether harvel.stations has the
 * newer columns until Disconnect, and NoteStation and Stations pick their statements by it.
 */
#include "share/ShareDatabase.h"

#include <libpq-fe.h>

#include <poll.h>

#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace harvel {
namespace {

// The statements of docs/harvel.sql, built into the program.
const char* const kSchemaSql =
#include "share/HarvelSchemaSql.inc"
    ;

// Lets a unique_ptr hold a PGresult, so every early return clears it.
struct ResultFree {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// One per parameter of Send's statement, station through line.
constexpr int kColumns = 10;

// A text as an element of an array literal ("{...}").
void AppendArrayText(std::string& out, const QByteArray& utf8) {
    // Each element is double-quoted and only quote and backslash are escaped, so commas, braces
    // and spaces inside the text stay part of it: ab"c is written as "ab\"c".
    out += '"';
    for (const char ch : utf8) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
        }
        out += ch;
    }
    out += '"';
}

void AppendNumber(std::string& out, long long value) {
    // Twenty-four characters hold any long long in decimal with its sign, which needs at most 20.
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// A password the connection string names never shows in a text we pass on (libpq quotes
// pieces of a string it cannot read).
QString WithoutPassword(QString text, const QString& connection) {
    QStringList secrets;
    char* error = nullptr;
    if (PQconninfoOption* options = PQconninfoParse(connection.toUtf8().constData(), &error)) {
        for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
            if (qstrcmp(option->keyword, "password") == 0 && option->val != nullptr &&
                option->val[0] != '\0') {
                secrets << QString::fromUtf8(option->val);
            }
        }
        PQconninfoFree(options);
    }
    PQfreemem(error);
    // Also finds a password written as password=... even when the string cannot be parsed as a
    // whole, so a parse error that quotes it is still masked.
    static const QRegularExpression written(QStringLiteral(R"(password\s*=\s*'?([^\s']+))"));
    for (auto match = written.globalMatch(connection); match.hasNext();) {
        secrets << match.next().captured(1);
    }
    for (const QString& secret : secrets) {
        // Every occurrence of every password found is replaced.
        text.replace(secret, QStringLiteral("***"));
    }
    return text;
}

}  // namespace

const char* ShareSchemaSql() {
    return kSchemaSql;
}

// Empty when the string parses and names no password. A parse failure comes back with any password
// masked. A password set in the string yields advice to move it to the password file.
QString ConnectionProblem(const QString& connection) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connection.toUtf8().constData(), &error);
    if (options == nullptr) {
        QString why = error != nullptr ? QString::fromUtf8(error).trimmed()
                                       : QStringLiteral("the connection string cannot be read");
        PQfreemem(error);
        return WithoutPassword(why, connection);
    }
    bool password = false;
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        password = password || (qstrcmp(option->keyword, "password") == 0 &&
                                option->val != nullptr && option->val[0] != '\0');
    }
    PQconninfoFree(options);
    return password ? QStringLiteral(
                          "the connection string holds a password: put it in "
                          "~/.pgpass (or the file PGPASSFILE names) instead")
                    : QString();
}

ShareDatabase::ShareDatabase() = default;

// Closes any connection still open.
ShareDatabase::~ShareDatabase() {
    Disconnect();
}

// Waits until the socket can be written or read, or until the deadline. A wake wins over a ready
// socket reported by the same poll, and EINTR polls again with the time that is left.
ShareDatabase::Ready ShareDatabase::WaitForSocket(bool write,
                                                  std::chrono::steady_clock::time_point deadline) {
    const int socket = PQsocket(m_conn);
    if (socket < 0) {
        return Ready::Failed;
    }
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Checked before polling so that poll never gets a negative timeout, which would wait
        // without end.
        if (left.count() <= 0) {
            return Ready::TimedOut;
        }
        pollfd fds[2] = {{socket, static_cast<short>(write ? POLLOUT : POLLIN), 0},
                         {m_wakeFd, POLLIN, 0}};
        // With no wake descriptor only the socket's entry is polled.
        const int got = ::poll(fds, m_wakeFd >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return Ready::Failed;
        }
        if (m_wakeFd >= 0 && (fds[1].revents & POLLIN) != 0) {
            return Ready::Woken;
        }
        // A result of zero means poll timed out; the next turn finds no time left and returns
        // TimedOut.
        if (got > 0) {
            return Ready::Yes;
        }
    }
}

namespace {

// The connect deadline as the connection says it (its string, a service file or
// PGCONNECT_TIMEOUT): connect_timeout seconds for each host, at least 2 as libpq has it;
// else `standard` for each host. libpq leaves a connection started without waiting to its
// caller's clock.
std::chrono::milliseconds ConnectDeadline(PGconn* conn, std::chrono::milliseconds standard) {
    std::chrono::milliseconds each = standard;
    long long hosts = 1;
    PQconninfoOption* options = PQconninfo(conn);
    for (const PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr;
         ++option) {
        const std::string_view value = option->val != nullptr ? option->val : "";
        // A value that is not a whole positive number is ignored, and `standard` stays.
        if (std::string_view(option->keyword) == "connect_timeout" && !value.empty()) {
            int seconds = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), seconds);
            if (error == std::errc() && end == value.data() + value.size() && seconds > 0) {
                each = std::chrono::seconds(std::max(seconds, 2));
            }
        } else if ((std::string_view(option->keyword) == "host" ||
                    std::string_view(option->keyword) == "hostaddr") &&
                   !value.empty()) {
            // Hosts are counted by the commas of the list, and the longer of the host and hostaddr
            // lists wins.
            hosts = std::max<long long>(hosts, 1 + std::count(value.begin(), value.end(), ','));
        }
    }
    PQconninfoFree(options);
    // Capped at 16 hosts. Example: connect_timeout=1 and host=a,b,c give max(1, 2) = 2 s for each
    // of three hosts, 6 s in all.
    return each * std::min<long long>(hosts, 16);
}

}  // namespace

// Returns an empty text on success, else the reason. Any earlier connection is closed first.
QString ShareDatabase::Connect(const QString& connection) {
    Disconnect();
    m_failure.clear();
    const QByteArray given = connection.toUtf8();
    // Ours first: what the connection string says wins over them.
    const char* const keywords[] = {"application_name", "dbname", "client_encoding", nullptr};
    // Given as dbname with expand_dbname set (the 1 below), so a full connection string is parsed
    // here as well as a plain database name.
    const char* const values[] = {"harvel", given.constData(), "UTF8", nullptr};
    // Started without waiting, so that a server that never answers is given up at our
    // deadline and a stop ends the wait at once.
    m_conn = PQconnectStartParams(keywords, values, 1);
    // Null only when libpq could not allocate; other failures show as CONNECTION_BAD.
    if (m_conn == nullptr) {
        return QStringLiteral("out of memory");
    }
    const std::chrono::milliseconds wait = ConnectDeadline(m_conn, kConnectTime);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Starts as WRITING because libpq's asynchronous connect begins by waiting for the socket to
    // be writable before the first PQconnectPoll.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (PQstatus(m_conn) != CONNECTION_BAD && state != PGRES_POLLING_OK &&
           state != PGRES_POLLING_FAILED) {
        // The direction of each wait follows what the last PQconnectPoll asked for.
        const Ready ready = WaitForSocket(state == PGRES_POLLING_WRITING, deadline);
        if (ready == Ready::TimedOut || ready == Ready::Woken) {
            Disconnect();
            return ready == Ready::Woken ? QStringLiteral("stopped")
                                         : QStringLiteral("the server did not answer within %1 s")
                                               .arg(wait.count() / 1000);
        }
        state = PQconnectPoll(m_conn);
    }
    // Covers both a poll that failed and a status that went bad before any poll.
    if (PQstatus(m_conn) != CONNECTION_OK) {
        const QString why = WithoutPassword(LastError(), connection);
        Disconnect();
        return why.isEmpty() ? QStringLiteral("the connection failed") : why;
    }
    // Run's flush and input loops rely on non-blocking mode, so a full send buffer returns control
    // here instead of stalling the thread.
    PQsetnonblocking(m_conn, 1);
    // The schema's notices ("already exists, skipping") are no news to anybody.
    PQsetNoticeProcessor(
        m_conn, [](void*, const char*) {}, nullptr);
    // A statement the server holds (a lock) ends there before our deadline, unless the
    // office set a shorter one of its own.
    const QByteArray limit = QByteArray::number(static_cast<long long>(kServerGivesUp.count()));
    const char* const timeout[] = {limit.constData()};
    // Changes the timeout only when the server's is unlimited ('0'). The false argument makes it
    // last for the session, not just this transaction.
    Run("SELECT set_config('statement_timeout', $1, false) "
        "WHERE current_setting('statement_timeout') = '0'",
        1, timeout, nullptr, nullptr);
    // A refusal of this statement is ignored: Connect fails only when the connection was lost.
    if (!Connected()) {
        return LastError();
    }
    return {};
}

bool ShareDatabase::Connected() const {
    return m_conn != nullptr && PQstatus(m_conn) == CONNECTION_OK;
}

void ShareDatabase::Disconnect() {
    // Forgets the column check, so a new connection, maybe to another database, asks again.
    m_clockColumnsKnown = false;
    if (m_conn != nullptr) {
        PQfinish(m_conn);
        m_conn = nullptr;
    }
}

void ShareDatabase::Fail() {
    // A connection in an unknown state is not used again: the next call connects anew.
    m_refused = false;
    Disconnect();
}

void ShareDatabase::CancelAndFail() {
    // PQcancel connects and waits by itself: on a thread of its own, never this one (a
    // link that swallows packets would hold it for minutes), and only a few at a time.
    static std::atomic<int> cancelling{0};
    // With four cancels already in flight the statement is not cancelled, only dropped.
    if (m_conn != nullptr && cancelling.load() < 4) {
        if (PGcancel* cancel = PQgetCancel(m_conn)) {
            ++cancelling;
            // PQgetCancel's object holds what the cancel needs by itself, so the thread can use it
            // after Fail below has closed the connection.
            std::thread([cancel] {
                // The cancel's error text is not read.
                char why[256];
                PQcancel(cancel, why, sizeof why);
                PQfreeCancel(cancel);
                --cancelling;
            }).detach();
        }
    }
    Fail();
}

// A failure Run recorded itself (a timeout, a stop) wins over libpq's message, which may be empty
// after Fail.
QString ShareDatabase::LastError() const {
    if (!m_failure.isEmpty()) {
        return m_failure;
    }
    return m_conn != nullptr ? QString::fromUtf8(PQerrorMessage(m_conn)).trimmed()
                             : QStringLiteral("not connected");
}

// Sends sql and reads every result before returning, so the connection is idle afterwards.
// Parameters go as text; a negative count sends a plain query that may hold several statements. An
// empty text means success, and with keep, *keep then holds the last result for the caller to
// free. A statement the server rejects keeps the connection, sets m_refused and fills m_state with
// its SQLSTATE. A broken link or a timeout drops the connection.
QString ShareDatabase::Run(const char* sql, int count, const char* const* values,
                           const int* lengths, const int* formats, pg_result** keep) {
    // Reset first, so no caller reads a refusal left by an earlier statement.
    m_refused = false;
    m_state.clear();
    if (!Connected()) {
        return LastError();
    }
    m_failure.clear();
    const int sent =
        count < 0 ? PQsendQuery(m_conn, sql)
                  : PQsendQueryParams(m_conn, sql, count, nullptr, values, lengths, formats, 0);
    if (sent == 0) {
        const QString why = LastError();
        Fail();
        return why;
    }
    // One deadline covers both sending and waiting for the answer.
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
    auto giveUp = [this](Ready ready) {
        m_failure = ready == Ready::Woken
                        ? QStringLiteral("stopped")
                        : (ready == Ready::TimedOut
                               ? QStringLiteral("the server did not answer within %1 s")
                                     .arg(kAnswerTime.count() / 1000)
                               : QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
        const QString why = m_failure;
        // Only a timeout asks the server to cancel, since the statement may still run there. A
        // wake or a socket error just drops the link.
        if (ready == Ready::TimedOut) {
            CancelAndFail();
        } else {
            Fail();
        }
        return why;
    };
    // PQflush returns 1 while data is still queued. Each writable wait also reads input, so the
    // server's replies never block our sending.
    for (int flushed = PQflush(m_conn); flushed != 0; flushed = PQflush(m_conn)) {
        if (flushed < 0) {
            return giveUp(Ready::Failed);
        }
        const Ready ready = WaitForSocket(true, deadline);
        if (ready != Ready::Yes) {
            return giveUp(ready);
        }
        PQconsumeInput(m_conn);
    }
    QString failure;
    for (;;) {
        // Results are drained until PQgetResult gives null. libpq needs this before the next
        // query, and a text of several statements yields one result for each.
        while (PQisBusy(m_conn) != 0) {
            const Ready ready = WaitForSocket(false, deadline);
            if (ready != Ready::Yes) {
                return giveUp(ready);
            }
            if (PQconsumeInput(m_conn) == 0) {
                return giveUp(Ready::Failed);
            }
        }
        PGresult* result = PQgetResult(m_conn);
        if (result == nullptr) {
            break;
        }
        const ExecStatusType status = PQresultStatus(result);
        // Only the first error is kept; later results are still read so that the connection ends
        // idle.
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && failure.isEmpty()) {
            m_state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
            failure = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
            if (failure.isEmpty()) {
                failure = QString::fromUtf8(PQresStatus(status));
            }
        }
        // *keep is cleared before it is replaced, so it must start null or hold a result that may
        // be freed.
        if (keep != nullptr && failure.isEmpty()) {
            PQclear(*keep);
            *keep = result;
        } else {
            PQclear(result);
        }
    }
    // A link that broke while answering is dropped even when a server error came first, and that
    // error is returned in preference.
    if (PQstatus(m_conn) != CONNECTION_OK) {
        const QString why = failure.isEmpty() ? LastError() : failure;
        Fail();
        return why;
    }
    // A failure on a live connection is the server's answer, a refusal, not a lost link.
    m_refused = !failure.isEmpty();
    return failure;
}

// Empty on any failure.
QString ShareDatabase::ServerVersion() {
    PGresult* raw = nullptr;
    const QString why = Run("SELECT version()", 0, nullptr, nullptr, nullptr, &raw);
    const Result result(raw);
    return why.isEmpty() && result && PQntuples(result.get()) == 1
               ? QString::fromUtf8(PQgetvalue(result.get(), 0, 0))
               : QString();
}

// Makes sure the tables sending needs exist, creating or upgrading them from the built-in script
// when this role may; an empty text means ready. The column check is run again on each path that
// ends without a failure.
QString ShareDatabase::EnsureSchema() {
    // What sending needs: the tables and the columns this version writes; and whether
    // this role may make what is missing (the database's CREATE, or the schema its own).
    PGresult* raw = nullptr;
    QString why =
        Run("SELECT to_regclass('harvel.impulses') IS NOT NULL AND "
            "to_regclass('harvel.clashes') IS NOT NULL AND "
            "to_regclass('harvel.installations') IS NOT NULL AND "
            "to_regclass('harvel.race') IS NOT NULL AND "
            "EXISTS (SELECT FROM pg_attribute WHERE attrelid = to_regclass('harvel.stations') "
            "AND attname = 'installation' AND NOT attisdropped), "
            "has_database_privilege(current_database(), 'CREATE') OR EXISTS (SELECT FROM "
            "pg_namespace WHERE nspname = 'harvel' AND pg_has_role(nspowner, 'USAGE')), "
            "EXISTS (SELECT FROM pg_class WHERE oid = to_regclass('harvel.stations') AND "
            "pg_has_role(relowner, 'USAGE'))",
            0, nullptr, nullptr, nullptr, &raw);
    Result result(raw);
    if (!why.isEmpty() || !result || PQntuples(result.get()) != 1) {
        return why.isEmpty() ? QStringLiteral("no answer") : why;
    }
    // Booleans come back as the text "t" or "f". The three columns are: the schema is complete,
    // this role may create, this role is a member of the owner of harvel.stations.
    const bool complete = qstrcmp(PQgetvalue(result.get(), 0, 0), "t") == 0;
    const bool mayMake = qstrcmp(PQgetvalue(result.get(), 0, 1), "t") == 0;
    const bool owns = qstrcmp(PQgetvalue(result.get(), 0, 2), "t") == 0;
    result.reset();
    if (complete) {
        // An earlier version's schema sends as ever; the clocks and counts come when the
        // office runs harvel.sql, or at once when this role owns the schema.
        if (why = CheckClockColumns(); !why.isEmpty() || m_clockColumns || !owns) {
            return why;
        }
        // Reached only when the newer columns are missing and this role owns the table. A refusal
        // of the upgrade is not returned, only a lost connection, because the old schema still
        // sends.
        const QString upgrade = Run(kSchemaSql, -1, nullptr, nullptr, nullptr);
        if (!Connected()) {
            return upgrade;
        }
        // Forces a fresh look, so the upgrade's new columns are seen.
        m_clockColumnsKnown = false;
        return CheckClockColumns();
    }
    if (!mayMake) {
        // Set by hand although no statement failed, so this reads as the server's refusal and the
        // connection stays.
        m_refused = true;
        return QStringLiteral(
            "the shared race's schema is missing or from an earlier version, and this role "
            "may not make it: the race office runs harvel.sql in this database");
    }
    // One implicit transaction: the schema is made whole or not at all.
    why = Run(kSchemaSql, -1, nullptr, nullptr, nullptr);
    if (why.isEmpty() || !Connected()) {
        m_clockColumnsKnown = false;
        return why.isEmpty() ? CheckClockColumns() : why;
    }
    // Another station may have made it at the same moment.
    const bool refused = m_refused;
    raw = nullptr;
    const QString again =
        Run("SELECT to_regclass('harvel.clashes') IS NOT NULL AND "
            "to_regclass('harvel.installations') IS NOT NULL",
            0, nullptr, nullptr, nullptr, &raw);
    result.reset(raw);
    // If the tables exist after all, the failed script counts as success; otherwise the script's
    // own failure and refusal are restored.
    if (again.isEmpty() && result && qstrcmp(PQgetvalue(result.get(), 0, 0), "t") == 0) {
        m_clockColumnsKnown = false;
        return CheckClockColumns();
    }
    m_refused = refused;
    return why;
}

// Reads the id of the first row harvel.race returns. It returns empty, with *error set when given,
// if the table has no row or the query fails.
QString ShareDatabase::RaceId(QString* error) {
    PGresult* raw = nullptr;
    const QString why =
        Run("SELECT id::text FROM harvel.race LIMIT 1", 0, nullptr, nullptr, nullptr, &raw);
    const Result result(raw);
    if (!why.isEmpty() || !result || PQntuples(result.get()) != 1) {
        if (error != nullptr) {
            *error = why.isEmpty() ? QStringLiteral("the race has no id") : why;
        }
        return {};
    }
    return QString::fromUtf8(PQgetvalue(result.get(), 0, 0));
}

// Sends up to kMostRows impulses in one statement and returns how many were new to
// harvel.impulses, or -1 with *error. An identity already stored with the same content adds
// nothing and is not reported. One stored with other content is copied to harvel.clashes and
// appended to *clashes as run and seq.
long long ShareDatabase::Send(const std::vector<SharedImpulse>& batch, QString* error,
                              std::vector<Clash>* clashes) {
    auto fail = [error](const QString& why) {
        if (error != nullptr) {
            *error = why;
        }
        return -1LL;
    };
    // An empty batch sends nothing and counts as zero added.
    if (batch.empty()) {
        return 0;
    }
    if (batch.size() > kMostRows) {
        return fail(QStringLiteral("more than %1 impulses in one batch").arg(kMostRows));
    }
    if (!Connected()) {
        return fail(LastError());
    }
    // Ten arrays, one a column, for the whole batch: a row costs a few characters
    // appended, not ten parameters of its own.
    // An identity the database held before this statement with other content is a
    // clash: that impulse goes to harvel.clashes, and its identity comes back. (The
    // statement's parts see the table as it was before it.)
    static const char* const kSql =
        "WITH u AS (SELECT s, r, q, to_timestamp(t / 1000.0) AS t, i, n, c, m, d, "
        "decode(l, 'hex') AS l "
        "FROM unnest($1::text[], $2::text[], $3::bigint[], $4::bigint[], $5::text[], "
        "$6::integer[], $7::smallint[], $8::text[], $9::integer[], $10::text[]) "
        "AS u(s, r, q, t, i, n, c, m, d, l)), "
        "added AS (INSERT INTO harvel.impulses (station, run, seq, received_at, info, number, "
        "channel, mode, device_time, line) SELECT * FROM u "
        "ON CONFLICT (station, run, seq) DO NOTHING RETURNING 1), "
        "differ AS (SELECT u.* FROM u JOIN harvel.impulses h "
        "ON h.station = u.s AND h.run = u.r AND h.seq = u.q "
        "WHERE (h.received_at, h.info, h.number, h.channel, h.mode, h.device_time, h.line) "
        "IS DISTINCT FROM (u.t, u.i, u.n, u.c, u.m, u.d, u.l)), "
        "kept AS (INSERT INTO harvel.clashes (station, run, seq, received_at, info, number, "
        "channel, mode, device_time, line) SELECT * FROM differ "
        "ON CONFLICT (station, run, seq) DO NOTHING RETURNING 1) "
        "SELECT NULL, (SELECT count(*) FROM added) "
        "UNION ALL SELECT r, q FROM differ";
    std::string arrays[kColumns];
    for (std::string& array : arrays) {
        array.reserve(batch.size() * 16);
        array += '{';
    }
    // The line column takes two hex digits a byte, so it gets more room.
    arrays[kColumns - 1].reserve(batch.size() * 64);
    const auto text = AppendArrayText;
    const auto number = AppendNumber;
    QString lastStation;
    QString lastRun;
    QByteArray stationText;
    QByteArray runText;
    static const char kHex[] = "0123456789abcdef";
    for (std::size_t row = 0; row < batch.size(); ++row) {
        const SharedImpulse& impulse = batch[row];
        if (row > 0) {
            for (std::string& array : arrays) {
                array += ',';
            }
        }
        // Station and run mostly repeat along a batch, so their UTF-8 is made only when they
        // change.
        if (row == 0 || impulse.station != lastStation) {
            lastStation = impulse.station;
            stationText = impulse.station.toUtf8();
        }
        if (row == 0 || impulse.run != lastRun) {
            lastRun = impulse.run;
            runText = impulse.run.toUtf8();
        }
        text(arrays[0], stationText);
        text(arrays[1], runText);
        number(arrays[2], impulse.seq);
        // Milliseconds since the epoch; the statement divides by 1000 for to_timestamp.
        number(arrays[3], impulse.receivedAt.toMSecsSinceEpoch());
        text(arrays[4], impulse.info.toUtf8());
        number(arrays[5], impulse.number);
        number(arrays[6], impulse.channel);
        text(arrays[7], impulse.mode.toUtf8());
        number(arrays[8], impulse.deviceTime);
        std::string& line = arrays[9];
        line += '"';
        // The line's bytes go as hex, which decode(l, 'hex') turns back into bytes, so any byte
        // passes through the text array: a byte 0x1F is written 1f.
        for (const char ch : impulse.line) {
            const auto byte = static_cast<unsigned char>(ch);
            line += kHex[byte >> 4];
            line += kHex[byte & 15];
        }
        line += '"';
    }
    const char* values[kColumns];
    for (int col = 0; col < kColumns; ++col) {
        // The pointers are taken only after the last append, so no later growth moves the buffers.
        arrays[col] += '}';
        values[col] = arrays[col].c_str();
    }
    PGresult* raw = nullptr;
    const QString why = Run(kSql, kColumns, values, nullptr, nullptr, &raw);
    const Result result(raw);
    // The statement always returns the count row, so an answer with no row is a failure.
    if (!why.isEmpty() || !result || PQntuples(result.get()) < 1) {
        return fail(why.isEmpty() ? QStringLiteral("no answer") : why);
    }
    long long added = 0;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        const QByteArray second = PQgetvalue(result.get(), row, 1);
        // The count row is the one whose first column is null; every other row is one clash, run
        // and seq.
        if (PQgetisnull(result.get(), row, 0) != 0) {
            added = second.toLongLong();
        } else if (clashes != nullptr) {
            clashes->push_back(
                {QString::fromUtf8(PQgetvalue(result.get(), row, 0)), second.toLongLong()});
        }
    }
    return added;
}

// Upserts this station's row, with the clock offsets when the schema has those columns, and then
// this installation's row. It sets *others to how many other installations of the station were
// seen in the last ten minutes.
QString ShareDatabase::NoteStation(const QString& station, const QString& installation,
                                   const QString& link, qint64 impulses, int* others,
                                   const StationClocks* clocks) {
    auto number = [](const std::optional<int>& value) {
        return value ? QByteArray::number(*value) : QByteArray();
    };
    const StationClocks none;
    const StationClocks& given = clocks != nullptr ? *clocks : none;
    const QByteArray texts[] = {station.toUtf8(),
                                link.toUtf8(),
                                QByteArray::number(impulses),
                                installation.toUtf8(),
                                number(given.deviceMinusServerMs),
                                number(given.computerMinusServerMs),
                                number(given.errorMs)};
    // A missing offset goes as a null pointer, which libpq sends as SQL NULL.
    const char* const values[] = {texts[0].constData(),
                                  texts[1].constData(),
                                  texts[2].constData(),
                                  texts[3].constData(),
                                  given.deviceMinusServerMs ? texts[4].constData() : nullptr,
                                  given.computerMinusServerMs ? texts[5].constData() : nullptr,
                                  given.errorMs ? texts[6].constData() : nullptr};
    // Decides between the two statements below; a failure here returns before anything is written.
    if (QString why = CheckClockColumns(); !why.isEmpty()) {
        return why;
    }
    // The name is claimed for this role; one another role holds is refused by the server.
    QString why =
        m_clockColumns
            ? Run("INSERT INTO harvel.stations (station, last_seen, link, impulses, role, "
                  "installation, device_offset_ms, computer_offset_ms, offset_error_ms) "
                  "VALUES ($1, now(), $2, $3::bigint, current_user, $4, $5::integer, "
                  "$6::integer, $7::integer) "
                  "ON CONFLICT (station) DO UPDATE SET last_seen = excluded.last_seen, "
                  "link = excluded.link, impulses = excluded.impulses, role = excluded.role, "
                  "installation = excluded.installation, "
                  "device_offset_ms = excluded.device_offset_ms, "
                  "computer_offset_ms = excluded.computer_offset_ms, "
                  "offset_error_ms = excluded.offset_error_ms",
                  7, values, nullptr, nullptr)
            : Run("INSERT INTO harvel.stations (station, last_seen, link, impulses, role, "
                  "installation) VALUES ($1, now(), $2, $3::bigint, current_user, $4) "
                  "ON CONFLICT (station) DO UPDATE SET last_seen = excluded.last_seen, "
                  "link = excluded.link, impulses = excluded.impulses, role = excluded.role, "
                  "installation = excluded.installation",
                  4, values, nullptr, nullptr);
    if (!why.isEmpty()) {
        // Only a server refusal naming row-level security is reworded; any other error is returned
        // as it came.
        if (m_refused && why.contains(QStringLiteral("row-level security"))) {
            why = QStringLiteral(
                      "the station name \"%1\" belongs to another role in this database (the "
                      "race office can give it to this one)")
                      .arg(station);
        }
        return why;
    }
    // In the order of the statement below: station, installation, impulses.
    const char* const mine[] = {texts[0].constData(), texts[3].constData(), texts[2].constData()};
    PGresult* raw = nullptr;
    // The <> $2 condition keeps this installation out of the count of others.
    why =
        Run("INSERT INTO harvel.installations (station, installation, last_seen, impulses) "
            "VALUES ($1, $2, now(), $3::bigint) ON CONFLICT (station, installation) DO UPDATE "
            "SET last_seen = excluded.last_seen, impulses = excluded.impulses "
            "RETURNING (SELECT count(*) FROM harvel.installations o WHERE o.station = $1 AND "
            "o.installation <> $2 AND o.last_seen > now() - interval '10 minutes')",
            3, mine, nullptr, nullptr, &raw);
    const Result result(raw);
    // *others stays untouched when the statement fails or gives no row.
    if (why.isEmpty() && others != nullptr && result && PQntuples(result.get()) == 1) {
        *others = QByteArray(PQgetvalue(result.get(), 0, 0)).toInt();
    }
    return why;
}

// Counts, for each range, how many seqs of its run the database holds for the station, in the
// order the ranges were given. The primary key makes each count at most to - from + 1, so range
// 1..100 answered with 97 lacks three. An empty list returns true with no counts.
bool ShareDatabase::Holds(const QString& station, const std::vector<SeqRange>& ranges,
                          std::vector<qint64>& counts, QString* error) {
    counts.clear();
    if (ranges.empty()) {
        return true;
    }
    std::string runs = "{";
    std::string froms = "{";
    std::string tos = "{";
    for (const SeqRange& range : ranges) {
        // Once the opening brace is followed by an element, the size exceeds one, so commas go
        // only between elements.
        if (runs.size() > 1) {
            runs += ',';
            froms += ',';
            tos += ',';
        }
        AppendArrayText(runs, range.run.toUtf8());
        AppendNumber(froms, range.from);
        AppendNumber(tos, range.to);
    }
    runs += '}';
    froms += '}';
    tos += '}';
    const QByteArray name = station.toUtf8();
    const char* const values[] = {name.constData(), runs.c_str(), froms.c_str(), tos.c_str()};
    PGresult* raw = nullptr;
    // A count over each range of the primary key's index: the server reads the range's
    // index entries, nothing per impulse that we send.
    const QString why =
        Run("SELECT (SELECT count(*) FROM harvel.impulses i WHERE i.station = $1 AND i.run = k.r "
            "AND i.seq BETWEEN k.a AND k.b) FROM unnest($2::text[], $3::bigint[], $4::bigint[]) "
            "WITH ORDINALITY AS k(r, a, b, o) ORDER BY k.o",
            4, values, nullptr, nullptr, &raw);
    const Result result(raw);
    // Any row count other than the number of ranges is a failure.
    if (!why.isEmpty() || !result || PQntuples(result.get()) != static_cast<int>(ranges.size())) {
        *error = why.isEmpty() ? QStringLiteral("no answer") : why;
        return false;
    }
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        counts.push_back(QByteArray(PQgetvalue(result.get(), row, 0)).toLongLong());
    }
    return true;
}

// Lists the stretches of consecutive seqs held for the station within range, in ascending order.
// seq - row_number() stays the same along a stretch: seqs 3, 4, 5, 9, 10 give 2, 2, 2, 5, 5, so
// the answer is 3..5 and 9..10. Nothing held gives an empty list and true.
bool ShareDatabase::Present(const QString& station, const SeqRange& range,
                            std::vector<SeqRange>& present, QString* error) {
    present.clear();
    const QByteArray texts[] = {station.toUtf8(), range.run.toUtf8(),
                                QByteArray::number(range.from), QByteArray::number(range.to)};
    const char* const values[] = {texts[0].constData(), texts[1].constData(), texts[2].constData(),
                                  texts[3].constData()};
    PGresult* raw = nullptr;
    const QString why =
        Run("SELECT min(seq), max(seq) FROM (SELECT seq, seq - row_number() OVER (ORDER BY seq) "
            "AS g FROM harvel.impulses WHERE station = $1 AND run = $2 AND seq BETWEEN $3::bigint "
            "AND $4::bigint) x GROUP BY g ORDER BY 1",
            4, values, nullptr, nullptr, &raw);
    const Result result(raw);
    if (!why.isEmpty() || !result) {
        *error = why.isEmpty() ? QStringLiteral("no answer") : why;
        return false;
    }
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        present.push_back({range.run, QByteArray(PQgetvalue(result.get(), row, 0)).toLongLong(),
                           QByteArray(PQgetvalue(result.get(), row, 1)).toLongLong()});
    }
    return true;
}

// Fills rows with one entry per station in name order, with its newest impulse when it has one; an
// empty text means success.
QString ShareDatabase::Stations(std::vector<StationRow>& rows) {
    rows.clear();
    PGresult* raw = nullptr;
    // The newest impulse of each station by the primary key's order (its latest run's
    // highest number): an index lookup per station, not a scan of the race.
    if (QString why = CheckClockColumns(); !why.isEmpty()) {
        return why;
    }
    // Each row keeps its own count; an earlier schema has none to show (nor clocks).
    const QByteArray kept = m_clockColumns
                                ? QByteArrayLiteral(
                                      "s.stored, s.device_offset_ms, s.computer_offset_ms, "
                                      "s.offset_error_ms, ")
                                : QByteArrayLiteral("NULL, NULL, NULL, NULL, ");
    // Columns by position: 0 station, 1 link, 2 last seen, 3 impulses, 4 to 7 stored count and
    // clocks, 8 to 11 newest impulse, 12 seconds since seen, 13 installations, 14 seconds since
    // the newest impulse.
    const QByteArray sql =
        "SELECT s.station, s.link, "
        "to_char(s.last_seen AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
        "s.impulses, " +
        kept +
        "to_char(i.received_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
        "i.number, i.channel, i.device_time, "
        "extract(epoch FROM now() - s.last_seen), "
        "(SELECT greatest(count(*), 1) FROM harvel.installations n WHERE n.station = "
        "s.station AND n.last_seen > now() - interval '10 minutes'), "
        "extract(epoch FROM now() - i.received_at) "
        "FROM harvel.stations s LEFT JOIN LATERAL (SELECT received_at, number, channel, "
        "device_time FROM harvel.impulses x WHERE x.station = s.station "
        "ORDER BY x.station DESC, x.run DESC, x.seq DESC LIMIT 1) i ON true "
        "ORDER BY s.station";
    const QString why = Run(sql.constData(), 0, nullptr, nullptr, nullptr, &raw);
    const Result result(raw);
    if (!why.isEmpty() || !result) {
        return why.isEmpty() ? QStringLiteral("no answer") : why;
    }
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        auto text = [&](int col) { return QString::fromUtf8(PQgetvalue(result.get(), row, col)); };
        StationRow station;
        station.station = text(0);
        station.link = text(1);
        // Times come as ISO text in UTC with milliseconds, which Qt::ISODateWithMs parses back.
        station.lastSeen = QDateTime::fromString(text(2), Qt::ISODateWithMs);
        auto optional = [&](int col) {
            return PQgetisnull(result.get(), row, col) != 0 ? std::optional<int>()
                                                            : std::optional<int>(text(col).toInt());
        };
        station.impulses = text(3).toLongLong();
        // Null in an earlier schema; libpq gives an empty text for null, which reads as 0.
        station.rows = text(4).toLongLong();
        station.deviceOffsetMs = optional(5);
        station.computerOffsetMs = optional(6);
        station.offsetErrorMs = optional(7);
        // Column 8 is null when the station has no impulse, and the newest fields keep their
        // defaults then. Example: 12.5 s by the server's clock and an offset of +300 ms give 12.8
        // s since the newest.
        if (PQgetisnull(result.get(), row, 8) == 0) {
            station.lastReceivedAt = QDateTime::fromString(text(8), Qt::ISODateWithMs);
            station.lastNumber = text(9).toInt();
            station.lastChannel = text(10).toInt();
            station.lastDeviceTime = text(11).toInt();
            // Stamped by the station's computer: its offset from the server comes off.
            station.secondsSinceNewest =
                text(14).toDouble() + station.computerOffsetMs.value_or(0) / 1000.0;
        }
        station.secondsSinceSeen = text(12).toDouble();
        // greatest(..., 1) gives at least 1, even when no installation row is recent.
        station.installations = text(13).toInt();
        rows.push_back(std::move(station));
    }
    return {};
}

// Sets m_clockColumns to whether all four newer columns exist, caching the answer until
// Disconnect. A failure leaves it unknown, so the next call asks again.
QString ShareDatabase::CheckClockColumns() {
    if (m_clockColumnsKnown) {
        return {};
    }
    PGresult* raw = nullptr;
    const QString why = Run(
        "SELECT count(*) = 4 FROM pg_attribute WHERE attrelid = to_regclass('harvel.stations') "
        "AND attname IN ('device_offset_ms', 'computer_offset_ms', 'offset_error_ms', 'stored') "
        "AND NOT attisdropped",
        0, nullptr, nullptr, nullptr, &raw);
    const Result result(raw);
    if (!why.isEmpty() || !result || PQntuples(result.get()) != 1) {
        return why.isEmpty() ? QStringLiteral("no answer") : why;
    }
    m_clockColumns = qstrcmp(PQgetvalue(result.get(), 0, 0), "t") == 0;
    m_clockColumnsKnown = true;
    return {};
}

// Fills sample with this computer's clock just before sending and just after the answer, and the
// server's clock read during the statement. Run's own work falls inside the round trip and widens
// it.
bool ShareDatabase::ReadServerClock(ClockSample& sample, QString* error) {
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    using std::chrono::system_clock;
    auto now = [] {
        // system_clock, not steady_clock, since it is set against the server's epoch time.
        return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    };
    PGresult* raw = nullptr;
    sample.sentUs = now();
    // clock_timestamp(): the moment it is read, not the statement's start.
    const QString why = Run("SELECT (extract(epoch FROM clock_timestamp()) * 1000000)::bigint", 0,
                            nullptr, nullptr, nullptr, &raw);
    sample.answeredUs = now();
    const Result result(raw);
    if (!why.isEmpty() || !result || PQntuples(result.get()) != 1) {
        *error = why.isEmpty() ? QStringLiteral("no answer") : why;
        return false;
    }
    sample.serverUs = QByteArray(PQgetvalue(result.get(), 0, 0)).toLongLong();
    return true;
}

// Subscribes this connection to the harvel channel, whose notifications WaitForNotice takes.
QString ShareDatabase::Listen() {
    return Run("LISTEN harvel", 0, nullptr, nullptr, nullptr);
}

// True when at least one notification arrived, and all that are queued are consumed. On timeout it
// returns false and leaves *error alone. On a wake or a broken link it returns false, sets *error
// and drops the connection.
bool ShareDatabase::WaitForNotice(std::chrono::milliseconds time, QString* error) {
    if (!Connected()) {
        *error = LastError();
        return false;
    }
    auto take = [this] {
        bool any = false;
        while (PGnotify* notice = PQnotifies(m_conn)) {
            any = true;
            PQfreemem(notice);
        }
        return any;
    };
    // Notifications read during an earlier Run are already queued, so they are taken before any
    // wait.
    if (take()) {
        return true;
    }
    const Ready ready = WaitForSocket(false, std::chrono::steady_clock::now() + time);
    if (ready == Ready::TimedOut) {
        return false;
    }
    if (ready != Ready::Yes || PQconsumeInput(m_conn) == 0) {
        *error = ready == Ready::Woken ? QStringLiteral("stopped") : LastError();
        Fail();
        return false;
    }
    // Readable input need not be a notification, so this can still be false.
    return take();
}

}  // namespace harvel
