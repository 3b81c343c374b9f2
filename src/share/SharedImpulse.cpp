/*
 * Builds the shared race's record of one device impulse. The identity fields (station, run, seq
 * and arrival time) go in as given. The device's fields are copied from the Impulse, with its
 * one-byte info and mode characters turned into strings.
 */
#include "share/SharedImpulse.h"

#include <string_view>

#include "device/Impulse.h"
#include "tools/Ansi.h"

namespace harvel {

SharedImpulse MakeSharedImpulse(const QString& station, const QString& run, qint64 seq,
                                const QDateTime& receivedAt, const Impulse& impulse) {
    SharedImpulse shared;
    shared.station = station;
    shared.run = run;
    shared.seq = seq;
    shared.receivedAt = receivedAt;
    // The device's 8-bit characters, as the table shows them.
    shared.info = FromAnsi(std::string_view(&impulse.Info, 1));
    shared.number = impulse.StartNumber;
    shared.channel = impulse.Channel;
    shared.mode = FromAnsi(std::string_view(&impulse.Mode, 1));
    shared.deviceTime = impulse.Time;
    // The raw line is copied byte for byte, with no decoding.
    shared.line = QByteArray::fromStdString(impulse.VoraString);
    return shared;
}

}  // namespace harvel
