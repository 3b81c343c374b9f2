#pragma once

#include <QByteArray>
#include <cstddef>

namespace harvel {

// A workbook stream encrypted with RC4 (the plain scheme or CryptoAPI), which spreadsheets
// use with a fixed default password for files that are only protected against changes:
// decrypts `stream` in place from `from` (the first record after FILEPASS, whose body is
// `filePass`). Record headers and the records the format leaves in clear stay as they
// are. Raises XlsError when the file needs a password of its own or uses another scheme.
void DecryptBiff8(QByteArray& stream, std::size_t from, const QByteArray& filePass);

// Raises the XlsError that tells the user a file needs its password.
[[noreturn]] void PasswordProtected();

}  // namespace harvel
