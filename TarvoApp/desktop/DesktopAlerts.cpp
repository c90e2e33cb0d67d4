#include "desktop/DesktopAlerts.h"

#include "desktop/DialogFocus.h"

#include "platform/LaunchedChild.h"
#include "platform/SerialQueue.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QFile>
#include <QPushButton>
#include <QStandardPaths>
#include <QWindow>

#include <atomic>
#include <optional>

namespace tarvoapp {

namespace {

// The thread the players are started from, one for the program. Never destroyed: a start may
// still wait for a launcher while the program ends, and nothing waits for a sound then.
tarvo::SerialQueue& soundQueue()
{
    static auto* queue = new tarvo::SerialQueue(QStringLiteral("tarvo.sound"));
    return *queue;
}

// A sound is being started: one asked for meanwhile would only come late, after it.
std::atomic<bool> starting {false};

} // namespace

DesktopAlerts::DesktopAlerts() : DesktopAlerts(&tarvo::LaunchedChild::startDetached) {}

DesktopAlerts::DesktopAlerts(Start start) : start_(std::move(start)) {}

void DesktopAlerts::play(Sound sound)
{
    const QString player = QStandardPaths::findExecutable(QStringLiteral("canberra-gtk-play"));
    if (player.isEmpty()) return;
    const QString event = sound == Sound::complete ? QStringLiteral("complete") : QStringLiteral("dialog-error");
    // Detached, and a missing theme is silence. Started by the launcher process like every other
    // child, so that a disk that hangs cannot hold it up; but a launcher that does not answer (stopped,
    // or the one the program makes still on its way) holds its start for up to the start's bound,
    // so it is started from a thread of its own: the window never waits for a sound.
    tarvo::LaunchedChild::Program program;
    program.path = QFile::encodeName(player);
    program.arguments = {program.path, QByteArrayLiteral("-i"), event.toUtf8()};
    program.nullStdin = true;
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2})
        sigaddset(&program.defaultSignals, sig);
    if (starting.exchange(true)) return;
    soundQueue().async([start = start_, program] {
        struct Done {
            ~Done() { starting = false; }
        } done;
        start(program);
    });
}

void DesktopAlerts::requestAttention()
{
    // One short, informational request: the task bar entry flashes for a moment and then
    // leaves the person alone, rather than pulling at them until the window is used.
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->isVisible()) w->alert(attentionMs);
}

int DesktopAlerts::ask(const QString& message, const QString& detail, const QStringList& buttons)
{
    return askFollowingFocus(message, detail, buttons, {});
}

int DesktopAlerts::askFollowingFocus(const QString& message, const QString& detail, const QStringList& buttons,
                                     const std::function<void(int)>& focused)
{
    const DialogFocus giveBack;  // made first, so that it acts after the box has gone
    QMessageBox box;
    box.setText(message);
    box.setInformativeText(detail);
    QList<QAbstractButton*> made;
    for (int i = 0; i < buttons.size(); ++i)
        made << box.addButton(buttons[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    if (!made.isEmpty()) box.setDefaultButton(qobject_cast<QPushButton*>(made.first()));
    // With two rejecting buttons Qt picks none for Escape and refuses the title bar's close
    // button; every question puts its Cancel last, and that is what both answer.
    if (!made.isEmpty()) box.setEscapeButton(made.last());
    std::optional<int> told;
    const auto tell = [&](int index) {
        if (!focused || index < 0 || told == index) return;
        told = index;
        focused(index);
    };
    // The default button has the focus when the box opens; Tab and the arrow keys move it.
    tell(0);
    const QMetaObject::Connection follows = QObject::connect(
        qApp, &QApplication::focusChanged, &box, [&](QWidget*, QWidget* now) {
            if (auto* button = qobject_cast<QAbstractButton*>(now)) tell(int(made.indexOf(button)));
        });
    box.exec();
    QObject::disconnect(follows);
    return int(made.indexOf(box.clickedButton()));
}

} // namespace tarvoapp
