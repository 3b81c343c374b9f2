/*
 * Edits where, and under which name, this station shares its impulses, and tests the connection
 * without blocking the window. SetSettings fills the fields, and Settings reads them back trimmed.
 * On Ok, done keeps the dialog open while the connection string or the station name has a problem,
 * and shows why in the answer area. TestConnection numbers each test in a counter shared with its
 * thread, runs TestShareConnection on a detached thread and posts the answer to the window's
 * thread. There the answer is shown only if the dialog still exists and no later test has begun.
 */
#include "ui/ShareDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <thread>

#include "share/ShareDatabase.h"
#include "station/RaceSharing.h"
#include "translation/Tr.h"

namespace harvel {

// The steps run in order and the first failure's words are returned: the string's own check, the
// connection, then the schema. *good turns true only when all of them pass; good must not be null.
QString TestShareConnection(const QString& connection, bool* good) {
    *good = false;
    const QString problem = ConnectionProblem(connection);
    if (!problem.isEmpty()) {
        return problem;
    }
    ShareDatabase db;
    const QString why = db.Connect(connection);
    if (!why.isEmpty()) {
        return why;
    }
    // Read before the schema check, so that both answers can name the server.
    const QString server = db.ServerVersion();
    const QString schema = db.EnsureSchema();
    if (!schema.isEmpty()) {
        return Tr("Connected to %1, but the schema harvel cannot be used: %2").arg(server, schema);
    }
    *good = true;
    return Tr("Connected to %1; the schema harvel is ready.").arg(server);
}

// Every widget is a child of the dialog. The counter is shared so that a test's thread can still
// read it after the dialog is gone.
ShareDialog::ShareDialog(QWidget* parent)
    : QDialog(parent),
      m_enable(new QCheckBox(this)),
      m_connection(new QLineEdit(this)),
      m_station(new QLineEdit(this)),
      m_test(new QPushButton(this)),
      m_result(new QLabel(this)),
      m_resultArea(new QScrollArea(this)),
      m_help(new QLabel(this)),
      m_tests(std::make_shared<int>(0)) {
    setObjectName(QStringLiteral("ShareSetup"));
    m_enable->setObjectName(QStringLiteral("ShareEnable"));
    m_connection->setObjectName(QStringLiteral("ShareConnection"));
    m_station->setObjectName(QStringLiteral("StationName"));
    m_station->setMaxLength(ShareDatabase::kMostNameLength);
    m_test->setObjectName(QStringLiteral("TestConnection"));
    m_result->setObjectName(QStringLiteral("TestResult"));
    m_result->setTextFormat(Qt::PlainText);
    m_result->setWordWrap(true);
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_result->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_resultArea->setObjectName(QStringLiteral("TestResultArea"));
    m_resultArea->setWidget(m_result);
    m_resultArea->setWidgetResizable(true);
    m_resultArea->setFrameShape(QFrame::NoFrame);
    m_resultArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Four lines of the font plus 4 pixels, fixed: a long answer scrolls inside the area and the
    // fields never move.
    m_resultArea->setFixedHeight(m_result->fontMetrics().lineSpacing() * 4 + 4);
    m_help->setTextFormat(Qt::PlainText);
    m_help->setWordWrap(true);
    m_connection->setMinimumWidth(380);
    auto* form = new QFormLayout;
    form->addRow(m_enable);
    // Retranslate replaces these row texts, finding the labels through labelForField.
    form->addRow(QStringLiteral("connection"), m_connection);
    form->addRow(QStringLiteral("station"), m_station);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("ShareButtons"));
    // With ActionRole, the Test button neither accepts nor rejects the dialog.
    buttons->addButton(m_test, QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_test, &QPushButton::clicked, this, &ShareDialog::TestConnection);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_help);
    layout->addWidget(m_resultArea);
    layout->addWidget(buttons);
    Retranslate();
}

// Runs on the window's thread, where the answers are shown too, so any answer still queued sees
// the raised number.
ShareDialog::~ShareDialog() {
    ++*m_tests;  // a test still running answers nobody
}

