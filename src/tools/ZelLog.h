#pragma once

#include <QString>
#include <chrono>
#include <cstdio>
#include <functional>

#include "tools/Separators.h"

namespace harvel {

// The debug log: one line per event, each starting with the time of day and a TAB.
// Opens itself at the first line; a failed open is retried at every later line.
// Every line is handed to the operating system as it is written, so a crash keeps it.
class ZelLog {
public:
    static constexpr long kSizeLimit = 5000000;
    // The first line of every run and the last line of one that closed; a run without
    // its closing line ended by a crash (the journal's scan relies on both).
    static constexpr const char* kRunStart = "Logfile opend:";
    static constexpr const char* kRunEnd = "Logfile closed";

    ZelLog();
    ~ZelLog();
    ZelLog(const ZelLog&) = delete;
    ZelLog& operator=(const ZelLog&) = delete;

    // Closes the current file (with its closing line) and opens `path`; "" only closes.
    bool Open(const QString& path);
    // Writes one line; returns `text` unchanged.
    const QString& WriteLine(const QString& text);
    // The same for an 8-bit text, written as its bytes.
    const char* WriteLine(const char* text);

    // While held (counted), lines gather in the process and go to the system together at
    // the last release: one write for all the lines of one reading of the device.
    void Hold();
    void Release();

    // Lines reach the disk itself (fdatasync) at most once a second while they come; this
    // forces what is still pending (a timer calls it once a second).
    void Sync();

    [[nodiscard]] const QString& FileName() const { return m_fileName; }
    [[nodiscard]] bool IsOpen() const { return m_file != nullptr; }
    // Why the last open failed ("" after a good one).
    [[nodiscard]] const QString& OpenError() const { return m_openError; }

    // Where the log goes when none was opened: "DebugFile", the program file's name
    // without an ".exe", ".log", in $TMPDIR when it is set, else in a folder of this
    // user's own ($XDG_RUNTIME_DIR, else ~/.cache/harvel).
    [[nodiscard]] static QString DefaultPath();

    // Replaces the system description of the third opening line (tests inject failures).
    void SetSystemDescription(std::function<QString()> describe) {
        m_describe = std::move(describe);
    }

private:
    void WriteBytes(const char* bytes, std::size_t length);
    void WriteRaw(const char* bytes, std::size_t length);
    // The lines written so far to the system, and to the disk when a second has passed.
    void HandOver();
    [[nodiscard]] std::FILE* OpenOwnFile(const QString& path);

    QString m_fileName;
    QString m_openError;
    std::FILE* m_file = nullptr;
    bool m_timeStamps = true;
    bool m_unsynced = false;
    int m_held = 0;
    std::chrono::steady_clock::time_point m_lastSync{};
    Separators m_separators;  // read once per open: the locale lookup costs more than a line
    std::function<QString()> m_describe;
};

}  // namespace harvel
