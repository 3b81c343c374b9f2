// The main window's table commands: files, autosave and clearing. The race table writes,
// reads and keeps the race; the window asks for names and answers and tells what failed.
#include <QAction>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <optional>

#include "platform/Interaction.h"
#include "race/ImpulsePlacement.h"
#include "settings/RegTools.h"
#include "tools/Separators.h"
#include "translation/Tr.h"
#include "ui/Unit1.h"
#include "widgets/StatusPanel.h"
#include "widgets/TF1Book.h"
#include "workbook/CsvExport.h"
#include "workbook/Workbook.h"

namespace harvel {

void TForm1::ConnectRace() {
    connect(&m_station, &Station::placed, this, [this](int logRow, int pairingRow, int pairingCol) {
        m_backup->NoteNewest(kLogSheet, logRow, kLogTimeColumn);
        m_backup->NoteNewest(kPairingSheet, pairingRow, pairingCol);
    });
    connect(&m_station, &Station::placementFailed, this, &TForm1::TellPlacementError);
    connect(&m_station, &Station::saved, this, [this] { m_status->ShowSaveState(); });
    connect(&m_station, &Station::saveFailed, this,
            [this](const QString& path, const QString& why) {
                m_status->ShowSaveState();
                TellSaveFailure(path, why);
            });
    connect(&m_station, &Station::continued, this, [this] {
        UpdateTitle();
        m_status->ShowSaveState();
    });
    connect(&m_station, &Station::fileChanged, this, &TForm1::UpdateTitle);
    connect(&m_station, &Station::autosaveChanged, this, [this](bool on) {
        if (QAction* autosave = Action("Autosave1")) {
            autosave->setChecked(on);
        }
        m_status->ShowSaveState();
    });
    connect(&m_station, &Station::fileNameWanted, this, &TForm1::SaveasClick);
    connect(&m_station, &Station::fileReadingStarted, this, [this](const QString& path) {
        m_status->ShowReading(QFileInfo(path).fileName());
        // The pointer says it too: the window paints and the device is read meanwhile,
        // but clicks wait until the table is in place.
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    });
    connect(&m_station, &Station::fileReadingEnded, this, [this] {
        QGuiApplication::restoreOverrideCursor();
        m_status->EndReading();
    });
    connect(&m_station, &Station::opened, this, &TForm1::RepositionAfterOpen);
    connect(&m_station, &Station::cleared, this, [this] {
        const int remembered = m_backup->Sheet();
        for (const int sheet : {kPairingSheet, kLogSheet}) {
            m_backup->SetSheet(sheet);
            m_backup->SetActiveCell(1, 1);
            m_backup->ShowActiveCell();
        }
        m_backup->SetSheet(remembered);
    });
}

void TForm1::TellSaveFailure(const QString& path, const QString& reason) {
    Ui().MessageBox(ComText(msg::SaveFailed) + u'\n' + path + QStringLiteral(": ") + reason,
                    ComText(msg::SaveFailedCaption), MessageButtons::Ok, MessageIcon::None);
}

void TForm1::Save1Click() {
    (void)SaveTable();
}

bool TForm1::SaveTable(QString* failure) {
    if (m_station.FileName().isEmpty()) {
        return SaveTableAs(failure);
    }
    const bool saved = m_station.SaveTo(m_station.FileName(), failure);
    m_status->ShowSaveState();
    return saved;
}

void TForm1::SaveasClick() {
    (void)SaveTableAs();
}

bool TForm1::SaveTableAs(QString* failure) {
    FileDialogOptions options;
    options.folder = m_station.Settings().GetPersonalFolder();
    options.fileName = m_station.FileName();
    options.ownFile = m_station.FileName();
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
    const bool saved = m_station.SaveAs(name, failure);
    m_status->ShowSaveState();
    return saved;
}

void TForm1::ExportClick() {
    FileDialogOptions options;
    // Both files it writes: the chosen one (the log sheet) and the pairing sheet's.
    options.title =
        Tr("Export as CSV (the pairing sheet beside it as %1)")
            .arg(QStringLiteral("…-%1.csv").arg(m_station.Book().SheetName(kPairingSheet)));
    options.folder = m_station.Settings().GetPersonalFolder();
    const QString table = m_station.FileName();
    options.fileName =
        table.isEmpty() ? QString() : QFileInfo(table).completeBaseName() + QStringLiteral(".csv");
    options.filters = {QStringLiteral("CSV Files (*.csv)"), QStringLiteral("All Files (*)")};
    options.defaultSuffix = QStringLiteral("csv");
    const auto chosen = Ui().SaveFileName(this, options);
    if (!chosen) {
        return;
    }
    QString name = *chosen;
    if (QFileInfo(name).suffix().isEmpty()) {
        name += QStringLiteral(".csv");
    }
    // The log first (the chosen name), then the pairing sheet beside it; the table's own
    // file stays the workbook. The dialog asked about the chosen name; the one beside it
    // is asked here.
    const QStringList files = m_station.CsvFiles(name);
    for (qsizetype i = 1; i < files.size(); ++i) {
        if (QFileInfo::exists(files[i]) &&
            Ui().MessageBox(
                Tr("%1 already exists.").arg(files[i]) + u'\n' + Tr("Do you want to replace it?"),
                Tr("Export as CSV"), MessageButtons::YesNoDefaultNo,
                MessageIcon::Warning) != MessageResult::Yes) {
            return;
        }
    }
    try {
        (void)m_station.ExportCsv(name);
    } catch (const std::exception& error) {
        Ui().MessageBox(
            Tr("The export failed:") + QLatin1Char('\n') + QString::fromLocal8Bit(error.what()),
            ComText(msg::Error), MessageButtons::Ok, MessageIcon::Error);
    }
}

void TForm1::SaveWhatCameWhileClosing() {
    if (m_saveAtClose && m_station.Modified() && !m_station.FileName().isEmpty()) {
        m_station.SaveTo(m_station.FileName());
    }
}

void TForm1::Autosave1Click() {
    m_station.SetAutosave(Action("Autosave1")->isChecked());
    m_status->ShowSaveState();
}

void TForm1::open1Click() {
    // The question and the dialog hold nothing: impulses go on into the table and autosave
    // writes them; the race table keeps them and places them again below the opened rows.
    m_station.KeepForOpen();
    const auto dropKept = qScopeGuard([this] { m_station.DropKeptForOpen(); });
    // Unsaved impulses are not thrown away without asking.
    if (m_station.Modified()) {
        switch (Ui().MessageBox(ComText(msg::SaveQuestion), ComText(msg::SaveQuestionCaption),
                                MessageButtons::YesNoCancel, MessageIcon::Question)) {
            case MessageResult::Yes: {
                // Not saved (cancelled or failed): the table stays.
                QString failure;
                if (!SaveTable(&failure)) {
                    if (!failure.isEmpty()) {
                        TellSaveFailure(m_station.FileName(), failure);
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
    options.folder = m_station.Settings().GetPersonalFolder();
    options.fileName = m_station.FileName();
    options.filters = FileDialogFilters(m_openFilter);
    const auto chosen = Ui().OpenFileName(this, options);
    if (!chosen) {
        return;
    }
    const QString path = *chosen;
    QString reason;
    // Read apart first: only a good read replaces the table and the file name.
    const std::optional<WorkbookData> data = m_station.ReadApart(path, reason);
    if (!data) {
        Ui().MessageBox(ComText(msg::OpenFailed) + u'\n' + path + QStringLiteral(": ") + reason,
                        ComText(msg::Error), MessageButtons::Ok, MessageIcon::None);
        return;
    }
    QString failure;
    try {
        m_station.Open(path, *data);
    } catch (const std::exception& error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    if (!failure.isEmpty()) {
        Ui().MessageBox(ComText(msg::OpenFailed) + u'\n' + path + QStringLiteral(": ") + failure,
                        ComText(msg::Error), MessageButtons::Ok, MessageIcon::None);
    } else if (!data->notes.empty()) {
        // What the file holds beyond the grid: said once, after the table is in place.
        QStringList notes;
        for (const LaterText& note : data->notes) {
            notes << Tr(note);
        }
        Ui().MessageBox(path + u'\n' + notes.join(u'\n'), QStringLiteral("Vora Harvel"),
                        MessageButtons::Ok, MessageIcon::Information);
    }
}

void TForm1::RepositionAfterOpen() {
    m_backup->ShowEditBar(true);
    const Workbook& book = m_station.Book();
    const TableState& table = m_station.Table();
    m_backup->SetSheet(kLogSheet);
    m_backup->SetActiveCell(std::min(table.LastDetectionRow, book.MaxRow()), 1);
    m_backup->ShowActiveCell();
    m_backup->SetSheet(kPairingSheet);
    m_backup->SetActiveCell(std::min(table.DayTimeRow, book.MaxRow()), 1);
    m_backup->ShowActiveCell();
}

void TForm1::ClearTable1Click() {
    if (Ui().MessageBox(ComText(msg::ClearQuestion), ComText(msg::ClearQuestionCaption),
                        MessageButtons::YesNoDefaultNo,
                        MessageIcon::Question) != MessageResult::Yes) {
        return;
    }
    // Impulses that come while the race is saved and copied are in neither file: they go
    // into the cleared table (or, if the race could not be kept, into the table as it is,
    // before the box).
    QString failedPath;
    QString reason;
    try {
        if (!m_station.ClearTable(failedPath, reason)) {
            m_status->ShowSaveState();
            TellSaveFailure(failedPath, reason);
        }
    } catch (const std::exception&) {
        Ui().ShowMessage(Tr("Could not clear Table"));
    }
}

}  // namespace harvel
