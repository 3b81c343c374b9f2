// Program entry: the application, its four windows, and the handler that shows an error
// which reached the event loop instead of ending the program.
#include <QApplication>
#include <QTimer>
#include <exception>

#include "platform/Errors.h"
#include "platform/HeldInteraction.h"
#include "platform/UsbBridge.h"
#include "platform/widgets/QtInteraction.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"
#include "ui/Unit4.h"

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
    HarvelApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("harvel"));
    harvel::QtInteraction interaction;
    // Boxes raised while the program starts come after its window is shown.
    harvel::HeldInteraction startUp(interaction);
    harvel::SetUi(&startUp);
    try {
        harvel::TForm1 form1(harvel::TForm1Services{nullptr, harvel::DefaultVoraUSBFactory()});
        form1.FormCreate(&form1);
        harvel::TInterface interface(&form1);
        interface.FormCreate(&interface);
        harvel::TTimeSetup timeSetup(&form1);
        timeSetup.FormCreate(&timeSetup);
        harvel::TTableSetup tableSetup(&form1);
        tableSetup.FormCreate(&tableSetup);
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
