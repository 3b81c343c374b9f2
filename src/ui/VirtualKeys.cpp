/*
 * Translates a Qt key code into the platform virtual-key number that the shortcut handler
 * compares. Letters and digits share their codes in both schemes, F1 to F24 count up from VK_F1,
 * and a switch covers modifiers, editing keys and navigation keys; any other key gives 0.
 */
#include "ui/VirtualKeys.h"

#include <Qt>

namespace harvel {

int VirtualKeyOf(int qtKey) {
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)) {
        return qtKey;  // the same codes
    }
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) {
        // F-keys run consecutively in both schemes: Key_F5 lies four past Key_F1, giving VK_F1 + 4
        // = 116.
        return VK_F1 + (qtKey - Qt::Key_F1);
    }
    switch (qtKey) {
        case Qt::Key_Shift:
            return VK_SHIFT;
        case Qt::Key_Control:
            return VK_CONTROL;
        case Qt::Key_Alt:
        // AltGr maps to the same code as Alt, so a handler cannot tell them apart.
        case Qt::Key_AltGr:
            return VK_MENU;
        case Qt::Key_Insert:
            return VK_INSERT;
        case Qt::Key_Delete:
            return VK_DELETE;
        case Qt::Key_Backspace:
            return 8;
        case Qt::Key_Tab:
            return 9;
        case Qt::Key_Return:
        // Both Enter keys give the same code.
        case Qt::Key_Enter:
            return 13;
        case Qt::Key_Escape:
            return 27;
        case Qt::Key_Space:
            return 32;
        case Qt::Key_PageUp:
            return 33;
        case Qt::Key_PageDown:
            return 34;
        case Qt::Key_End:
            return 35;
        case Qt::Key_Home:
            return 36;
        case Qt::Key_Left:
            return 37;
        case Qt::Key_Up:
            return 38;
        case Qt::Key_Right:
            return 39;
        case Qt::Key_Down:
            return 40;
        default:
            return 0;
    }
}

}  // namespace harvel
