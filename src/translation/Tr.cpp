#include "translation/Tr.h"

#include <QCoreApplication>

namespace harvel {

QString Tr(const char* english) {
    return QCoreApplication::translate("harvel", english);
}

}  // namespace harvel
