#pragma once
// The desktop's alerts: sound theme events through canberra-gtk-play (silent without it), the
// attention request through QWindow::alert, questions through QMessageBox.

#include "desktop/Alerts.h"

namespace tarvoapp {

class DesktopAlerts : public Alerts {
public:
    // How long the attention request lasts, in milliseconds.
    static constexpr int attentionMs = 1000;

    void play(Sound sound) override;
    void requestAttention() override;
    int ask(const QString& message, const QString& detail, const QStringList& buttons) override;
    int askFollowingFocus(const QString& message, const QString& detail, const QStringList& buttons,
                          const std::function<void(int)>& focused) override;
};

} // namespace tarvoapp
