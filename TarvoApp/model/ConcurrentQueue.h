#pragma once
// A concurrent work queue: every piece of work runs at once on a thread of its own, so that a
// card that hangs in a system call never holds up the inspection of another card. The threads
// hold nothing of their owner: work hands its result back through the owner's guarded post.

#include <QString>

#include <functional>

namespace tarvoapp {

class ConcurrentQueue {
public:
    explicit ConcurrentQueue(QString label) : label_(std::move(label)) {}
    const QString& label() const { return label_; }
    // Starts the work on a new thread named after the label; returns at once.
    void async(std::function<void()> work) const;

private:
    QString label_;
};

} // namespace tarvoapp
