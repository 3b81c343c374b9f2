// The main window's impulse handler: every impulse into the debug log at once, then into
// the table in arrival order; a full table goes on in a new workbook; a crash's unsaved
// impulses placed again.
#include <QAction>
#include <QFileInfo>
#include <QTimer>

#include "app/ImpulsePlacement.h"
#include "app/TableFileNames.h"
#include "app/Unit1.h"
#include "platform/Interaction.h"
#include "platform/TF1Book.h"
#include "platform/Workbook.h"
#include "platform/XlsFile.h"

namespace harvel {

void TForm1::ImpulseReceived(QObject*, const Impulse& impulse) {
    // The backup of the backup: every impulse in the log before anything else.
    m_log.WriteLine(ImpulseLogLine(impulse).c_str());
    ++m_receivedCount;
    m_lastImpulseAt = QDateTime::currentDateTime();
    m_pending.push_back(impulse);
    PlaceHeldImpulses();
}

void TForm1::PlaceHeldImpulses() {
    // One placing loop at a time: an impulse that arrives while a full table is saved or
    // a file is read waits its turn here, in order.
    if (m_placing || m_holdPlacement > 0) {
        return;
    }
    m_placing = true;
    while (!m_pending.empty() && m_holdPlacement == 0) {
        const Impulse impulse = std::move(m_pending.front());
        m_pending.pop_front();
        PlaceOne(impulse);
    }
    m_placing = false;
}

void TForm1::PlaceOne(const Impulse& impulse) {
    try {
        Workbook& book = m_backup->Book();
        if (!ImpulseFits(book, m_table, impulse)) {
            ContinueInNewWorkbook();
        }
        PlaceImpulse(book, m_table, impulse, m_separators);
        m_backup->NoteNewest(kLogSheet, m_table.LastDetectionRow - 1, 5);
        m_backup->NoteNewest(kPairingSheet, m_table.DayTimeRow,
                             m_table.EffectiveColumn(impulse.Channel, book.MaxCol()));
    } catch (const std::exception& error) {
        ReportPlacementError(QString::fromLocal8Bit(error.what()));
    }
    ++m_placedCount;
}

void TForm1::ReportPlacementError(const QString& why) {
    m_log.WriteLine(QStringLiteral("Impulse not placed: ") + why);
    // One box until the user closes it; it opens after the placing loop, which goes on.
    if (m_placementErrorShown) {
        return;
    }
    m_placementErrorShown = true;
    QTimer::singleShot(0, this, [this, why] {
        Ui().ShowMessage(QStringLiteral("Error Processing Vora Data\n") + why);
        m_placementErrorShown = false;
    });
}

void TForm1::ContinueInNewWorkbook() {
    Workbook& book = m_backup->Book();
    const QString full = m_fileName.isEmpty() ? AutomaticName() : m_fileName;
    const WorkbookData snapshot = book.Snapshot();
    const TableCheckpoint saved{TableCheckpoint::Kind::Saved, m_placedCount, true, full, m_table};
    const std::optional<QString> savedTo = WriteFullTable(snapshot, saved, true);
    if (!savedTo) {
        // Kept in memory and written again at every save; the log has every impulse.
        m_pendingWrites.push_back({full, snapshot, saved});
    }
    // Beside the full table's file, wherever that went, counting on from the first one.
    if (m_continuationBase.isEmpty() || savedTo.value_or(full) != full) {
        m_continuationBase = savedTo.value_or(full);
    }
    const QString next = ContinuationFileName(m_continuationBase);
    for (const int sheet : {kPairingSheet, kLogSheet}) {
        const int remembered = book.Sheet();
        book.SetSheet(sheet);
        book.ClearRange(1, 1, book.MaxRow(), book.MaxCol(), 1);
        book.SetSheet(remembered);
    }
    m_table.ResetCounters();
    m_fileName = next;
    m_continuedIn = QFileInfo(next).fileName();
    if (m_pendingWrites.empty()) {
        WriteCheckpoint(TableCheckpoint::Kind::Continued, false, m_placedCount);
    }
    m_log.WriteLine(QStringLiteral("Table full: saved to %1, continued in %2")
                        .arg(savedTo.value_or(QStringLiteral("(not yet saved)")), next));
    book.SetModified(true);
    UpdateTitle();
    ShowSaveState();
}

std::optional<QString> TForm1::WriteFullTable(const WorkbookData& snapshot,
                                              TableCheckpoint checkpoint, bool tellUser) {
    QString reason;
    try {
        WriteSnapshot(snapshot, checkpoint.file);
    } catch (const std::exception& error) {
        reason = QString::fromLocal8Bit(error.what());
        // Its own folder refused it: the documents folder takes it under a name of its own.
        const QString elsewhere = AutomaticName();
        m_log.WriteLine(QStringLiteral("Could not save %1: %2; trying %3")
                            .arg(checkpoint.file, reason, elsewhere));
        try {
            WriteSnapshot(snapshot, elsewhere);
            checkpoint.file = elsewhere;
            reason.clear();
        } catch (const std::exception&) {
        }
    }
    if (!reason.isEmpty()) {
        if (tellUser) {
            const QString path = checkpoint.file;
            QTimer::singleShot(0, this, [this, path, reason] { SaveFailed(path, reason); });
        }
        return std::nullopt;
    }
    m_log.WriteLine(CheckpointLine(checkpoint));
    m_lastSave = QDateTime::currentDateTime();
    return checkpoint.file;
}

void TForm1::OfferRecovery() {
    if (!m_recovery) {
        return;
    }
    const UnsavedImpulses unsaved = std::move(*m_recovery);
    m_recovery.reset();
    const QString file = unsaved.base ? unsaved.base->file : QString();
    const QString text =
        QStringLiteral(
            "%1 impulses received after the last save of %2 were not saved. Restore them?")
            .arg(unsaved.impulses.size())
            .arg(file.isEmpty() ? QStringLiteral("the table") : file);
    const bool restore = Ui().MessageBox(text, QStringLiteral("Vora Harvel"), MessageButtons::YesNo,
                                         MessageIcon::Question) == MessageResult::Yes;
    if (restore) {
        RestoreUnsaved(unsaved);
    }
    --m_holdPlacement;  // held since start-up
    PlaceHeldImpulses();
}

void TForm1::RestoreUnsaved(const UnsavedImpulses& unsaved) {
    const std::optional<TableCheckpoint>& base = unsaved.base;
    Workbook& book = m_backup->Book();
    if (base && base->fromFile && !base->file.isEmpty()) {
        QString reason;
        if (const auto data = ReadApart(base->file, reason)) {
            PutInPlace(*data);
        } else {
            Ui().MessageBox(ComText(9) + u'\n' + base->file + QStringLiteral(": ") + reason,
                            ComText(20), MessageButtons::Ok, MessageIcon::None);
        }
    }
    if (base) {
        m_table = base->state;
        m_fileName = base->file;
    }
    // Logged again, so a crash before the next save finds them in this run too.
    WriteCheckpoint(TableCheckpoint::Kind::Restored, base && base->fromFile, 0);
    m_log.WriteLine(
        QStringLiteral("Restoring %1 impulses of the previous run").arg(unsaved.impulses.size()));
    for (const Impulse& impulse : unsaved.impulses) {
        m_log.WriteLine(ImpulseLogLine(impulse).c_str());
        PlaceOne(impulse);
    }
    book.SetModified(true);
    UpdateTitle();
}

}  // namespace harvel
