#pragma once

#include <QString>
#include <vector>

#include "share/SharedImpulse.h"

struct pg_conn;

namespace harvel {

// One connection to the shared race's PostgreSQL database, through libpq. Every call
// waits for the server: it belongs on a thread of its own, never the window's. The
// connection follows libpq's conventions (a connection string, "service=NAME", the PG*
// variables, ~/.pgpass); no password passes through this class's texts.
class ShareDatabase {
public:
    // Rows in one round trip (ten parameters a row, under the protocol's 65535).
    static constexpr std::size_t kMostRows = 1000;

    ShareDatabase();
    ~ShareDatabase();
    ShareDatabase(const ShareDatabase&) = delete;
    ShareDatabase& operator=(const ShareDatabase&) = delete;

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

private:
    QString LastError() const;

    pg_conn* m_conn = nullptr;
};

// The statements that make the schema (docs/harvel.sql).
[[nodiscard]] const char* ShareSchemaSql();

}  // namespace harvel
