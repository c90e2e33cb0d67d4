#pragma once
// Work handed to a thread of its own. An exception that leaves a thread's function ends the whole
// program (std::terminate): one disk that does not answer, or one record that cannot be read, would
// take every other card and disk down with it. So whatever is handed to a thread is run here, and
// whatever it throws stays here: it is written to the system log and handed back to whoever wants
// to say it (as the failure of the disk or the step the work was for), never rethrown.
#include <QString>

#include <exception>
#include <functional>

namespace tarvo::ThreadWork {

// Runs `work` and keeps whatever it throws: written to the system log under `what` (the thread or
// the step it was for) and handed back; null when it ended normally. Never throws.
std::exception_ptr run(const QString& what, const std::function<void()>& work) noexcept;

// The same, without a line in the system log: for the system log's own writer, and for work whose
// caller says the failure itself.
std::exception_ptr quietly(const std::function<void()>& work) noexcept;

// Starts `work` on a detached thread named `name` (shortened as SerialQueue::threadName does),
// run as `run` runs it.
void detach(const QString& name, std::function<void()> work);

// What an exception says, in words: a failure's own description where it has one, else what().
QString describe(const std::exception_ptr& error);

} // namespace tarvo::ThreadWork
