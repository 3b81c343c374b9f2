#pragma once

#include <QString>
#include <array>

namespace harvel {

constexpr int kMessageCount = 50;

// Positions in the message table (a language file replaces the texts by position).
namespace msg {
enum : int {
    UsbOpenError = 0,           // "Error Opening Vora USB Port"
    VoraOnUsb = 1,              // "Vora on USB"
    NoUsbControl = 2,           // "Could not create Vora object. ..."
    UsbPortOpenError = 3,       // "USB Port open error"
    VoraOnCom = 4,              // "Vora on Com"
    SerialOpenFailed = 5,       // "Could not open serial port"
    PortOpenError = 6,          // "Port open error"
    PairingSheetName = 7,       // "DayTime"
    LogSheetName = 8,           // "LastDetection"
    OpenFailed = 9,             // "Could not open Excel File!"
    SaveQuestion = 10,          // "Data changed. Save?"
    SaveQuestionCaption = 11,   // "Save Data?"
    CloseQuestion = 12,         // "Really close Application?"
    CloseQuestionCaption = 13,  // "Close Application?"
    ClearQuestion = 14,         // "Clear Data? Sure?"
    ClearQuestionCaption = 15,  // "Clear Data?"
    UsbSurpriseRemoval = 16,    // "Surprise removal of Vora!"
    UsbRemoved = 17,            // "Vora USB removed"
    UsbMessageCaption = 18,     // "Message from Vora USB"
    TimeLabel = 19,             // " Time:"
    Error = 20,                 // "Error"
    LanguageNotLoaded = 21,     // "Could not load Language File"
    LanguageLoadError = 22,     // "Error Loading Language File"
    LanguageIncomplete = 23,    // "Wrong Language File, not completely loaded"
    VoraUsbEntry = 24,          // "Vora USB"
    SerialPortNotFound = 25,    // "Could not find serial port"
    RestartForLanguage = 26,    // "Please Restart Program to load Language File"
    RestartCaption = 27,        // "Restart Program"
    LanguageNotLoaded2 = 28,    // "Could not load Language File"
    LanguageLoadError2 = 29,    // "Error Loading Language File"
    CellNotEmpty = 30,          // "Cell not empty. Overwrite Data?"
    OverwriteCaption = 31,      // "Overwrite cell?"
    SaveFailed = 32,            // "Could not save data file!"
    SaveFailedCaption = 33,     // "File save error"
    InfoHeading = 34,           // "Info"
    NumberHeading = 35,         // "Number"
    ChannelHeading = 36,        // "Channel"
    TypeHeading = 37,           // "Type"
    TimeHeading = 38,           // "Time"
    WrongTimeFormat = 39,       // "Wrong Time Format:"
    DriverVersionLabel = 40,    // empty: " Driver Version:"
};
}  // namespace msg
using MessageTable = std::array<QString, kMessageCount>;

// The main window's user-visible texts in their design language; a language file
// replaces them by position.
[[nodiscard]] MessageTable DefaultMessageTexts();
// The table in the language chosen: the design texts until the main window's language
// file gives its own.
void SetCurrentMessageTexts(const MessageTable& texts);
[[nodiscard]] const MessageTable& CurrentMessageTexts();

}  // namespace harvel
