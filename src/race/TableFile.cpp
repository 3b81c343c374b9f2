#include "race/TableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>
#include <exception>
#include <stdexcept>
#include <utility>

#include "platform/ApartWork.h"
#include "race/TableFileNames.h"
#include "tools/ZelLog.h"
#include "workbook/Workbook.h"
#include "workbook/XlsFile.h"

namespace harvel {
namespace {

constexpr int kAutosaveMs = 5000;

QString ErrorText(const std::exception& error) {
    const QString text = QString::fromLocal8Bit(error.what());
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

}  // namespace

TableFile::TableFile(RaceTable& race, ZelLog& log, std::function<QString()> documentsFolder,
                     QObject* parent)
    : QObject(parent),
      m_race(race),
      m_log(log),
      m_documentsFolder(std::move(documentsFolder)),
      m_autosaveTimer(new QTimer(this)) {
    m_autosaveTimer->setObjectName(QStringLiteral("AutoSaveTimer"));
    m_autosaveTimer->setInterval(kAutosaveMs);
    connect(m_autosaveTimer, &QTimer::timeout, this, &TableFile::AutosaveTick);
    m_race.SetFullTable(this);
}

TableFile::~TableFile() {
    m_race.SetFullTable(nullptr);
}

void TableFile::SetFileName(const QString& path) {
    m_fileName = path;
    m_continuedIn.clear();
    m_continuationBase.clear();
    emit fileChanged(m_fileName);
}

void TableFile::UseName(const QString& path) {
    m_fileName = path;
    emit fileChanged(m_fileName);
}

QString TableFile::AutomaticName() const {
    QString folder = m_documentsFolder ? m_documentsFolder() : QString();
    if (folder.isEmpty()) {
        folder = QDir::homePath();
    }
    QDir().mkpath(folder);
    return AutomaticFileName(folder, QDateTime::currentDateTime());
}

std::size_t TableFile::KeptForNextSave() {
    const std::lock_guard<std::mutex> inUse(m_keptInUse);
    return m_kept ? m_kept->Footprint() : 0;
}

// --- A full table ---------------------------------------------------------------------

void TableFile::ContinueInNewWorkbook() {
    Workbook& book = m_race.Book();
    const QString full = m_fileName.isEmpty() ? AutomaticName() : m_fileName;
    const WorkbookData snapshot = book.Snapshot();
    const TableCheckpoint saved = m_race.Checkpoint(TableCheckpoint::Kind::Saved, true, full);
    const std::optional<QString> savedTo = WriteFullTable(snapshot, saved, true);
    if (!savedTo) {
        // Kept in memory and written again at every save; the log has every impulse.
        m_pendingWrites.push_back({full, snapshot, saved});
    }
    // Beside the full table's file, wherever that went, counting on from the first one.
    if (m_continuationBase.isEmpty() || savedTo.value_or(full) != full) {
        m_continuationBase = savedTo.value_or(full);
    }
    // A full table still waiting to be written owns its name as if its file were there.
    QStringList waiting;
    for (const PendingWrite& pending : m_pendingWrites) {
        waiting << pending.path << pending.checkpoint.file;
    }
    const QString next = ContinuationFileName(m_continuationBase, waiting);
    m_race.ClearSheets();
    m_fileName = next;
    m_continuedIn = QFileInfo(next).fileName();
    if (m_pendingWrites.empty()) {
        m_race.LogCheckpoint(m_race.Checkpoint(TableCheckpoint::Kind::Continued, false, next));
    }
    m_log.WriteLine(QStringLiteral("Table full: saved to %1, continued in %2")
                        .arg(savedTo.value_or(QStringLiteral("(not yet saved)")), next));
    book.SetModified(true);
    emit fileChanged(m_fileName);
    emit continued(next);
}

// --- Saving ---------------------------------------------------------------------------

void TableFile::WriteSnapshot(const WorkbookData& snapshot, const QString& path, bool kept) {
    RunApart([this, &snapshot, &path, kept] {
        std::unique_lock<std::mutex> inUse(m_keptInUse, std::try_to_lock);
        if (kept && inUse.owns_lock()) {
            if (!m_kept) {
                m_kept = std::make_unique<KeptWorkbook>();
            }
            WriteXls(snapshot, path, m_kept.get());
        } else {
            WriteXls(snapshot, path);
        }
    });
}

void TableFile::WriteWorkbook(const QString& path) {
    RetryPendingWrites();
    Workbook& book = m_race.Book();
    const quint64 changesBefore = book.ChangeCount();
    const WorkbookData snapshot = book.Snapshot();
    const TableCheckpoint checkpoint = m_race.Checkpoint(TableCheckpoint::Kind::Saved, true, path);
    WriteSnapshot(snapshot, path, true);
    // Whatever changed while the file was written is not in it: keep it marked.
    if (book.ChangeCount() == changesBefore) {
        book.SetModified(false);
    }
    m_race.LogCheckpoint(checkpoint);
    m_lastSave = QDateTime::currentDateTime();
    emit saved(path);
}

void TableFile::RetryPendingWrites() {
    // Never in the way of the save that called: what still fails waits for the next one.
    std::vector<PendingWrite> still;
    for (PendingWrite& pending : m_pendingWrites) {
        if (!WriteFullTable(pending.data, pending.checkpoint, false)) {
            still.push_back(std::move(pending));
        }
    }
    m_pendingWrites = std::move(still);
}

std::optional<QString> TableFile::WriteFullTable(const WorkbookData& snapshot,
                                                 TableCheckpoint checkpoint, bool tellUser) {
    // One write of a file at a time: an autosave that comes while the full table is
    // written waits for the next tick instead of writing the same file beside it.
    const bool wasSaving = std::exchange(m_saving, true);
    const auto restore = qScopeGuard([this, wasSaving] { m_saving = wasSaving; });
    QString reason;
    try {
        WriteSnapshot(snapshot, checkpoint.file);
    } catch (const std::exception& error) {
        reason = ErrorText(error);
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
            // After the placing that found the table full: the box may stay up a while.
            const QString path = checkpoint.file;
            QTimer::singleShot(0, this, [this, path, reason] {
                NoteSaveFailure(path, reason);
                emit saveFailed(path, reason);
            });
        }
        return std::nullopt;
    }
    m_race.LogCheckpoint(checkpoint);
    m_lastSave = QDateTime::currentDateTime();
    return checkpoint.file;
}

bool TableFile::SaveTo(const QString& path, QString* failure) {
    if (m_saving) {
        return true;  // the running save writes the table; what changes after it stays marked
    }
    QString reason;
    {
        // Nothing is placed while the file is written: a table that filled up meanwhile
        // would write the same file from another snapshot. What comes waits and follows
        // at once, before any box about the save.
        const RaceTable::Hold hold(m_race);
        m_saving = true;
        try {
            WriteWorkbook(path);
            if (!QFileInfo::exists(path)) {
                reason = QStringLiteral("the file is missing after writing");
            }
        } catch (const std::exception& error) {
            reason = ErrorText(error);
        }
        m_saving = false;
    }
    if (reason.isEmpty()) {
        return true;
    }
    m_race.Book().SetModified(true);
    NoteSaveFailure(path, reason);
    if (failure != nullptr) {
        *failure = reason;
    } else {
        emit saveFailed(path, reason);
    }
    return false;
}

bool TableFile::SaveAs(const QString& path, QString* reason) {
    SetFileName(path);
    return SaveTo(m_fileName, reason);
}

void TableFile::NoteSaveFailure(const QString& path, const QString& reason) {
    m_log.WriteLine(QStringLiteral("Could not save %1: %2").arg(path, reason));
    SetAutosave(false);
}

// --- Autosave -------------------------------------------------------------------------

void TableFile::SetAutosave(bool on) {
    if (on) {
        m_autosaveTimer->start();
    } else {
        m_autosaveTimer->stop();
    }
    if (m_autosave != on) {
        m_autosave = on;
        emit autosaveChanged(on);
    }
}

void TableFile::AutosaveTick() {
    if (!m_race.Book().Modified() || m_saving) {
        return;
    }
    m_autosaveTimer->stop();
    if (m_fileName.isEmpty()) {
        emit fileNameWanted();
        // No name given: the race is kept all the same, under a name of its own.
        if (m_fileName.isEmpty()) {
            m_fileName = AutomaticName();
            m_log.WriteLine(QStringLiteral("Table saved under an automatic name: ") + m_fileName);
            emit fileChanged(m_fileName);
            SaveTo(m_fileName);
        }
    } else {
        SaveTo(m_fileName);
    }
    if (m_autosave) {
        m_autosaveTimer->start();
    }
}

// --- Open and Clear Table -------------------------------------------------------------

std::optional<WorkbookData> TableFile::ReadApart(const QString& path, QString& reason) {
    emit readingStarted(path);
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
    emit readingEnded();
    return data;
}

void TableFile::Open(const QString& path, const WorkbookData& data) {
    const std::vector<TakenImpulse> again = m_race.TakeKeptForOpen();
    QString failure;
    try {
        m_race.PutInPlace(data);
    } catch (const std::exception& error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    m_fileName = path;
    m_continuedIn.clear();
    m_continuationBase.clear();
    m_race.LogCheckpoint(m_race.Checkpoint(TableCheckpoint::Kind::Opened, true, m_fileName));
    // Placed in the table the file replaced: logged again after the checkpoint, so a crash
    // before the next save restores them into this file, and placed below its rows.
    m_race.PlaceAgain(again, false);
    emit fileChanged(m_fileName);
    if (!failure.isEmpty()) {
        throw std::runtime_error(failure.toStdString());
    }
}

bool TableFile::ClearKeepingCopy(QString& failedPath, QString& reason) {
    // What comes while the race is saved and copied is in neither file: it goes into the
    // cleared table (or into the table as it is, when the race could not be kept).
    const RaceTable::Hold hold(m_race);
    // The race is kept: saved to its file, and that file copied beside it.
    if (!m_race.IsEmpty()) {
        if (m_fileName.isEmpty()) {
            m_fileName = AutomaticName();
            emit fileChanged(m_fileName);
        }
        if ((m_race.Book().Modified() || !QFileInfo::exists(m_fileName)) &&
            !SaveTo(m_fileName, &reason)) {
            failedPath = m_fileName;
            return false;
        }
        const QString copy = ClearedCopyName(m_fileName, QDateTime::currentDateTime());
        if (!QFile::copy(m_fileName, copy)) {
            reason = QStringLiteral("the copy of %1 could not be made").arg(m_fileName);
            NoteSaveFailure(copy, reason);
            failedPath = copy;
            return false;
        }
        m_log.WriteLine(QStringLiteral("Table cleared; kept as ") + copy);
    }
    m_race.ClearSheets();
    m_continuedIn.clear();
    m_continuationBase.clear();
    m_race.LogCheckpoint(m_race.Checkpoint(TableCheckpoint::Kind::Cleared, false, m_fileName));
    emit cleared();
    return true;
}

}  // namespace harvel
