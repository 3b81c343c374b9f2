#pragma once

#include <QString>
#include <string>

#include "device/Impulse.h"
#include "race/JournalLines.h"

namespace harvel::test {

// An impulse whose device line names its start number and channel.
inline Impulse DeviceImpulse(int number, int channel = 1, int time = 360000000) {
    return Impulse{' ',     number,
                   channel, ' ',
                   time,    " " + std::to_string(number) + "  " + std::to_string(channel) + "\r"};
}

// A save of the first `impulses` into `file`, with a table state off the defaults.
inline TableCheckpoint SavedCheckpoint(long long impulses, const QString& file) {
    TableCheckpoint checkpoint;
    checkpoint.kind = TableCheckpoint::Kind::Saved;
    checkpoint.impulses = impulses;
    checkpoint.fromFile = true;
    checkpoint.file = file;
    checkpoint.state.DayTimeRow = 17;
    checkpoint.state.LastDetectionRow = 40;
    checkpoint.state.CorrespondingTimeLast[3] = 360001234;
    checkpoint.state.ChannelColumn[9] = 26;
    return checkpoint;
}

}  // namespace harvel::test
