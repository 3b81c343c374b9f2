#pragma once

#include <QByteArray>
#include <QString>

namespace harvel {

// Escapes for one line of the USB bridge protocol: backslash, CR and LF as \\, \r, \n.
[[nodiscard]] QByteArray EscapeBridgeText(const QString& text);
[[nodiscard]] QString UnescapeBridgeText(const QByteArray& bytes);

}  // namespace harvel
