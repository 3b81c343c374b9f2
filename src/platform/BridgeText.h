#pragma once

#include <QByteArray>
#include <QString>

namespace harvel {

// Escapes for one line of the USB bridge protocol: backslash, CR and LF as \\, \r, \n.
[[nodiscard]] QByteArray EscapeBridgeText(const QString& text);
[[nodiscard]] QString UnescapeBridgeText(const QByteArray& bytes);

// Where the program and the driver meet: "harvel-vora-usb" in the user's private runtime
// folder ($XDG_RUNTIME_DIR, else a 0700 folder of ours in the temporary folder); "" when
// no such folder can be trusted.
[[nodiscard]] QString BridgeSocketPath();

}  // namespace harvel
