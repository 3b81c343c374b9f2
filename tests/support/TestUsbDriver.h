/*
 * Plays the USB driver's side of a local-socket connection for tests, with all socket work done on
 * its own QThread through a QObject context moved there. The constructor, HasClient, Send and
 * Disconnect each hand a lambda to Run, which blocks the caller until the driver thread has run
 * it, so m_server and m_client are only touched on that thread. On each new connection the driver
 * greets with API, DRIVER and DEVICES lines, then records every command line and answers it with a
 * STATUS line. Tests steer it through the three atomic fields and read the recorded commands
 * through Commands, which takes the mutex instead of going through Run.
 */
#pragma once

#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <functional>
#include <mutex>

namespace harvel::test {

// A USB driver in the test, on a thread of its own (the bridge waits for its answers):
// answers the bridge's commands and plays the device.
class TestDriver {
public:
    explicit TestDriver(const QString& name) {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        Run([this, name] {
            QLocalServer::removeServer(name);
            m_server = new QLocalServer(&m_context);
            m_server->listen(name);
            QObject::connect(m_server, &QLocalServer::newConnection, &m_context, [this] {
                m_client = m_server->nextPendingConnection();
                Write("API 2.1");
                Write("DRIVER 2.08");
                // devices is read when the bridge connects, so a test must set it before then to
                // change the count that is sent.
                Write("DEVICES " + QByteArray::number(devices.load()));
                QObject::connect(m_client, &QLocalSocket::readyRead, &m_context, [this] {
                    while (m_client->canReadLine()) {
                        const QByteArray command = m_client->readLine().trimmed();
                        {
                            const std::lock_guard lock(m_mutex);
                            m_commands << QString::fromLatin1(command);
                        }
                        // With answers false the command is still recorded, so a test can see what
                        // a hanging driver was sent.
                        if (!answers) {
                            continue;  // a driver that hangs
                        }
                        // Only an OPEN command looks at openStatus: any nonzero value gives the
                        // busy reply, and every other command gets STATUS 0.
                        Write(command.startsWith("OPEN") && openStatus != 0 ? "STATUS 4 Device busy"
                                                                            : "STATUS 0 OK");
                    }
                });
            });
        });
    }
    ~TestDriver() {
        Run([this] {
            // The server is deleted on its own thread before that thread stops, and the client
            // socket taken from it goes with it as its child.
            delete m_server;
            m_server = nullptr;
        });
        m_thread.quit();
        m_thread.wait();
    }
    // Whether the bridge has connected (its connection is taken on the driver's thread).
    [[nodiscard]] bool HasClient() {
        bool has = false;
        Run([this, &has] { has = m_client != nullptr; });
        return has;
    }
    void Send(const QByteArray& line) {
        Run([this, line] { Write(line); });
    }
    void Disconnect() {
        Run([this] {
            if (m_client != nullptr) {
                m_client->disconnectFromServer();
                m_client = nullptr;
            }
        });
    }
    [[nodiscard]] QStringList Commands() {
        const std::lock_guard lock(m_mutex);
        return m_commands;
    }
    std::atomic<int> devices{1};
    std::atomic<int> openStatus{0};
    std::atomic<bool> answers{true};

private:
    void Run(std::function<void()> work) {
        // BlockingQueuedConnection waits until the driver thread has finished work; called from
        // that thread it would wait on itself, so Run is only for other threads.
        QMetaObject::invokeMethod(&m_context, std::move(work), Qt::BlockingQueuedConnection);
    }
    void Write(const QByteArray& line) {
        if (m_client != nullptr) {
            m_client->write(line + '\n');
            m_client->flush();
        }
    }
    QThread m_thread;
    QObject m_context;
    QLocalServer* m_server = nullptr;
    QLocalSocket* m_client = nullptr;
    std::mutex m_mutex;
    QStringList m_commands;
};

}  // namespace harvel::test