void ShareDialog::Retranslate() {
    setWindowTitle(Tr("Shared race"));
    m_enable->setText(Tr("Send this station's impulses to the shared race's database"));
    // If no QFormLayout is found, or a label is of another type, those texts stay as they are.
    auto* form = findChild<QFormLayout*>();
    if (form != nullptr) {
        if (auto* label = qobject_cast<QLabel*>(form->labelForField(m_connection))) {
            label->setText(Tr("Connection:"));
        }
        if (auto* label = qobject_cast<QLabel*>(form->labelForField(m_station))) {
            label->setText(Tr("Station name:"));
        }
    }
    // The placeholder is an example string and stays untranslated.
    m_connection->setPlaceholderText(QStringLiteral("host=office dbname=race user=finish"));
    m_help->setText(
        Tr("A libpq connection string or a service of ~/.pg_service.conf. The password goes in "
           "~/.pgpass, never here; with sslmode verify-full the server's certificate is checked."));
    m_test->setText(Tr("Test connection"));
}

// Loads a stored value whole. Any earlier answer is cleared, and a stored name that would be
// refused is flagged at once.
void ShareDialog::SetSettings(const ShareSettings& settings) {
    m_enable->setChecked(settings.enabled);
    m_connection->setText(settings.connection);
    // A longer stored name is shown whole and refused, never cut short unseen.
    m_station->setMaxLength(
        std::max<int>(ShareDatabase::kMostNameLength, static_cast<int>(settings.station.size())));
    m_station->setText(settings.station);
    m_result->clear();
    // The refusal shows before the user presses Ok, and done would refuse the name then anyway.
    if (const QString problem = StationNameProblem(settings.station); !problem.isEmpty()) {
        ShowTestResult(problem, false);
    }
}

// Trimmed, so spaces around a name or string are neither stored nor compared.
ShareSettings ShareDialog::Settings() const {
    return {m_enable->isChecked(), m_connection->text().trimmed(), m_station->text().trimmed()};
}

QString ShareDialog::TestResult() const {
    return m_result->text();
}

// Cancel always closes. Ok closes only after all three checks pass; otherwise the first failure is
// shown in red and the dialog stays open.
void ShareDialog::done(int result) {
    if (result == QDialog::Accepted) {
        // Never stored: a password, or a string libpq cannot read.
        const QString problem = ConnectionProblem(Settings().connection);
        if (!problem.isEmpty()) {
            ShowTestResult(problem, false);
            return;
        }
        // An empty name is refused here on its own, before StationNameProblem sees it.
        if (Settings().station.isEmpty()) {
            ShowTestResult(Tr("The station needs a name."), false);
            return;
        }
        if (const QString problem = StationNameProblem(Settings().station); !problem.isEmpty()) {
            ShowTestResult(problem, false);
            return;
        }
    }
    QDialog::done(result);
}

void ShareDialog::TestConnection() {
    // Each test takes the next number, and only the latest test's answer is shown.
    const int test = ++*m_tests;
    ShowTestResult(Tr("Testing…"), true);
    QPointer<ShareDialog> dialog(this);
    // The thread gets copies of the guarded pointer, the counter, its number and the string, never
    // the dialog itself. It is detached, so nothing waits for it, and closing the dialog does not
    // stop it.
    std::thread([dialog, tests = m_tests, test, connection = Settings().connection] {
        bool good = false;
        const QString text = TestShareConnection(connection, &good);
        // The dialog's own thread shows it, if the dialog is still there for it.
        QMetaObject::invokeMethod(
            qApp,
            [dialog, tests, test, text, good] {
                // Both checks run on the window's thread, where the dialog is deleted, so the
                // dialog cannot go away between the check and its use.
                if (dialog && *tests == test) {
                    dialog->ShowTestResult(text, good);
                }
            },
            Qt::QueuedConnection);
    }).detach();
}

void ShareDialog::ShowTestResult(const QString& text, bool good) {
    m_result->setText(text);
    // Only a failure is red. "Testing…" is shown as good, so it is not red.
    m_result->setStyleSheet(good ? QString() : QStringLiteral("color: #c00000"));
}

}  // namespace harvel
