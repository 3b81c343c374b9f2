#include "share/ShareDatabase.h"

#include <libpq-fe.h>

#include <QRegularExpression>
#include <QTimeZone>
#include <memory>
#include <string>

namespace harvel {
namespace {

// The statements of docs/harvel.sql, built into the program.
const char* const kSchemaSql =
#include "share/HarvelSchemaSql.inc"
    ;

struct ResultFree {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

constexpr int kColumns = 10;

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
    static const QRegularExpression written(QStringLiteral(R"(password\s*=\s*'?([^\s']+))"));
    for (auto match = written.globalMatch(connection); match.hasNext();) {
        secrets << match.next().captured(1);
    }
    for (const QString& secret : secrets) {
        text.replace(secret, QStringLiteral("***"));
    }
    return text;
}

}  // namespace

const char* ShareSchemaSql() {
    return kSchemaSql;
}

ShareDatabase::ShareDatabase() = default;

ShareDatabase::~ShareDatabase() {
    Disconnect();
}

QString ShareDatabase::Connect(const QString& connection) {
    Disconnect();
    const QByteArray given = connection.toUtf8();
    // Ours first: what the connection string says wins over them.
    const char* const keywords[] = {"connect_timeout", "application_name", "dbname",
                                    "client_encoding", nullptr};
    const char* const values[] = {"10", "harvel", given.constData(), "UTF8", nullptr};
    m_conn = PQconnectdbParams(keywords, values, 1);
    if (m_conn == nullptr) {
        return QStringLiteral("out of memory");
    }
    if (PQstatus(m_conn) != CONNECTION_OK) {
        const QString why = WithoutPassword(LastError(), connection);
        Disconnect();
        return why.isEmpty() ? QStringLiteral("the connection failed") : why;
    }
    return {};
}

bool ShareDatabase::Connected() const {
    return m_conn != nullptr && PQstatus(m_conn) == CONNECTION_OK;
}

void ShareDatabase::Disconnect() {
    if (m_conn != nullptr) {
        PQfinish(m_conn);
        m_conn = nullptr;
    }
}

QString ShareDatabase::LastError() const {
    return m_conn != nullptr ? QString::fromUtf8(PQerrorMessage(m_conn)).trimmed()
                             : QStringLiteral("not connected");
}

QString ShareDatabase::ServerVersion() {
    if (!Connected()) {
        return {};
    }
    const Result result(PQexec(m_conn, "SELECT version()"));
    return PQresultStatus(result.get()) == PGRES_TUPLES_OK && PQntuples(result.get()) == 1
               ? QString::fromUtf8(PQgetvalue(result.get(), 0, 0))
               : QString();
}

QString ShareDatabase::EnsureSchema() {
    if (!Connected()) {
        return LastError();
    }
    auto complete = [this](QString* why) {
        const Result result(PQexec(m_conn,
                                   "SELECT to_regclass('harvel.impulses') IS NOT NULL AND "
                                   "to_regclass('harvel.stations') IS NOT NULL AND "
                                   "to_regclass('harvel.times') IS NOT NULL"));
        if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
            *why = LastError();
            return false;
        }
        return qstrcmp(PQgetvalue(result.get(), 0, 0), "t") == 0;
    };
    QString why;
    if (complete(&why)) {
        return {};
    }
    if (!why.isEmpty()) {
        return why;
    }
    // One implicit transaction: the schema is made whole or not at all.
    const Result made(PQexec(m_conn, kSchemaSql));
    if (PQresultStatus(made.get()) == PGRES_COMMAND_OK) {
        return {};
    }
    why = LastError();
    // Another station may have made it at the same moment.
    QString again;
    return complete(&again) ? QString() : why;
}

long long ShareDatabase::Send(const std::vector<SharedImpulse>& batch, QString* error) {
    auto fail = [error](const QString& why) {
        if (error != nullptr) {
            *error = why;
        }
        return -1LL;
    };
    if (batch.empty()) {
        return 0;
    }
    if (batch.size() > kMostRows) {
        return fail(QStringLiteral("more than %1 impulses in one batch").arg(kMostRows));
    }
    if (!Connected()) {
        return fail(LastError());
    }
    std::string sql =
        "INSERT INTO harvel.impulses (station, run, seq, received_at, info, number, channel, "
        "mode, device_time, line) VALUES ";
    // The texts stay alive until the statement has been sent.
    std::vector<QByteArray> texts;
    texts.reserve(batch.size() * kColumns);
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    values.reserve(batch.size() * kColumns);
    const char* const casts[kColumns] = {"",          "",          "::bigint",   "::timestamptz",
                                         "",          "::integer", "::smallint", "",
                                         "::integer", "::bytea"};
    for (std::size_t row = 0; row < batch.size(); ++row) {
        const SharedImpulse& impulse = batch[row];
        const std::size_t first = row * kColumns + 1;
        sql += row == 0 ? "(" : ",(";
        for (int col = 0; col < kColumns; ++col) {
            sql += (col == 0 ? "$" : ",$") + std::to_string(first + static_cast<std::size_t>(col)) +
                   casts[col];
        }
        sql += ")";
        const QByteArray rowTexts[kColumns] = {
            impulse.station.toUtf8(),
            impulse.run.toUtf8(),
            QByteArray::number(impulse.seq),
            impulse.receivedAt.toTimeZone(QTimeZone::utc())
                .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))
                .toUtf8(),
            impulse.info.toUtf8(),
            QByteArray::number(impulse.number),
            QByteArray::number(impulse.channel),
            impulse.mode.toUtf8(),
            QByteArray::number(impulse.deviceTime),
            impulse.line,
        };
        for (int col = 0; col < kColumns; ++col) {
            texts.push_back(rowTexts[col]);
            values.push_back(texts.back().constData());
            lengths.push_back(static_cast<int>(texts.back().size()));
            formats.push_back(col == kColumns - 1 ? 1 : 0);  // the line as bytes, the rest text
        }
    }
    sql += " ON CONFLICT (station, run, seq) DO NOTHING";
    const Result result(PQexecParams(m_conn, sql.c_str(), static_cast<int>(values.size()),
                                     nullptr, values.data(), lengths.data(), formats.data(), 0));
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
        return fail(LastError());
    }
    return QByteArray(PQcmdTuples(result.get())).toLongLong();
}

QString ShareDatabase::NoteStation(const QString& station, const QString& link,
                                   qint64 impulses) {
    if (!Connected()) {
        return LastError();
    }
    const QByteArray texts[] = {station.toUtf8(), link.toUtf8(), QByteArray::number(impulses)};
    const char* const values[] = {texts[0].constData(), texts[1].constData(),
                                  texts[2].constData()};
    const Result result(PQexecParams(
        m_conn,
        "INSERT INTO harvel.stations (station, last_seen, link, impulses) "
        "VALUES ($1, now(), $2, $3::bigint) ON CONFLICT (station) DO UPDATE SET "
        "last_seen = excluded.last_seen, link = excluded.link, impulses = excluded.impulses",
        3, nullptr, values, nullptr, nullptr, 0));
    return PQresultStatus(result.get()) == PGRES_COMMAND_OK ? QString() : LastError();
}

}  // namespace harvel
