/*
 * Keeps one process per user. It takes an exclusive flock on a pid file, and the holder serves
 * show requests on a local socket. Acquire takes the lock, writes the pid and only then starts
 * listening. A later process that fails Acquire can read the holder's pid with OtherProcess and
 * use AskOtherToShow to send "show" and wait for "shown". The destructor closes the server and the
 * descriptor, and closing the descriptor releases the lock.
 */
#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include "tools/ConfigFolder.h"
#include "tools/PrivateFolder.h"

namespace harvel {
namespace {

// Bounds each of the two waits in AskOtherToShow, connecting and then replying, so a silent peer
// costs at most about three seconds.
constexpr int kAnswerMs = 1500;
// Both sides search for the trimmed word inside what one read returns, so extra bytes around it do
// no harm.
const QByteArray kShow = QByteArrayLiteral("show\n");
const QByteArray kShown = QByteArrayLiteral("shown\n");

}  // namespace

SingleInstance::SingleInstance(QString lockPath, QString socketPath, QObject* parent)
    : QObject(parent), m_lockPath(std::move(lockPath)), m_socketPath(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
    if (m_server != nullptr) {
        m_server->close();
    }
    if (m_fd >= 0) {
        ::close(m_fd);  // the lock goes with it
    }
}

QString SingleInstance::DefaultLockPath() {
    return ChooseStateFolder().path + QStringLiteral("/instance.lock");
}

QString SingleInstance::DefaultSocketPath() {
    // Beside the lock: a program with a state folder of its own (the demo) has its own.
    return QFileInfo(DefaultLockPath()).path() + QStringLiteral("/instance.socket");
}

bool SingleInstance::Acquire() {
    const QString folder = QFileInfo(m_lockPath).path();
    // Creates only the parent; EnsurePrivateFolder then handles the lock folder itself.
    QDir().mkpath(QFileInfo(folder).path());
    if (!EnsurePrivateFolder(folder)) {
        return true;  // no place for a lock: the program still runs
    }
    // O_NOFOLLOW refuses a symlink at the lock path, O_NONBLOCK keeps open from hanging on a FIFO,
    // and 0600 keeps the file to its owner.
    m_fd = ::open(QFile::encodeName(m_lockPath).constData(),
                  O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        return true;
    }
    // LOCK_NB makes a held lock fail at once instead of blocking, which means another instance is
    // running.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
    // Truncating first keeps a longer old pid from leaving digits behind the new one; a failed
    // write still keeps the lock.
    if (::ftruncate(m_fd, 0) == 0) {
        (void)::pwrite(m_fd, pid.constData(), static_cast<std::size_t>(pid.size()), 0);
    }
    if (!m_socketPath.isEmpty()) {
        // Ours alone now: a socket left by a crash goes.
        QLocalServer::removeServer(m_socketPath);
        m_server = new QLocalServer(this);
        // UserAccessOption lets only this user connect.
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        // A failed listen still returns true: the program runs, but second starts get no answer.
        if (m_server->listen(m_socketPath)) {
            connect(m_server, &QLocalServer::newConnection, this, [this] {
                while (QLocalSocket* peer = m_server->nextPendingConnection()) {
                    // Each peer is deleted once it disconnects.
                    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
                    connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                        if (peer->readAll().contains(kShow.trimmed())) {
                            emit showRequested();
                            peer->write(kShown);
                            peer->flush();
                        }
                    });
                }
            });
        }
    }
    return true;
}

long long SingleInstance::OtherProcess() const {
    // Never waits: a lock that is a pipe names no process.
    const int fd = ::open(QFile::encodeName(m_lockPath).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    struct stat info {};
    // The zeroed buffer and the read limit of 31 bytes leave room for a terminating zero.
    char text[32] = {};
    const ssize_t got =
        ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? ::read(fd, text, sizeof text - 1) : -1;
    ::close(fd);
    // Takes the first line as a number: "1234\n" gives 1234, and text that is not a number gives
    // 0.
    return got > 0 ? QByteArray(text, static_cast<qsizetype>(got))
                         .split('\n')
                         .value(0)
                         .trimmed()
                         .toLongLong()
                   : 0;
}

bool SingleInstance::AskOtherToShow() const {
    if (m_socketPath.isEmpty()) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(kAnswerMs)) {
        return false;
    }
    socket.write(kShow);
    socket.flush();
    return socket.waitForReadyRead(kAnswerMs) && socket.readAll().contains(kShown.trimmed());
}

}  // namespace harvel
