/*
 * Looks up English source texts under the single context "harvel" in whatever translators are
 * installed, so every text shares one catalogue.
 */
#include "translation/Tr.h"

#include <QCoreApplication>

namespace harvel {

QString Tr(const char* english) {
    return QCoreApplication::translate("harvel", english);
}

QString Tr(const LaterText& text) {
    return text.Text([](const QString& english) {
        return QCoreApplication::translate("harvel", english.toUtf8().constData());
    });
}

}  // namespace harvel
