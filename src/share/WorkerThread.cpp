/*
 * Implements WorkerThread around one shared State. The owner and the detached thread each hold it
 * through a Worker copy, so it lives until both are done. Stop sets stopping, writes the eventfd
 * to wake any poll on it, clears owner under the mutex and then waits a bounded time for running
 * to drop. Post checks owner under the same mutex, so nothing is queued once Stop has cleared it.
 */
#include "share/WorkerThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QMetaObject>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace harvel {

struct WorkerThread::Worker::State {
    std::mutex mutex;
    std::condition_variable ended;
    bool running = false;
    QObject* owner = nullptr;  // guarded by mutex; null once the owner stops the thread
    // Atomic, so Stopping() and Sleep read it without taking the mutex.
    std::atomic<bool> stopping{false};
    // Closed by the State's destructor, which runs when the last Worker copy goes.
    int wakeFd = -1;

    ~State() {
        if (wakeFd >= 0) {
            ::close(wakeFd);
        }
    }
};

bool WorkerThread::Worker::Stopping() const {
    return m_state->stopping;
}

int WorkerThread::Worker::WakeDescriptor() const {
    return m_state->wakeFd;
}

bool WorkerThread::Worker::Sleep(std::chrono::milliseconds time) const {
    if (m_state->stopping) {
        return false;
    }
    // Sleep never reads the eventfd. Once Stop has written it, it stays readable and every poll
    // here returns at once.
    pollfd wake{m_state->wakeFd, POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + time;
    for (;;) {
        // The time left is recomputed each round, so a retry after EINTR does not stretch the
        // sleep.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return !m_state->stopping;
        }
        const int got = ::poll(&wake, 1, static_cast<int>(left.count()));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // A positive result means the eventfd fired. Any error other than EINTR also ends the
        // sleep with false.
        return got == 0 && !m_state->stopping;
    }
}

void WorkerThread::Worker::Post(std::function<void()> call) const {
    // The lock makes the owner check and the queueing one step against Stop clearing owner.
    std::lock_guard lock(m_state->mutex);
    if (m_state->owner != nullptr) {
        // Queued on the owner: dropped by Qt if the owner is deleted before it runs.
        QMetaObject::invokeMethod(m_state->owner, std::move(call), Qt::QueuedConnection);
    }
}

WorkerThread::WorkerThread(QObject* owner) {
    m_worker.m_state = std::make_shared<Worker::State>();
    m_worker.m_state->owner = owner;
    // EFD_NONBLOCK keeps Stop's write from blocking.
    m_worker.m_state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

WorkerThread::~WorkerThread() {
    Stop(std::chrono::milliseconds(500));
}

void WorkerThread::Start(std::function<void(const Worker&)> loop) {
    const std::shared_ptr<Worker::State>& state = m_worker.m_state;
    std::lock_guard lock(state->mutex);
    // One loop at a time. Start does nothing while a loop runs or once Stop has been called.
    if (state->running || state->stopping) {
        return;
    }
    state->running = true;
    // The thread keeps its own Worker (and so the state) for as long as it runs.
    std::thread([worker = m_worker, loop = std::move(loop)] {
        loop(worker);
        // running drops under the mutex, so Stop's wait_for cannot miss the change or the notify.
        std::lock_guard done(worker.m_state->mutex);
        worker.m_state->running = false;
        worker.m_state->ended.notify_all();
    }).detach();
}

void WorkerThread::Stop(std::chrono::milliseconds wait) {
    const std::shared_ptr<Worker::State>& state = m_worker.m_state;
    // Set before the wake, so a loop woken by the write sees that it must stop.
    state->stopping = true;
    if (state->wakeFd >= 0) {
        const std::uint64_t one = 1;
        (void)::write(state->wakeFd, &one, sizeof one);
    }
    std::unique_lock lock(state->mutex);
    // Cleared before waiting, so a Post from a loop still running after a timed-out wait is
    // dropped instead of reaching an owner that may be gone.
    state->owner = nullptr;
    // Returns after at most `wait` even if the loop is still inside a call. The detached thread
    // then runs on with its own copy of the state.
    state->ended.wait_for(lock, wait, [&state] { return !state->running; });
}

}  // namespace harvel
