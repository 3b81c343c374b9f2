#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

namespace harvel {

// A thread for calls that wait on a server. Its loop gets a Worker: it asks Stopping(),
// sleeps with Sleep(), hands news to the owner with Post() and passes the wake descriptor
// to its waits. Stop() wakes every wait at once and waits a bounded time; a thread still
// inside a call that cannot be woken (a name lookup) is left to end by itself: the loop
// owns what it uses, and nothing it posts reaches an owner that is gone.
class WorkerThread {
public:
    class Worker {
    public:
        [[nodiscard]] bool Stopping() const;
        // Sleeps up to `time`; false when woken to stop.
        bool Sleep(std::chrono::milliseconds time) const;
        // Runs `call` on the owner's thread, unless the owner has stopped the thread.
        void Post(std::function<void()> call) const;
        [[nodiscard]] int WakeDescriptor() const;

    private:
        friend class WorkerThread;
        struct State;
        std::shared_ptr<State> m_state;
    };

    explicit WorkerThread(QObject* owner);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    void Start(std::function<void(const Worker& worker)> loop);
    void Stop(std::chrono::milliseconds wait);

private:
    Worker m_worker;
};

}  // namespace harvel
