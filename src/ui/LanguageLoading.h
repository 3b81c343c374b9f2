#pragma once

#include <QString>
#include <functional>

namespace harvel {

// A dialog's language step at set-up: when `file` (the stored language file, "" for none)
// exists, `loader` loads it; too few entries or an error while reading are told with the
// dialog's fixed messages. A missing file is not told: the main window does that.
void LoadWindowLanguage(const QString& file, const std::function<int(const QString&)>& loader);

}  // namespace harvel
