#pragma once

#include <functional>

namespace harvel {

// Runs `work` on a worker thread while this thread's events go on (impulses, timers,
// repaints; not the user's input, which would start another command meanwhile). What
// `work` throws is thrown here.
void RunApart(const std::function<void()>& work);

// True while this thread waits in RunApart. A box opened then would hold the caller
// (a save, with the race held behind it) until the box is answered.
[[nodiscard]] bool ApartWorkRunning();

// Runs `then` once no RunApart waits any more, from the event loop after the outermost
// one has returned; at once when none waits.
void AfterApartWork(std::function<void()> then);

}  // namespace harvel
