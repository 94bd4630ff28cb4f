#pragma once

#include <functional>

namespace kalvento::platform {

enum class TaskPriority {
    normal,  // with the timers and input
    idle,    // once nothing else is waiting
};

// Runs task later on the main thread (the default GLib main context), from any thread.
void postToMainThread(std::function<void()> task, TaskPriority priority = TaskPriority::normal);

// True on the thread that owns the default main context.
bool isMainThread();

// A GLib timeout owned by C++: it stops when invalidated or destroyed.
class RepeatingTimer {
  public:
    RepeatingTimer(unsigned intervalMilliseconds, std::function<void()> action);
    ~RepeatingTimer();
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    void invalidate();
    bool isValid() const { return sourceId_ != 0; }

  private:
    static int fire(void* self);
    unsigned sourceId_ = 0;
    std::function<void()> action_;
};

}  // namespace kalvento::platform
