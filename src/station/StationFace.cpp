// What a window asks of the station and the commands it gives: values and calls passed
// on to the race, its file, its recovery and the links, so that no window knows them.
#include <QDateTime>

#include "device/DeviceMonitor.h"
#include "links/LinkSupervisor.h"
#include "links/SerialLink.h"
#include "links/SerialReconnect.h"
#include "race/RaceRecovery.h"
#include "race/RaceTable.h"
#include "race/TableFile.h"
#include "station/Station.h"
#include "tools/ZelLog.h"
#include "workbook/Workbook.h"

namespace harvel {

// Each window call goes through to one of four members: the race table, the table file, the
// recovery, or the link supervisor. None of these pointers is checked for null, so all of them
// must exist before a window calls in. Only the USB control is checked, and a missing one reads as
// "". ReadApart and Open also write to the debug log. RecoveryOffered and Mark reshape what they
// get before returning it.
Workbook& Station::Book() {
    return m_race->Book();
}
const TableState& Station::Table() const {
    return m_race->Table();
}
void Station::SetChannelTimes(const std::array<int, kChannels>& correspondingTime,
                              const std::array<int, kCorrespondingTimes>& window) {
    // Only the table's two arrays change here. Unlike SetChannelColumns, no headings are
    // rewritten.
    m_race->Table().ChannelCorrespondingTime = correspondingTime;
    m_race->Table().CorrespondingTimeWindow = window;
}
void Station::SetChannelColumns(const std::array<int, kChannels>& columns) {
    m_race->Table().ChannelColumn = columns;
    // The headings are written after the columns are set, so they name the new columns.
    m_race->WriteColumnHeaders();
}
const Separators& Station::TimeSeparators() const {
    return m_race->TimeSeparators();
}
long long Station::ReceivedCount() const {
    return m_race->ReceivedCount();
}
const QDateTime& Station::LastImpulseAt() const {
    return m_race->LastImpulseAt();
}
const DeviceClock& Station::Clock() const {
    return m_race->Clock();
}
bool Station::Reading() const {
    return m_race->Reading();
}
const QString& Station::FileName() const {
    return m_file->FileName();
}
const QString& Station::ContinuedIn() const {
    return m_file->ContinuedIn();
}
const QDateTime& Station::LastSave() const {
    return m_file->LastSave();
}
// The modified flag comes from the workbook itself, not from the table's file.
bool Station::Modified() const {
    return m_race->Book().Modified();
}
bool Station::Autosave() const {
    return m_file->Autosave();
}
void Station::SetAutosave(bool on) {
    m_file->SetAutosave(on);
}
bool Station::SaveTo(const QString& path, QString* reason) {
    return m_file->SaveTo(path, reason);
}
bool Station::SaveAs(const QString& path, QString* reason) {
    return m_file->SaveAs(path, reason);
}
std::optional<WorkbookData> Station::ReadApart(const QString& path, QString& reason) {
    std::optional<WorkbookData> data = m_file->ReadApart(path, reason);
    // ReadApart has already filled `reason`, so the log line and the caller's text say the same
    // thing.
    if (!data) {
        m_log.WriteLine(QStringLiteral("Could not open %1: %2").arg(path, reason));
    }
    return data;
}
void Station::KeepForOpen() {
    m_race->KeepForOpen();
}
void Station::DropKeptForOpen() {
    m_race->DropKeptForOpen();
}
void Station::Open(const QString& path, const WorkbookData& data) {
    m_file->Open(path, data);
    // A file with no notes adds no log line.
    if (!data.notes.empty()) {
        // What the file holds beyond the grid.
        QStringList english;
        for (const LaterText& note : data.notes) {
            english << note.Text();
        }
        // The notes go into the log as their English texts, joined by "; ". For example, notes "A"
        // and "B" in file f give "Opened f: A; B".
        m_log.WriteLine(
            QStringLiteral("Opened %1: %2").arg(path, english.join(QStringLiteral("; "))));
    }
}
bool Station::ClearTable(QString& failedPath, QString& reason) {
    // The file clears the table and keeps a copy. When this fails, it fills `failedPath` and
    // `reason` and returns false.
    return m_file->ClearKeepingCopy(failedPath, reason);
}
std::optional<RecoveryOffer> Station::RecoveryOffered() const {
    const RaceJournal::CrashedRun* run = m_recovery->Current();
    // When no crashed run is current, there is nothing to ask.
    if (run == nullptr) {
        return std::nullopt;
    }
    // A run without a base gives "" as the file, which the offer reads as "none".
    return RecoveryOffer{run->base ? run->base->file : QString(),
                         run->unsaved.size(),
                         run->unreadable,
                         run->logUnreadable,
                         run->lostInBoth,
                         run->differing};
}
QString Station::RestoreRecovery() {
    return m_recovery->Restore();
}
void Station::DismissRecovery() {
    m_recovery->Dismiss();
}
QString Station::ContinueAfterCrash() {
    return m_recovery->ContinueAfterCrash();
}

LinkState Station::Link() const {
    return m_links->State();
}
LinkMark Station::Mark() const {
    const QDateTime& last = m_race->LastImpulseAt();
    // This passes the seconds since the latest impulse, measured in UTC. An impulse seven seconds
    // ago gives 7. Before any impulse the time is invalid, and no age is passed.
    return m_links->Mark(last.isValid()
                             ? std::optional<qint64>(last.secsTo(QDateTime::currentDateTimeUtc()))
                             : std::nullopt);
}
LaterText Station::NoValidLineHint() const {
    return m_links->NoValidLineHint();
}
bool Station::SerialInUse() const {
    // The serial port also counts as in use while the reconnect is bringing it back, even though
    // the port is not open then.
    return m_links->Serial()->ok() || m_links->Reconnect()->Active();
}
int Station::SerialPort() const {
    return m_links->Serial()->Port();
}
int Station::SerialBaud() const {
    return m_links->Serial()->Baud();
}
QString Station::SerialDeviceName() const {
    return m_links->Serial()->DeviceName();
}
TOpenFailure Station::SerialOpenFailure() const {
    return m_links->Serial()->OpenFailure();
}
QString Station::SerialOpenDetail() const {
    const SerialLink* serial = m_links->Serial();
    // The open-failure text is preferred. When it is empty, the serial link's last error is
    // returned instead.
    return serial->OpenFailureText().isEmpty() ? serial->LastError() : serial->OpenFailureText();
}
QStringList Station::ComPorts() const {
    QStringList ports;
    // The serial link fills the list through its argument.
    m_links->Serial()->EnumComDevices(ports);
    return ports;
}
QString Station::UsbApiVersion() const {
    // Without a USB control, both version texts are "".
    return m_links->Usb() != nullptr ? m_links->Usb()->DriverInfoAPIVersionAsString() : QString();
}
QString Station::UsbDriverVersion() const {
    return m_links->Usb() != nullptr ? m_links->Usb()->DriverInfoDriverVersionAsString()
                                     : QString();
}
QString Station::UsbStatusText() const {
    return m_links->UsbStatusText();
}
const DeviceMonitor& Station::Monitor() const {
    return m_links->Monitor();
}

}  // namespace harvel
