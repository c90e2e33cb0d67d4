#pragma once
// The desktop's alerts: sound theme events through canberra-gtk-play (silent without it), the
// attention request through QWindow::alert, questions through QMessageBox.

#include "desktop/Alerts.h"

#include "platform/LaunchedChild.h"

#include <functional>

namespace tarvoapp {

class DesktopAlerts : public Alerts {
public:
    // How long the attention request lasts, in milliseconds.
    static constexpr int attentionMs = 1000;

    // What starts the player: a detached child from the launcher process, true when it started.
    using Start = std::function<bool(const tarvo::LaunchedChild::Program&)>;

    DesktopAlerts();
    // With another way to start the player (a test holds it to see that the window does not wait).
    explicit DesktopAlerts(Start start);

    // Returns at once: the player is started on a thread of its own. A start waits for a launcher
    // process for up to its bound, and the window must never wait for a sound; a sound asked for
    // while the one before is still being started is left out.
    void play(Sound sound) override;
    void requestAttention() override;
    int ask(const QString& message, const QString& detail, const QStringList& buttons) override;
    int askFollowingFocus(const QString& message, const QString& detail, const QStringList& buttons,
                          const std::function<void(int)>& focused) override;

private:
    Start start_;
};

} // namespace tarvoapp
