#pragma once
// Closing a window goes through the quit decision: the close is let through only when the
// decision says to terminate now; otherwise it is refused and the decision (which may ask the
// user) takes it from there.
#include <QObject>

#include <functional>

namespace tarvoapp {

class QuitGuard : public QObject {
    Q_OBJECT
public:
    explicit QuitGuard(std::function<bool()> terminateNow, QObject* parent = nullptr);
    int asked() const { return asked_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<bool()> terminateNow_;
    int asked_ = 0;
};

} // namespace tarvoapp
