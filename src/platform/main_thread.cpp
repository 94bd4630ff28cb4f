#include "platform/main_thread.h"

#include <glib.h>

namespace kalvento::platform {

void postToMainThread(std::function<void()> task, TaskPriority priority) {
    auto* heapTask = new std::function<void()>(std::move(task));
    g_idle_add_full(
        priority == TaskPriority::idle ? G_PRIORITY_DEFAULT_IDLE : G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heapTask, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool isMainThread() {
    return g_main_context_is_owner(g_main_context_default());
}

RepeatingTimer::RepeatingTimer(unsigned intervalMilliseconds, std::function<void()> action)
    : action_(std::move(action)) {
    sourceId_ = g_timeout_add(intervalMilliseconds, &RepeatingTimer::fire, this);
}

RepeatingTimer::~RepeatingTimer() {
    invalidate();
}

void RepeatingTimer::invalidate() {
    if (sourceId_ != 0) {
        g_source_remove(sourceId_);
        sourceId_ = 0;
    }
}

int RepeatingTimer::fire(void* self) {
    auto* timer = static_cast<RepeatingTimer*>(self);
    // The action may invalidate the timer; keep the source alive only while it is valid.
    timer->action_();
    return timer->sourceId_ != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace kalvento::platform
