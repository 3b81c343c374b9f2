/*
 * Keeps one process-wide message table. It is built from the forty built-in English texts on first
 * use and replaced whole by SetCurrentMessageTexts. CurrentMessageTexts hands out a reference to
 * it, so holders of that reference see later replacements.
 */
#include "translation/MessageTexts.h"

namespace harvel {

MessageTable DefaultMessageTexts() {
    static const char* const kDefaults[40] = {
        "Error Opening Vora USB Port",
        "Vora on USB",
        "Could not create Vora object. Be sure that OCX is properly installed",
        "USB Port open error",
        "Vora on Com",
        "Could not open serial port",
        "Port open error",
        "DayTime",
        "LastDetection",
        "Could not open Excel File!",
        "Data changed. Save?",
        "Save Data?",
        "Really close Application?",
        "Close Application?",
        "Clear Data? Sure?",
        "Clear Data?",
        "Surprise removal of Vora!",
        "Vora USB removed",
        "Message from Vora USB",
        " Time:",
        "Error",
        "Could not load Language File",
        "Error Loading Language File",
        "Wrong Language File, not completely loaded",
        "Vora USB",
        "Could not find serial port",
        "Please Restart Program to load Language File",
        "Restart Program",
        "Could not load Language File",
        "Error Loading Language File",
        "Cell not empty. Overwrite Data?",
        "Overwrite cell?",
        "Could not save data file!",
        "File save error",
        "Info",
        "Number",
        "Channel",
        "Type",
        "Time",
        "Wrong Time Format:",
    };
    MessageTable texts;
    // The table has kMessageCount (50) slots, and only the first 40 get a built-in text. Positions
    // 40 to 49, such as msg::DriverVersionLabel, stay empty.
    for (int i = 0; i < 40; ++i) {
        texts[static_cast<std::size_t>(i)] = QString::fromLatin1(kDefaults[i]);
    }
    return texts;
}

namespace {

MessageTable& Current() {
    // This function-local static is built on the first call of either function below, and the
    // language makes that first build thread-safe.
    static MessageTable texts = DefaultMessageTexts();
    return texts;
}

}  // namespace

void SetCurrentMessageTexts(const MessageTable& texts) {
    Current() = texts;
}

const MessageTable& CurrentMessageTexts() {
    return Current();
}

}  // namespace harvel
