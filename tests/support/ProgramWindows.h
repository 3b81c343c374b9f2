#pragma once

#include <QDir>
#include <memory>

#include "platform/PortNames.h"
#include "settings/RegTools.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"
#include "ui/Unit4.h"

namespace harvel::test {

// The program's four windows, created and set up in the program's order, with serial
// ports looked up only below `root` and no USB control. Call inside a scratch environment.
class ProgramWindows {
public:
    explicit ProgramWindows(const QString& root) {
        QDir().mkpath(root + QStringLiteral("/ports"));
        QDir().mkpath(root + QStringLiteral("/dev"));
        auto ports = std::make_shared<PortNames>(root + QStringLiteral("/ports"),
                                                 root + QStringLiteral("/dev"),
                                                 root + QStringLiteral("/sys"));
        station = std::make_unique<Station>(StationServices{ports, {}, {}});
        form = std::make_unique<TForm1>(*station);
        form->FormCreate(form.get());
        interface = std::make_unique<TInterface>(form.get());
        interface->FormCreate(interface.get(), station->LanguageFile());
        timeSetup = std::make_unique<TTimeSetup>(form.get());
        timeSetup->FormCreate(timeSetup.get(), station->LanguageFile());
        tableSetup = std::make_unique<TTableSetup>(form.get());
        tableSetup->FormCreate(tableSetup.get(), station->LanguageFile());
        form->SetDialogs(interface.get(), timeSetup.get(), tableSetup.get());
        form->FormShow();
    }
    ~ProgramWindows() {
        form->FormClose();
        tableSetup.reset();
        timeSetup.reset();
        interface.reset();
        form.reset();
        station.reset();
    }
    ProgramWindows(const ProgramWindows&) = delete;
    ProgramWindows& operator=(const ProgramWindows&) = delete;

    // No serial port at start, so that no test sees a port message it did not ask for.
    static void NoPortAtStart() {
        TRegTools().WriteInteger(SettingsKey, QStringLiteral("Com Port"), -1);
    }

    std::unique_ptr<Station> station;  // the window shows it: goes after it
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TInterface> interface;
    std::unique_ptr<TTimeSetup> timeSetup;
    std::unique_ptr<TTableSetup> tableSetup;
};

}  // namespace harvel::test
