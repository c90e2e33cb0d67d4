#include "texts/WindowText.h"

#include "texts/Shortcuts.h"

#include "foundation/Product.h"

#include <QStringList>

namespace tarvoapp {

QString WindowText::pillText(int running, int paused, int waiting)
{
    const auto plural = [](int n) { return n == 1 ? QString() : QStringLiteral("s"); };
    QStringList parts;
    if (running >= 1) {
        parts << QStringLiteral("Running ") + QString::number(running) + QStringLiteral(" offload") + plural(running);
        if (paused >= 1) parts << QString::number(paused) + QStringLiteral(" paused");
    } else if (paused >= 1) {
        parts << QStringLiteral("Paused: ") + QString::number(paused) + QStringLiteral(" offload") + plural(paused);
    }
    if (waiting >= 1) parts << QString::number(waiting) + QStringLiteral(" queued");
    return parts.join(QStringLiteral(" · "));
}

QString WindowText::productName() { return tarvo::Product::name; }

QString WindowText::ok() { return QStringLiteral("OK"); }

QString WindowText::switchLabel(bool on) { return on ? QStringLiteral("On") : QStringLiteral("Off"); }

QString WindowText::back() { return QStringLiteral("Back"); }

QString WindowText::verifyLabel() { return QStringLiteral("Verify backup"); }

QString WindowText::verifyTip()
{
    return QStringLiteral("Verify backup… (") + Shortcuts::verifyBackup
           + QStringLiteral(") — check a backup on a destination against its ASC MHL, without the card");
}

QString WindowText::hardwareLabel() { return QStringLiteral("Hardware"); }

QString WindowText::settingsTip() { return QStringLiteral("Settings (") + Shortcuts::settings + QStringLiteral(")"); }

QString WindowText::hardwareTip(bool hasLastTest, const QString& summary)
{
    const QString check = QStringLiteral("Check USB ports and disks (") + Shortcuts::hardware + QStringLiteral(")");
    return hasLastTest ? summary + QStringLiteral(" — ") + check : check;
}

} // namespace tarvoapp
