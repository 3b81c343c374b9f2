#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace harvel {

struct Impulse;

// One impulse as the shared race keeps it. Its identity is the station, the run and its
// number in the run: it keeps them for good, so a resend never makes a second row.
struct SharedImpulse {
    QString station;
    QString run;
    qint64 seq = 0;
    QDateTime receivedAt;
    QString info;
    int number = 0;
    int channel = 0;
    QString mode;
    int deviceTime = 0;  // the device's time of day, ten-thousandths of a second
    QByteArray line;     // the device's line as it came

    friend bool operator==(const SharedImpulse&, const SharedImpulse&) = default;
};

// A piece of one of the station's runs: its impulses numbered `from` to `to`.
struct SeqRange {
    QString run;
    qint64 from = 0;
    qint64 to = 0;
    [[nodiscard]] qint64 Size() const { return to - from + 1; }
    friend bool operator==(const SeqRange&, const SeqRange&) = default;
};

[[nodiscard]] SharedImpulse MakeSharedImpulse(const QString& station, const QString& run,
                                              qint64 seq, const QDateTime& receivedAt,
                                              const Impulse& impulse);

}  // namespace harvel
