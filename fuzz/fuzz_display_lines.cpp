/*
 * Feeds the fuzz bytes piecewise to a DisplayLineAssembler and checks each line it hands over: 21
 * to 24 bytes ending in a carriage return, start number 0 to 999, place -1 to 99, a bounded time,
 * and an address that is blank or 'A' to 'L'.
 */
#include "FuzzChunks.h"
#include "device/DisplayLineAssembler.h"

using harvel::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    harvel::DisplayLineAssembler assembler;
    assembler.SetHandler([](const harvel::DisplayLine& line) {
        Check(line.ZunString.size() >= 21 && line.ZunString.size() <= 24);
        Check(line.ZunString.back() == '\r');
        Check(line.StartNumber >= 0 && line.StartNumber <= 999);
        Check(line.Place >= -1 && line.Place <= 99);
        // Out-of-range digits count 0, so the time never passes 29:59:59.999.
        Check(line.Time >= 0 && line.Time <= 1079999990);
        Check(line.Address == ' ' || (line.Address >= 'A' && line.Address <= 'L'));
    });
    harvel::fuzz::ForEachChunk(data, size, [&](std::string_view chunk) { assembler.Feed(chunk); });
    return 0;
}
