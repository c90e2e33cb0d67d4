#pragma once
// The faults of block reads and verification sessions, staged per path by the verify tests.

#include "verify/VerifySession.h"

#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

namespace verifytest {

class TestReadFaults : public tarvo::VerifySession::Faults {
public:
    // Runs action before every block read of that exact path (both passes), outside any lock.
    void set(const QString& path, std::function<void()> action)
    {
        std::lock_guard<std::mutex> g(m_);
        hooks_[path] = std::move(action);
    }
    void remove(const QString& path)
    {
        std::lock_guard<std::mutex> g(m_);
        hooks_.erase(path);
    }
    void beforeBlockRead(const QString& path) override
    {
        std::function<void()> action;
        {
            std::lock_guard<std::mutex> g(m_);
            auto it = hooks_.find(path);
            if (it == hooks_.end()) return;
            action = it->second;
        }
        action();
    }

    std::atomic<bool> directRefused{false};
    bool refuseDirect() const override { return directRefused.load(); }

    // Set before the session starts its readers.
    std::function<QString(int)> volumeKeyOf;
    std::optional<QString> volumeKey(int dest) override
    {
        if (volumeKeyOf) return volumeKeyOf(dest);
        return std::nullopt;
    }

private:
    std::mutex m_;
    std::map<QString, std::function<void()>> hooks_;
};

} // namespace verifytest
