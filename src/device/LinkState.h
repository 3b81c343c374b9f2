#pragma once

#include <QString>

namespace harvel {

// The interface in use, as the program stores it: 0 the USB link, n > 0 the serial port
// COMn, below 0 none.
constexpr int kUsbInterface = 0;
constexpr int kNoInterface = -1;

// What a window shows of the link.
struct LinkState {
    enum class Kind { None, SerialOpen, SerialLost, UsbOpen };
    Kind kind = Kind::None;
    int port = 0;               // the COM number of a serial link
    QString usbApi, usbDriver;  // the USB driver's versions
};

// The link at a glance: impulses in the last minute, open and quiet, lost and being
// reconnected, or no link open.
enum class LinkMark { Receiving, Quiet, Lost, NotOpen };
constexpr int kReceivingSeconds = 60;

// How opening the USB link ended.
enum class UsbOpen { Opened, NoControl, NoDevice, Failed };

}  // namespace harvel
