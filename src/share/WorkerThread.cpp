#include "share/WorkerThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace harvel {

struct WorkerThread::State {
    std::mutex mutex;
    std::condition_variable ended;
    bool running = false;
    QObject* owner = nullptr;  // guarded by mutex; null once the owner stops
    std::atomic<bool> stopping{false};
    int wakeFd = -1;

    ~State() {
        if (wakeFd >= 0) {
            ::close(wakeFd);
        }
    }
};

WorkerThread::WorkerThread(QObject* owner) : m_state(std::make_shared<State>()) {
    m_state->owner = owner;
    m_state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

WorkerThread::~WorkerThread() {
    Stop(std::chrono::milliseconds(2000));
}

void WorkerThread::Start(std::function<void(int)> loop) {
    std::lock_guard lock(m_state->mutex);
    if (m_state->running) {
        return;
    }
    m_state->running = true;
    std::thread([state = m_state, loop = std::move(loop)] {
        loop(state->wakeFd);
        std::lock_guard done(state->mutex);
        state->running = false;
        state->ended.notify_all();
    }).detach();
}

void WorkerThread::Stop(std::chrono::milliseconds wait) {
    m_state->stopping = true;
    if (m_state->wakeFd >= 0) {
        const std::uint64_t one = 1;
        (void)::write(m_state->wakeFd, &one, sizeof one);
    }
    std::unique_lock lock(m_state->mutex);
    m_state->owner = nullptr;
    m_state->ended.wait_for(lock, wait, [this] { return !m_state->running; });
}

bool WorkerThread::Stopping() const {
    return m_state->stopping;
}

bool WorkerThread::Sleep(std::chrono::milliseconds time) const {
    if (m_state->stopping) {
        return false;
    }
    pollfd wake{m_state->wakeFd, POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + time;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return !m_state->stopping;
        }
        const int got = ::poll(&wake, 1, static_cast<int>(left.count()));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got == 0 && !m_state->stopping;
    }
}

void WorkerThread::Post(std::function<void()> call) {
    std::lock_guard lock(m_state->mutex);
    if (m_state->owner != nullptr) {
        // Queued on the owner: dropped by Qt if the owner is deleted before it runs.
        QMetaObject::invokeMethod(m_state->owner, std::move(call), Qt::QueuedConnection);
    }
}

}  // namespace harvel
