// Program entry: the application, its four windows, and the handler that shows an error
// which reached the event loop instead of ending the program.
#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <exception>

#include "app/CommandLine.h"
#include "platform/Errors.h"
#include "platform/HeldInteraction.h"
#include "platform/SingleInstance.h"
#include "platform/UsbBridge.h"
#include "station/Station.h"
#include "tools/HugePageMalloc.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"
#include "ui/Unit4.h"
#include "widgets/QtInteraction.h"

namespace {

class HarvelApplication final : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const harvel::EAbort&) {
            return false;
        } catch (const std::exception& error) {
            harvel::Ui().ShowException(QString::fromLocal8Bit(error.what()));
            return false;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> answered = harvel::AnswerCommandLine(argc, argv)) {
        return *answered;
    }
    harvel::RunWithHugePageMalloc(argv);
    // Without TZ the C library looks at /etc/localtime again at every local time (each
    // impulse's log line); named once, the zone is read once. A zone set by the user stays.
    if (qEnvironmentVariableIsEmpty("TZ") && QFileInfo::exists(QStringLiteral("/etc/localtime"))) {
        qputenv("TZ", ":/etc/localtime");
    }
    HarvelApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("harvel"));
    harvel::QtInteraction interaction;
    // A second start (a double click while it runs) brings the running window forward and
    // ends: two programs would keep one race in the same journal and files.
    harvel::SingleInstance instance(harvel::SingleInstance::DefaultLockPath(),
                                    harvel::SingleInstance::DefaultSocketPath());
    if (!instance.Acquire()) {
        if (!instance.AskOtherToShow()) {
            const long long other = instance.OtherProcess();
            interaction.MessageBox(
                other > 0
                    ? QStringLiteral("Vora Harvel is already running (process %1).").arg(other)
                    : QStringLiteral("Vora Harvel is already running."),
                QStringLiteral("Vora Harvel"), harvel::MessageButtons::Ok,
                harvel::MessageIcon::Information);
        }
        return 0;
    }
    // Boxes raised while the program starts come after its window is shown.
    harvel::HeldInteraction startUp(interaction);
    harvel::SetUi(&startUp);
    try {
        // The station first, then the window that shows it.
        harvel::Station station(
            harvel::StationServices{nullptr, harvel::DefaultVoraUSBFactory(), QString()});
        harvel::TForm1 form1(station);
        QObject::connect(&instance, &harvel::SingleInstance::showRequested, &form1, [&form1] {
            form1.setWindowState((form1.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
            form1.show();
            form1.raise();
            form1.activateWindow();
        });
        form1.FormCreate(&form1);
        harvel::TInterface interface(&form1);
        interface.FormCreate(&interface, station.LanguageFile());
        harvel::TTimeSetup timeSetup(&form1);
        timeSetup.FormCreate(&timeSetup, station.LanguageFile());
        harvel::TTableSetup tableSetup(&form1);
        tableSetup.FormCreate(&tableSetup, station.LanguageFile());
        form1.SetDialogs(&interface, &timeSetup, &tableSetup);
        form1.show();
        QTimer::singleShot(0, &form1, [&startUp] { startUp.Release(); });
        const int result = QApplication::exec();
        harvel::SetUi(nullptr);
        return result;
    } catch (const std::exception& error) {
        interaction.ShowException(QString::fromLocal8Bit(error.what()));
        harvel::SetUi(nullptr);
        return 1;
    }
}
