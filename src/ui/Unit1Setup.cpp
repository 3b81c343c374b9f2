// The main window's setup commands: the two setup dialogs and the language file.
#include <QAction>
#include <QComboBox>
#include <QFileInfo>

#include "platform/Interaction.h"
#include "settings/SettingsValues.h"
#include "translation/ProgramLanguage.h"
#include "ui/LanguageLoading.h"
#include "ui/LoadLanguageCodeForm1.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"
#include "ui/Unit4.h"

namespace harvel {

// Nothing happens when the dialog was never made. The dialog gets the table's channel-to-time
// assignment and windows, and the station gets the dialog's result only when the dialog ends with
// OK.
void TForm1::TimeSetup1Click() {
    if (m_timeSetup == nullptr) {
        return;
    }
    const TableState& table = m_station.Table();
    // Show copies the values into the dialog, so edits made while it is open change only that
    // copy, and Cancel leaves the table as it was.
    m_timeSetup->Show({table.ChannelCorrespondingTime, table.CorrespondingTimeWindow});
    if (Ui().ShowModal(*m_timeSetup) == QDialog::Accepted) {
        const ChannelTimes& chosen = m_timeSetup->Chosen();
        m_station.SetChannelTimes(chosen.correspondingTime, chosen.window);
    }
}

void TForm1::ColumnSetup1Click() {
    if (m_tableSetup == nullptr) {
        return;
    }
    const TableState& table = m_station.Table();
    m_tableSetup->ShowColumns(table.ChannelColumn);
    // On Cancel the table's columns stay as they are; the chosen columns are worked out from the
    // current ones only after OK.
    if (Ui().ShowModal(*m_tableSetup) != QDialog::Accepted) {
        return;
    }
    m_station.SetChannelColumns(m_tableSetup->ChosenColumns(table.ChannelColumn));
}

void TForm1::LoadLanguageAtSetUp() {
    const QString file = m_station.LanguageFile();
    // The added texts are loaded even when the name is empty or names no file (with an empty name
    // then), so RetranslateAdded below always has a set to apply.
    m_station.LoadAddedTexts(QFileInfo(file).isFile() ? file : QString());
    RetranslateAdded();
    // No stored language file is the normal case and is not reported.
    if (file.isEmpty()) {
        return;
    }
    if (!QFileInfo(file).isFile()) {
        Ui().MessageBox(ComText(msg::LanguageNotLoaded), ComText(msg::LanguageLoadError),
                        MessageButtons::Ok, MessageIcon::None);
        return;
    }
    try {
        // A negative result from the loader is reported as an incomplete language file; a thrown
        // error is logged with its text and reported as a load error.
        if (LoadLanguageForm1(*this, m_messageTexts, file) < 0) {
            Ui().ShowMessage(ComText(msg::LanguageIncomplete));
        }
    } catch (const std::exception& error) {
        m_station.LogLanguageFileError(QString::fromLocal8Bit(error.what()));
        Ui().ShowMessage(ComText(msg::LanguageLoadError));
    }
}

void TForm1::Language1Click() {
    FileDialogOptions options;
    options.folder = LanguageFolder();
    options.filters = FileDialogFilters(m_languageFilter);
    const auto chosen = Ui().OpenFileName(this, options);
    if (!chosen) {
        return;
    }
    const QFileInfo file(*chosen);
    if (!file.isFile()) {
        Ui().MessageBox(ComText(msg::LanguageNotLoaded2), ComText(msg::LanguageLoadError2),
                        MessageButtons::Ok, MessageIcon::None);
        return;
    }
    // The path is stored before the close query, so a refused close still leaves the new file in
    // the settings for the next start, as the restart message says.
    Write(m_station.Settings(), settings::LanguageFile, file.absoluteFilePath());
    if (!FormCloseQuery()) {
        Ui().MessageBox(ComText(msg::RestartForLanguage), ComText(msg::RestartCaption),
                        MessageButtons::Ok, MessageIcon::None);
        return;
    }
    // Every window set up again in place, which loads the new file; not a creation, so
    // no window adapts its layout a second time.
    QObject* sender = Action("Language1");
    // True only while the windows are closed and set up again below; cleared after FormShow.
    m_languageChange = true;
    FormClose();
    FormCreate(sender);
    const QString language = m_station.LanguageFile();
    if (m_interface != nullptr) {
        m_interface->FormCreate(sender, language);
    }
    if (m_timeSetup != nullptr) {
        m_timeSetup->FormCreate(sender, language);
    }
    if (m_tableSetup != nullptr) {
        m_tableSetup->FormCreate(sender, language);
    }
    FormShow();
    m_languageChange = false;
}

}  // namespace harvel
