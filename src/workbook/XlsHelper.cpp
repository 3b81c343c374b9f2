#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <csignal>

#include "workbook/XlsAnswer.h"
#include "workbook/XlsFile.h"

namespace harvel {
namespace {

QString HelperPath() {
    const QString name = QStringLiteral("harvel-xlsread");
    if (QCoreApplication::instance() != nullptr) {
        const QString beside = QCoreApplication::applicationDirPath() + u'/' + name;
        if (QFileInfo(beside).isExecutable()) {
            return beside;
        }
    }
    const QString built = QStringLiteral(HARVEL_HELPER_DIR) + u'/' + name;
    return QFileInfo(built).isExecutable() ? built : QStringLiteral(HARVEL_INSTALLED_HELPER);
}

}  // namespace

WorkbookData ReadXls(const QString& path, int* fileType, const XlsReadLimits& limits) {
    if (fileType != nullptr) {
        *fileType = kFileTypeUnreadable;
    }
    if (!QFileInfo(path).isFile()) {
        throw XlsError(
            QStringLiteral("%1 is not a readable workbook (no such file)").arg(path).toStdString());
    }
    QProcess helper;
    helper.setProcessChannelMode(QProcess::SeparateChannels);
    // A full table is a million small texts: huge pages spare the helper most of its
    // page faults (where the kernel offers them on request).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString tunables = environment.value(QStringLiteral("GLIBC_TUNABLES"));
    if (!tunables.contains(QLatin1String("glibc.malloc.hugetlb"))) {
        environment.insert(QStringLiteral("GLIBC_TUNABLES"),
                           (tunables.isEmpty() ? QString() : tunables + u':') +
                               QStringLiteral("glibc.malloc.hugetlb=1"));
    }
    helper.setProcessEnvironment(environment);
    helper.start(
        HelperPath(),
        {QStringLiteral("--memory-mb=%1").arg(std::max<qint64>(1, limits.memoryBytes >> 20)),
         QStringLiteral("--cpu-seconds=%1").arg(limits.cpuSeconds),
         QFileInfo(path).absoluteFilePath()});
    if (!helper.waitForStarted(10000)) {
        throw XlsError("The workbook reader harvel-xlsread could not be started");
    }
    // The answer is read as it comes and the workbook built from it: the helper writes
    // its cells as it reads them, so neither side ever holds the answer whole.
    AnswerReader reader;
    const QDeadlineTimer deadline(60000);
    QByteArray piece(qsizetype{1} << 20, Qt::Uninitialized);
    qint64 received = 0;
    const auto stop = [&helper] {
        helper.kill();
        helper.waitForFinished();
    };
    for (;;) {
        if (helper.bytesAvailable() == 0) {
            if (helper.state() == QProcess::NotRunning) {
                break;
            }
            if (!helper.waitForReadyRead(static_cast<int>(deadline.remainingTime())) &&
                helper.state() != QProcess::NotRunning) {
                stop();
                throw XlsError(QStringLiteral("Reading %1 took too long").arg(path).toStdString());
            }
            continue;
        }
        const qint64 got = helper.read(piece.data(), piece.size());
        if (got <= 0) {
            continue;
        }
        received += got;
        // The helper holds no more than its memory limit, so neither does its answer.
        if (received > limits.memoryBytes) {
            stop();
            throw XlsError(QStringLiteral("%1 is too large to read").arg(path).toStdString());
        }
        try {
            reader.Feed(piece.constData(), static_cast<std::size_t>(got));
        } catch (const TooMuchText& error) {
            stop();
            throw XlsError(QStringLiteral("%1 is too large to read: %2")
                               .arg(path, error.what())
                               .toStdString());
        } catch (const XlsError&) {
            stop();
            throw;
        }
    }
    if (helper.exitStatus() == QProcess::CrashExit) {
        // The limits end the helper with a signal; anything else that kills it is the file's
        // doing as far as the user can tell.
        throw XlsError((helper.exitCode() == SIGXCPU
                            ? QStringLiteral("Reading %1 took more than %2 seconds")
                                  .arg(path)
                                  .arg(limits.cpuSeconds)
                            : QStringLiteral("%1 is not a readable workbook (the reader stopped "
                                             "on it with signal %2)")
                                  .arg(path)
                                  .arg(helper.exitCode()))
                           .toStdString());
    }
    if (helper.exitCode() != 0) {
        // The reader's own word is its last line; a library may have said more before it.
        const QStringList said =
            QString::fromUtf8(helper.readAllStandardError()).trimmed().split(u'\n');
        const QString why = said.isEmpty() ? QString() : said.back().trimmed();
        throw XlsError(
            (why.isEmpty() ? QStringLiteral("%1 is not a readable workbook").arg(path) : why)
                .toStdString());
    }
    return reader.Finish(fileType);
}

}  // namespace harvel
