#include "desktop/QuitSignals.h"

#include "platform/EndSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tarvoapp {

namespace {

int pipeFds[2] = {-1, -1};

void onSignal(int signal)
{
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe drops the byte: a quit request is already waiting to be read.
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
}

} // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent)
{
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readPipe(); });
    // Over the card history's own handler too: the window drains the history on its way out.
    tarvo::EndSignals::take(onSignal, tarvo::EndSignals::Over::anyHandler);
}

QuitSignals::~QuitSignals()
{
    tarvo::EndSignals::release(onSignal);
    notifier_.reset();
    for (int& fd : pipeFds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void QuitSignals::readPipe()
{
    unsigned char byte = 0;
    while (::read(pipeFds[0], &byte, 1) == 1) Q_EMIT quitRequested(int(byte));
}

} // namespace tarvoapp
