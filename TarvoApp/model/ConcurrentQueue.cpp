#include "model/ConcurrentQueue.h"

#include "platform/ThreadWork.h"

namespace tarvoapp {

void ConcurrentQueue::async(std::function<void()> work) const
{
    // Whatever the work throws stays on its thread, written to the system log.
    tarvo::ThreadWork::detach(label_, std::move(work));
}

} // namespace tarvoapp
