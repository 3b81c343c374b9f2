// Sending times over UDP: Enter on a start number in the bib column of the pairing sheet
// sends the times of that row, one datagram per channel.
#include "race/ImpulsePlacement.h"
#include "station/Station.h"
#include "ui/Unit1.h"
#include "widgets/TF1Book.h"
#include "workbook/Workbook.h"

namespace harvel {

void TForm1::BackupKeyUp(QObject*, int key, Qt::KeyboardModifiers) {
    if (key != Qt::Key_Return && key != Qt::Key_Enter) {
        return;
    }
    const int row = m_backup->Row();
    if (row <= 1) {
        return;
    }
    const UdpSendSettings& sending = m_station.UdpSending();
    if (!sending.send || m_backup->Col() != sending.bibColumn ||
        m_backup->Sheet() != kPairingSheet) {
        return;
    }
    // What cannot be sent the station says (a box for a wrong time, a beep for a datagram
    // that did not go).
    m_station.SendPairingRow(row - 1, sending.bibColumn, sending.port);
}

}  // namespace harvel
