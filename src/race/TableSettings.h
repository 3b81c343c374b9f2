#pragma once

#include "race/TableState.h"

namespace harvel {

class TRegTools;

// The table's setup as stored: channel columns, corresponding times and their windows.
// Reading starts the row counters afresh.
void ReadTableSetup(TRegTools& store, TableState& table);
void WriteTableSetup(TRegTools& store, const TableState& table);

}  // namespace harvel
