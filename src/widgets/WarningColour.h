#pragma once

#include <QColor>
#include <QString>

namespace harvel {

// The one red in which the program's panels and labels warn.
inline QColor WarningColour() {
    return {0xa0, 0x00, 0x00};
}

// For a label that warns all its life; a panel whose warning comes and goes draws the
// colour itself (a style sheet set again is parsed and polished again).
inline QString WarningStyleSheet() {
    return QStringLiteral("color: %1").arg(WarningColour().name());
}

}  // namespace harvel
