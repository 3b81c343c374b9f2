// Sending times over UDP: Enter on a start number in the bib column of the pairing sheet
// sends the times of that row, one datagram per channel.
#include "platform/Interaction.h"
#include "widgets/TF1Book.h"
#include "race/ImpulsePlacement.h"
#include "race/RaceTable.h"
#include "udp/RixFormat.h"
#include "udp/UdpSender.h"
#include "ui/Unit1.h"
#include "ui/Unit4.h"
#include "workbook/Workbook.h"

namespace harvel {

void TForm1::BackupKeyUp(QObject*, int key, Qt::KeyboardModifiers) {
    if (key != Qt::Key_Return && key != Qt::Key_Enter) {
        return;
    }
    const int row = m_backup->Row();
    if (row <= 1 || m_tableSetup == nullptr) {
        return;
    }
    const UdpSendSettings sending = m_tableSetup->Sending();
    const int col = m_backup->Col();
    Workbook& book = m_backup->Book();
    if (!sending.send || col != sending.bibColumn || book.Sheet() != kPairingSheet) {
        return;
    }
    const int r = row - 1;
    const double number = book.get_NumberRC(r, col);
    if (!(number > 0 && number < 9999)) {
        return;
    }
    for (int channel = 0; channel < kChannels; ++channel) {
        const QString cell = book.get_EntryRC(r, Table().EffectiveColumn(channel, book.MaxCol()));
        const RixTime time = RixTimeOf(cell, m_race->TimeSeparators());
        if (time.kind == RixTime::Kind::WrongFormat) {
            Ui().MessageBox(ComText(msg::WrongTimeFormat) + time.text, ComText(msg::Error),
                            MessageButtons::Ok, MessageIcon::None);
        } else if (time.kind == RixTime::Kind::Time) {
            SendViaUDP(RixDatagram(static_cast<int>(number), channel, time.text), sending.port);
        }
    }
}

void TForm1::SendViaUDP(const QString& text, int port) {
    if (!m_udp || !m_udp->Send(text, port)) {
        Ui().Beep(BeepKind::Default);
    }
}

}  // namespace harvel
