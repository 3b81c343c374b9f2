#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QDialog;
class QWidget;

namespace harvel {

enum class BeepKind { Default, Asterisk, Exclamation, Hand, Question };
// YesNo has Yes as its default button; YesNoDefaultNo has No, for questions whose Yes
// throws something away.
enum class MessageButtons { Ok, YesNo, YesNoDefaultNo, YesNoCancel };
enum class MessageIcon { None, Question, Warning, Error, Information };
enum class MessageResult { Ok, Yes, No, Cancel };

// The answer that changes nothing: Ok to a notice, Cancel where it is offered, else No.
[[nodiscard]] MessageResult NeutralAnswer(MessageButtons buttons);

struct FileDialogOptions {
    QString title;
    QString folder;         // initial folder
    QString fileName;       // initial file name
    QStringList filters;    // "Excel Files (*.xls)"
    QString defaultSuffix;  // added to a name typed without one
    // A save asks before it replaces an existing file, except this one (the race's own).
    QString ownFile;
};

// Everything that asks or tells the user, or sounds, goes through here: the program
// uses the Qt implementation, tests a scripted one that records and answers.
class Interaction {
public:
    virtual ~Interaction() = default;

    virtual void Beep(BeepKind kind) = 0;
    // The application message box; only Yes counts as agreement.
    virtual MessageResult MessageBox(const QString& text, const QString& caption,
                                     MessageButtons buttons, MessageIcon icon) = 0;
    // Changes the text of the open box with `caption`, the newest when several are open;
    // false when none is.
    virtual bool ChangeOpenBox(const QString& caption, const QString& text) {
        (void)caption;
        (void)text;
        return false;
    }
    // A plain message with an OK button.
    virtual void ShowMessage(const QString& text) = 0;
    // The application's exception dialog for an error that reached the event loop.
    virtual void ShowException(const QString& message) = 0;
    virtual std::optional<QString> OpenFileName(QWidget* parent,
                                                const FileDialogOptions& options) = 0;
    virtual std::optional<QString> SaveFileName(QWidget* parent,
                                                const FileDialogOptions& options) = 0;
    // Runs the dialog modally; returns its result code (QDialog::Accepted / Rejected).
    virtual int ShowModal(QDialog& dialog) = 0;
};

// A filter in the form "Excel Files|*.xls|All Files|*.*" (description and pattern pairs)
// as the file dialogs take it: "Excel Files (*.xls)", "All Files (*)".
[[nodiscard]] QStringList FileDialogFilters(const QString& pairs);

// The interaction in use; without one installed, a quiet one that answers No/Cancel.
[[nodiscard]] Interaction& Ui();
// Installs `interaction` (not owned) and returns the previous one; nullptr restores the
// quiet default.
Interaction* SetUi(Interaction* interaction);

}  // namespace harvel
