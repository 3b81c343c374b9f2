// The settings file over any bytes: what is kept of it is written back and reads again as
// it was, and a file that parses whole gives the same values either way.
#include <QByteArray>
#include <QStringList>

#include "FuzzChunks.h"
#include "settings/RegistryText.h"

using harvel::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QStringList damaged;
    const harvel::RegistryValues kept = harvel::ParseRegistryTextKeepingGoodLines(bytes, damaged);
    const auto again = harvel::ParseRegistryText(harvel::FormatRegistryText(kept));
    Check(again.has_value() && *again == kept);
    if (const auto whole = harvel::ParseRegistryText(bytes)) {
        Check(damaged.isEmpty() && *whole == kept);
    }
    return 0;
}
