#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace harvel {

// A thread for calls that wait on a server: its loop asks Stopping() and sleeps with
// Sleep(); Stop() wakes every wait at once (the wake descriptor) and waits a bounded time.
// A thread still inside a call that cannot be woken (a name lookup) is left to end by
// itself: it owns what it uses, and nothing it posts reaches an owner that is gone.
class WorkerThread {
public:
    explicit WorkerThread(QObject* owner);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Runs `loop` on the thread; `loop` gets the wake descriptor for its waits.
    void Start(std::function<void(int wakeFd)> loop);
    void Stop(std::chrono::milliseconds wait);
    [[nodiscard]] bool Stopping() const;
    // Sleeps up to `time`; false when woken to stop.
    bool Sleep(std::chrono::milliseconds time) const;
    // Runs `call` on the owner's thread, unless the owner is gone by then.
    void Post(std::function<void()> call);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace harvel
