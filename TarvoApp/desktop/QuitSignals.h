#pragma once
// Every usual request to end the process (a closed terminal's SIGHUP, SIGINT, SIGQUIT, SIGTERM:
// the list of platform/EndSignals.h) takes the same path as the Quit command: the signal handler
// only writes one byte into a pipe (all it may safely do), and a socket notifier on the GUI thread
// turns it into quitRequested(), which the application hands to the quit decision. A signal the
// program was started with ignored (nohup) stays ignored.

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace tarvoapp {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers of the signals; one object per process.
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

Q_SIGNALS:
    void quitRequested(int signal);

private:
    void readPipe();
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace tarvoapp
