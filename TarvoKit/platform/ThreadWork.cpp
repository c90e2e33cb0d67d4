/*
 * Runs work so that what it throws becomes an exception_ptr instead of leaving the thread.
 * quietly() catches, run() adds a log line worded by describe(), and detach() calls run() on a new
 * thread, where the returned error is dropped and only the log line tells of it.
 */
#include "platform/ThreadWork.h"

#include "platform/SerialQueue.h"
#include "platform/SystemLog.h"

#include <pthread.h>

#include <thread>

namespace tarvo::ThreadWork {

std::exception_ptr quietly(const std::function<void()>& work) noexcept
{
    try {
        if (work) work();
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}

std::exception_ptr run(const QString& what, const std::function<void()>& work) noexcept
{
    std::exception_ptr error = quietly(work);
    if (error) {
        // Building the text can throw too, and an exception leaving this noexcept function would
        // end the program.
        try {
            systemLog(what + QStringLiteral(" failed: ") + describe(error));
        } catch (...) {
            // The log itself failed: the failure is still handed back.
        }
    }
    return error;
}

void detach(const QString& name, std::function<void()> work)
{
    std::thread([name, work = std::move(work)] {
        ::pthread_setname_np(::pthread_self(), SerialQueue::threadName(name).constData());
        run(name, work);
    }).detach();
}

QString describe(const std::exception_ptr& error)
{
    if (!error) return {};
    try {
        // An exception_ptr cannot be inspected directly; rethrowing lets the handlers sort it by
        // type.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("an unknown failure");
    }
}

} // namespace tarvo::ThreadWork
