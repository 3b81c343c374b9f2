#include "platform/ApartWork.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <utility>
#include <vector>

namespace harvel {
namespace {

// The user-interface thread's alone: RunApart is only ever called there.
int g_depth = 0;
std::vector<std::function<void()>> g_waiting;

void RunWaiting() {
    if (g_depth != 0) {
        return;  // another RunApart began before this turn came: its end runs them
    }
    auto waiting = std::exchange(g_waiting, {});
    for (const auto& then : waiting) {
        then();
    }
}

}  // namespace

void RunApart(const std::function<void()>& work) {
    std::exception_ptr failure;
    QFutureWatcher<void> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run([&work, &failure] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    ++g_depth;
    if (!watcher.isFinished()) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    watcher.waitForFinished();
    if (--g_depth == 0 && !g_waiting.empty()) {
        // From the loop, not from here: the caller finishes what it held first.
        QTimer::singleShot(0, &RunWaiting);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

bool ApartWorkRunning() {
    return g_depth != 0;
}

void AfterApartWork(std::function<void()> then) {
    if (g_depth == 0) {
        then();
        return;
    }
    g_waiting.push_back(std::move(then));
}

}  // namespace harvel
