// The main window's impulse handler and the crash recovery question: the race table logs
// and places; the window asks and tells.
#include <QFileInfo>
#include <QLabel>
#include <QTimer>

#include "platform/Interaction.h"
#include "translation/Tr.h"
#include "ui/Unit1.h"
#include "widgets/StatusPanel.h"

namespace harvel {

void TForm1::ShowArrival() {
    // The clock panel at the first impulse, then with the second's look at the panels: a
    // text and colour set per impulse would lay the status bar out at line rate.
    if (!m_status->DeviceClockShown()) {
        m_status->ShowDeviceClock();
    }
    if (!m_station.Reading()) {
        m_status->ShowLinkMark();  // else once at the reading's end
    }
}

void TForm1::TellPlacementError(const QString& why) {
    // One box until the user closes it; it opens after the placing loop, which goes on.
    if (m_placementErrorShown) {
        return;
    }
    m_placementErrorShown = true;
    QTimer::singleShot(0, this, [this, why] {
        Ui().ShowMessage(Tr("Error Processing Vora Data") + u'\n' + why);
        m_placementErrorShown = false;
    });
}

namespace {

// What the two records of a crashed run could not give: lines that did not read, whether
// every impulse was found all the same, impulses they hold differently.
QString DamageNote(const RecoveryOffer& run) {
    QStringList parts;
    if (run.unreadable == 1) {
        parts << Tr("1 line of the race's journal could not be read");
    } else if (run.unreadable > 1) {
        parts << Tr("%1 lines of the race's journal could not be read").arg(run.unreadable);
    }
    if (run.logUnreadable == 1) {
        parts << Tr("1 line of the debug log could not be read");
    } else if (run.logUnreadable > 1) {
        parts << Tr("%1 lines of the debug log could not be read").arg(run.logUnreadable);
    }
    if (run.lostInBoth == 1) {
        parts << Tr("1 impulse could be read in neither");
    } else if (run.lostInBoth > 1) {
        parts << Tr("%1 impulses could be read in neither").arg(run.lostInBoth);
    } else if (run.unreadable > 0 && run.logUnreadable > 0) {
        parts << Tr("every impulse was found in the other record");
    } else if (run.unreadable > 0) {
        parts << Tr("every impulse was found in the debug log");
    } else if (run.logUnreadable > 0) {
        parts << Tr("every impulse was found in the journal");
    }
    if (run.differing == 1) {
        parts << Tr(
            "1 impulse differs between the journal and the debug log; the journal's "
            "is offered");
    } else if (run.differing > 1) {
        parts << Tr("%1 impulses differ between the journal and the debug log; the journal's "
                    "are offered")
                     .arg(run.differing);
    }
    return parts.isEmpty() ? QString() : parts.join(QStringLiteral("; ")) + u'.';
}

}  // namespace

void TForm1::OfferRecovery() {
    // Oldest first; each answer is kept, so a crash while a question is up asks it again.
    while (const std::optional<RecoveryOffer> run = m_station.RecoveryOffered()) {
        const QString file = run->file;
        QString text =
            Tr("%1 impulses received after the last save of %2 were not saved. Restore them?")
                .arg(run->unsaved)
                .arg(file.isEmpty() ? Tr("the table") : file);
        const QString damage = DamageNote(*run);
        if (!damage.isEmpty()) {
            text += u'\n' + damage;
        }
        const bool restore =
            Ui().MessageBox(text, QStringLiteral("Vora Harvel"), MessageButtons::YesNo,
                            MessageIcon::Question) == MessageResult::Yes;
        if (!restore) {
            m_station.DismissRecovery();
            continue;
        }
        const QString failure = m_station.RestoreRecovery();
        if (!failure.isEmpty()) {
            Ui().MessageBox(ComText(msg::OpenFailed) + u'\n' + file + QStringLiteral(": ") +
                                failure + u'\n' +
                                Tr("The restored race is saved as %1").arg(m_station.FileName()),
                            ComText(msg::Error), MessageButtons::Ok, MessageIcon::None);
        }
    }
    // A crash that left nothing unsaved: the race goes on in its file.
    const QString continued = m_station.ContinueAfterCrash();
    if (!continued.isEmpty()) {
        m_status->ShowNotice(Tr("Going on in %1 after the program ended unexpectedly")
                                 .arg(QFileInfo(continued).fileName()));
    }
}

}  // namespace harvel
