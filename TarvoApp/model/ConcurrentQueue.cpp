#include "model/ConcurrentQueue.h"

#include "platform/SerialQueue.h"
#include "platform/SystemLog.h"

#include <pthread.h>

#include <exception>
#include <thread>

namespace tarvoapp {

void ConcurrentQueue::async(std::function<void()> work) const
{
    const QByteArray name = tarvo::SerialQueue::threadName(label_);
    std::thread([name, work = std::move(work)] {
        pthread_setname_np(pthread_self(), name.constData());
        try {
            work();
        } catch (const std::exception& e) {
            tarvo::systemLog(QStringLiteral("work on ") + QString::fromUtf8(name) + QStringLiteral(" failed: ") +
                                    QString::fromUtf8(e.what()));
        } catch (...) {
        }
    }).detach();
}

} // namespace tarvoapp
