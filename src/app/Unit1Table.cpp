// The main window's table commands: files, autosave and clearing. No path here loses a
// stored time: a failed read changes nothing, a failed save says so and keeps the data,
// a cleared table is kept as a copy first.
#include <QAction>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <exception>
#include <optional>

#include "app/ImpulsePlacement.h"
#include "app/TableFileNames.h"
#include "app/Unit1.h"
#include "platform/Interaction.h"
#include "platform/TF1Book.h"
#include "platform/Workbook.h"
#include "platform/XlsFile.h"

namespace harvel {
namespace {

// Runs `work` on a worker thread while this thread's events go on (impulses, timers,
// repaints; not the user's input, which would start another command meanwhile).
template <typename Work>
void RunApart(Work work) {
    std::exception_ptr failure;
    QFutureWatcher<void> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run([&work, &failure] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    if (!watcher.isFinished()) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    watcher.waitForFinished();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace

void TForm1::WriteSnapshot(const WorkbookData& snapshot, const QString& path) {
    RunApart([&snapshot, &path] { WriteXls(snapshot, path); });
}

void TForm1::WriteCheckpoint(TableCheckpoint::Kind kind, bool fromFile, long long impulses) {
    m_log.WriteLine(CheckpointLine({kind, impulses, fromFile, m_fileName, m_table}));
}

void TForm1::WriteWorkbook(const QString& path) {
    RetryPendingWrites();
    Workbook& book = m_backup->Book();
    const quint64 changesBefore = book.ChangeCount();
    const WorkbookData snapshot = book.Snapshot();
    const TableCheckpoint checkpoint{TableCheckpoint::Kind::Saved, m_placedCount, true, path,
                                     m_table};
    WriteSnapshot(snapshot, path);
    // Whatever changed while the file was written is not in it: keep it marked.
    if (book.ChangeCount() == changesBefore) {
        book.SetModified(false);
    }
    m_log.WriteLine(CheckpointLine(checkpoint));
    m_lastSave = QDateTime::currentDateTime();
    ShowSaveState();
}

void TForm1::RetryPendingWrites() {
    // Never in the way of the save that called: what still fails waits for the next one.
    std::vector<PendingWrite> still;
    for (PendingWrite& pending : m_pendingWrites) {
        if (!WriteFullTable(pending.data, pending.checkpoint, false)) {
            still.push_back(std::move(pending));
        }
    }
    m_pendingWrites = std::move(still);
}

bool TForm1::SaveTo(const QString& path, QString* failure) {
    if (m_saving) {
        return true;  // the running save writes the table; what changes after it stays marked
    }
    m_saving = true;
    QString reason;
    try {
        WriteWorkbook(path);
        if (!QFileInfo::exists(path)) {
            reason = QStringLiteral("the file is missing after writing");
        }
    } catch (const std::exception& error) {
        reason = QString::fromLocal8Bit(error.what());
        if (reason.isEmpty()) {
            reason = QStringLiteral("unknown error");
        }
    }
    m_saving = false;
    if (!reason.isEmpty()) {
        m_backup->Book().SetModified(true);
        if (failure != nullptr) {
            NoteSaveFailure(path, reason);
            *failure = reason;
        } else {
            SaveFailed(path, reason);
        }
        return false;
    }
    return true;
}

void TForm1::SaveFailed(const QString& path, const QString& reason) {
    NoteSaveFailure(path, reason);
    TellSaveFailure(path, reason);
}

void TForm1::NoteSaveFailure(const QString& path, const QString& reason) {
    m_log.WriteLine(QStringLiteral("Could not save %1: %2").arg(path, reason));
    QAction* autosave = Action("Autosave1");
    if (autosave->isChecked()) {
        autosave->setChecked(false);
        Autosave1Click();
    }
    ShowSaveState();
}

void TForm1::TellSaveFailure(const QString& path, const QString& reason) {
    Ui().MessageBox(ComText(32) + u'\n' + path + QStringLiteral(": ") + reason, ComText(33),
                    MessageButtons::Ok, MessageIcon::None);
}

QString TForm1::AutomaticName() const {
    QString folder = m_reg ? m_reg->GetPersonalFolder() : QString();
    if (folder.isEmpty()) {
        folder = QDir::homePath();
    }
    QDir().mkpath(folder);
    return AutomaticFileName(folder, QDateTime::currentDateTime());
}

void TForm1::Save1Click() {
    (void)SaveTable();
}

bool TForm1::SaveTable(QString* failure) {
    return m_fileName.isEmpty() ? SaveTableAs(failure) : SaveTo(m_fileName, failure);
}

void TForm1::SaveasClick() {
    (void)SaveTableAs();
}

bool TForm1::SaveTableAs(QString* failure) {
    FileDialogOptions options;
    options.folder = m_reg->GetPersonalFolder();
    options.fileName = m_fileName;
    options.filters = FileDialogFilters(m_saveFilter);
    options.defaultSuffix = QStringLiteral("xls");
    const auto chosen = Ui().SaveFileName(this, options);
    if (!chosen) {
        return false;
    }
    QString name = *chosen;
    if (QFileInfo(name).suffix().isEmpty()) {
        name += QStringLiteral(".xls");
    }
    m_fileName = name;
    m_continuedIn.clear();
    m_continuationBase.clear();
    UpdateTitle();
    return SaveTo(m_fileName, failure);
}

void TForm1::SaveWhatCameWhileClosing() {
    if (m_saveAtClose && m_backup->Book().Modified() && !m_fileName.isEmpty()) {
        SaveTo(m_fileName);
    }
}

void TForm1::Autosave1Click() {
    if (Action("Autosave1")->isChecked()) {
        m_autoSaveTimer->start();
    } else {
        m_autoSaveTimer->stop();
    }
    ShowSaveState();
}

void TForm1::AutoSaveTimerTimer() {
    if (!m_backup->Book().Modified() || m_saving) {
        return;
    }
    m_autoSaveTimer->stop();
    if (m_fileName.isEmpty()) {
        SaveasClick();
        // Cancelled: the race is kept all the same, under a name of its own.
        if (m_fileName.isEmpty()) {
            m_fileName = AutomaticName();
            m_log.WriteLine(QStringLiteral("Table saved under an automatic name: ") + m_fileName);
            UpdateTitle();
            SaveTo(m_fileName);
        }
    } else {
        Save1Click();
    }
    if (Action("Autosave1")->isChecked()) {
        m_autoSaveTimer->start();
    }
}

std::optional<WorkbookData> TForm1::ReadApart(const QString& path, QString& reason) {
    const QString before = m_savePanel != nullptr ? m_savePanel->text() : QString();
    if (m_savePanel != nullptr) {
        m_savePanel->setText(QStringLiteral("Opening %1…").arg(QFileInfo(path).fileName()));
    }
    // The pointer says it too: the window paints and the device is read meanwhile, but
    // clicks wait until the table is in place.
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    std::optional<WorkbookData> data;
    int fileType = kFileTypeUnreadable;
    try {
        WorkbookData read;
        RunApart([&read, &path, &fileType] { read = ReadXls(path, &fileType); });
        if (fileType != kFileTypeUnreadable) {
            data = std::move(read);
        } else {
            reason = QStringLiteral("not a readable workbook");
        }
    } catch (const std::exception& error) {
        reason = QString::fromLocal8Bit(error.what());
    }
    QGuiApplication::restoreOverrideCursor();
    if (m_savePanel != nullptr) {
        m_savePanel->setText(before);
    }
    return data;
}

void TForm1::PutInPlace(const WorkbookData& data) {
    Workbook& book = m_backup->Book();
    const bool modified = book.Modified();
    book.Replace(data);
    m_backup->ShowEditBar(true);
    if (book.NumSheets() < 2) {
        book.InsertSheets(2, 1);
        book.set_SheetName(1, ComText(7));
        book.set_SheetName(2, ComText(8));
    }
    WriteColumnHeaders();
    RepositionAfterOpen();
    book.SetSheet(kPairingSheet);
    book.SetModified(modified);
}

void TForm1::open1Click() {
    // From the question on, impulses are logged at once and held: placed meanwhile, they
    // would go into a table that the opened file then replaces. They go below the rows of
    // whichever table is in place when Open ends.
    std::optional<PlacementHold> hold(std::in_place, *this);
    // Unsaved impulses are not thrown away without asking.
    if (m_backup->Book().Modified()) {
        switch (Ui().MessageBox(ComText(10), ComText(11), MessageButtons::YesNoCancel,
                                MessageIcon::Question)) {
            case MessageResult::Yes: {
                // Not saved (cancelled or failed): the table stays, with what came meanwhile
                // placed before the failure is told.
                QString failure;
                if (!SaveTable(&failure)) {
                    hold.reset();
                    if (!failure.isEmpty()) {
                        TellSaveFailure(m_fileName, failure);
                    }
                    return;
                }
                break;
            }
            case MessageResult::No:
                break;
            default:
                return;
        }
    }
    FileDialogOptions options;
    options.folder = m_reg->GetPersonalFolder();
    options.fileName = m_fileName;
    options.filters = FileDialogFilters(m_openFilter);
    const auto chosen = Ui().OpenFileName(this, options);
    if (!chosen) {
        return;
    }
    const QString path = *chosen;
    QString reason;
    // Read apart first: only a good read replaces the table and the file name.
    const std::optional<WorkbookData> data = ReadApart(path, reason);
    if (!data) {
        m_log.WriteLine(QStringLiteral("Could not open %1: %2").arg(path, reason));
        hold.reset();  // into the old table before the box, which may stay up a while
        Ui().MessageBox(ComText(9) + u'\n' + path + QStringLiteral(": ") + reason, ComText(20),
                        MessageButtons::Ok, MessageIcon::None);
        return;
    }
    QString failure;
    try {
        PutInPlace(*data);
    } catch (const std::exception& error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    m_fileName = path;
    m_continuedIn.clear();
    m_continuationBase.clear();
    WriteCheckpoint(TableCheckpoint::Kind::Opened, true, m_placedCount);
    UpdateTitle();
    hold.reset();
    if (!failure.isEmpty()) {
        Ui().MessageBox(ComText(9) + u'\n' + path + QStringLiteral(": ") + failure, ComText(20),
                        MessageButtons::Ok, MessageIcon::None);
    }
}

void TForm1::RepositionAfterOpen() {
    Workbook& book = m_backup->Book();
    // Both records go on below the last used row of their sheet, so no stored row is
    // ever written over (a gap inside the data stays a gap).
    m_table.LastDetectionRow = book.LastRow(kLogSheet) + 1;
    m_table.DayTimeRow = book.LastRow(kPairingSheet) + 1;
    book.SetSheet(kLogSheet);
    m_backup->SetActiveCell(std::min(m_table.LastDetectionRow, book.MaxRow()), 1);
    m_backup->ShowActiveCell();
    book.SetSheet(kPairingSheet);
    m_backup->SetActiveCell(std::min(m_table.DayTimeRow, book.MaxRow()), 1);
    m_backup->ShowActiveCell();
}

bool TForm1::TableIsEmpty() const {
    const Workbook& book = m_backup->Book();
    for (int sheet = 1; sheet <= book.NumSheets(); ++sheet) {
        if (book.LastRow(sheet) > 0) {
            return false;
        }
    }
    return true;
}

void TForm1::ClearTable1Click() {
    if (Ui().MessageBox(ComText(14), ComText(15), MessageButtons::YesNoDefaultNo,
                        MessageIcon::Question) != MessageResult::Yes) {
        return;
    }
    // Impulses that come while the race is saved and copied are in neither file: they go
    // into the cleared table (or, if the race could not be kept, into the table as it is,
    // before the box).
    std::optional<PlacementHold> hold(std::in_place, *this);
    // The race is kept: saved to its file, and that file copied beside it.
    if (!TableIsEmpty()) {
        if (m_fileName.isEmpty()) {
            m_fileName = AutomaticName();
            UpdateTitle();
        }
        QString failure;
        if ((m_backup->Book().Modified() || !QFileInfo::exists(m_fileName)) &&
            !SaveTo(m_fileName, &failure)) {
            hold.reset();
            TellSaveFailure(m_fileName, failure);
            return;
        }
        const QString copy = ClearedCopyName(m_fileName, QDateTime::currentDateTime());
        if (!QFile::copy(m_fileName, copy)) {
            failure = QStringLiteral("the copy of %1 could not be made").arg(m_fileName);
            NoteSaveFailure(copy, failure);
            hold.reset();
            TellSaveFailure(copy, failure);
            return;
        }
        m_log.WriteLine(QStringLiteral("Table cleared; kept as ") + copy);
    }
    try {
        Workbook& book = m_backup->Book();
        const int remembered = book.Sheet();
        m_table.ResetCounters();
        for (const int sheet : {kPairingSheet, kLogSheet}) {
            book.SetSheet(sheet);
            m_backup->SetActiveCell(1, 1);
            m_backup->ShowActiveCell();
            book.ClearRange(1, 1, book.MaxRow(), book.MaxCol(), 1);
        }
        book.SetSheet(remembered);
        m_continuedIn.clear();
        m_continuationBase.clear();
        WriteCheckpoint(TableCheckpoint::Kind::Cleared, false, m_placedCount);
    } catch (const std::exception&) {
        hold.reset();
        Ui().ShowMessage(QStringLiteral("Could not clear Table"));
    }
}

}  // namespace harvel
