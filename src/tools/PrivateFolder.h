#pragma once

#include <QString>

namespace harvel {

// Whether `path` is a folder (not a link to one) that belongs to this user and that no
// one else may enter; `why` says what is wrong otherwise.
[[nodiscard]] bool IsPrivateFolder(const QString& path, QString* why = nullptr);

// Makes `path` (mode 0700) when it is missing, makes our own folder private when others
// may enter but not write to it, then checks it as IsPrivateFolder does.
[[nodiscard]] bool EnsurePrivateFolder(const QString& path, QString* why = nullptr);

// The user's own runtime folder: $XDG_RUNTIME_DIR when it is private, else the folder
// "harvel-<uid>" in the temporary folder, made and checked as ours; "" (and `why`) when
// neither can be trusted.
[[nodiscard]] QString PrivateRuntimeFolder(QString* why = nullptr);

// Where the lock and the journal live: the user's state folder ($XDG_STATE_HOME/harvel),
// made private; when it cannot be, a private folder in the runtime folder, and `problem`
// says why the state folder was refused ("" when it is used).
struct StateFolderChoice {
    QString path;
    QString problem;
};
[[nodiscard]] StateFolderChoice ChooseStateFolder();

}  // namespace harvel
