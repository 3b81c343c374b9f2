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

[[nodiscard]] SharedImpulse MakeSharedImpulse(const QString& station, const QString& run,
                                              qint64 seq, const QDateTime& receivedAt,
                                              const Impulse& impulse);

}  // namespace harvel
