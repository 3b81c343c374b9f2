/*
 * Moves the table's stored setup between the settings store and a TableState: a column and a
 * corresponding time for each channel, and a window for each corresponding time. The last times
 * and row counters are never stored; reading only resets them.
 */
#include "race/TableSettings.h"

#include "settings/RegTools.h"
#include "settings/SettingsValues.h"

namespace harvel {

void ReadTableSetup(TRegTools& store, TableState& table) {
    // Counters go back first, so a freshly read setup always starts at row 1 with no last times.
    table.ResetCounters();
    for (int n = 0; n < kChannels; ++n) {
        // Values are taken as stored and not range-checked here; a bad column or corresponding
        // time is caught only later by EffectiveColumn and EffectiveCorrespondingTime.
        table.ChannelColumn[static_cast<std::size_t>(n)] = Read(store, settings::ChannelColumn(n));
    }
    for (int n = 0; n < kChannels; ++n) {
        table.ChannelCorrespondingTime[static_cast<std::size_t>(n)] =
            Read(store, settings::ChannelCorrespondingTime(n));
    }
    for (int k = 0; k < kCorrespondingTimes; ++k) {
        table.CorrespondingTimeWindow[static_cast<std::size_t>(k)] =
            Read(store, settings::CorrespondingTimeWindow(k));
    }
}

void WriteTableSetup(TRegTools& store, const TableState& table) {
    for (int n = 0; n < kChannels; ++n) {
        Write(store, settings::ChannelColumn(n), table.ChannelColumn[static_cast<std::size_t>(n)]);
    }
    for (int n = 0; n < kChannels; ++n) {
        Write(store, settings::ChannelCorrespondingTime(n),
              table.ChannelCorrespondingTime[static_cast<std::size_t>(n)]);
    }
    for (int k = 0; k < kCorrespondingTimes; ++k) {
        Write(store, settings::CorrespondingTimeWindow(k),
              table.CorrespondingTimeWindow[static_cast<std::size_t>(k)]);
    }
}

}  // namespace harvel
