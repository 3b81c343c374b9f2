/*
 * Converts text to and from single protocol lines by escaping backslash, CR and LF in its UTF-8
 * bytes, and builds the bridge socket's path.
 */
#include "platform/BridgeText.h"

#include "tools/PrivateFolder.h"

namespace harvel {

QByteArray EscapeBridgeText(const QString& text) {
    QByteArray out;
    for (const char ch : text.toUtf8()) {
        if (ch == '\\')
            out += "\\\\";
        else if (ch == '\r')
            out += "\\r";
        else if (ch == '\n')
            out += "\\n";
        else
            out += ch;
    }
    return out;
}

QString UnescapeBridgeText(const QByteArray& bytes) {
    QByteArray out;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // A backslash followed by anything other than r or n yields that character, so a doubled
        // backslash gives one. A lone backslash at the very end is kept as it is.
        if (bytes[i] == '\\' && i + 1 < bytes.size()) {
            const char next = bytes[++i];
            out += next == 'r' ? '\r' : next == 'n' ? '\n' : next;
        } else {
            out += bytes[i];
        }
    }
    return QString::fromUtf8(out);
}

QString BridgeSocketPath() {
    const QString folder = PrivateRuntimeFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/harvel-vora-usb");
}

}  // namespace harvel
