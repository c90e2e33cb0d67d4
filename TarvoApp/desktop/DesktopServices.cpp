#include "desktop/DesktopServices.h"

#include "desktop/DialogFocus.h"

#include "platform/LaunchedChild.h"
#include "platform/MainThread.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <chrono>
#include <csignal>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace tarvoapp {

std::optional<QString> DialogPickers::pickFolder(const QString& title, const QString& startFolder)
{
    return pickFolderLabelled(title, QString(), startFolder);
}

std::optional<QString> DialogPickers::pickFolderLabelled(const QString& title, const QString& acceptLabel,
                                                         const QString& startFolder)
{
    const DialogFocus giveBack;  // made first, so that it acts after the dialog has gone
    QFileDialog dialog(nullptr, title, startFolder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // The button says what taking the folder does; the desktop's portal picker takes the text too.
    if (!acceptLabel.isEmpty()) dialog.setLabelText(QFileDialog::Accept, acceptLabel);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    const QString path = dialog.selectedFiles().constFirst();
    if (path.isEmpty()) return std::nullopt;
    return path;
}

std::optional<QString> DialogPickers::pickFile(const QString& title, const QStringList& nameFilters,
                                               const QString& startFolder)
{
    const DialogFocus giveBack;
    const QString path = QFileDialog::getOpenFileName(nullptr, title, startFolder, nameFilters.join(QStringLiteral(";;")));
    if (path.isEmpty()) return std::nullopt;
    return path;
}

std::optional<std::pair<QString, bool>> DialogPickers::pickFolderWithCheck(const QString& title,
                                                                          const QString& checkLabel, bool checked,
                                                                          const QString& startFolder,
                                                                          const QString& acceptLabel)
{
    const DialogFocus giveBack;  // made first, so that it acts after the dialog has gone
    QFileDialog dialog(nullptr, title, startFolder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // The check box beside the picker needs Qt's own dialog: a portal picker takes no widgets.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (!acceptLabel.isEmpty()) dialog.setLabelText(QFileDialog::Accept, acceptLabel);
    auto* box = new QCheckBox(checkLabel, &dialog);
    box->setChecked(checked);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) grid->addWidget(box, grid->rowCount(), 0, 1, -1);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::make_pair(dialog.selectedFiles().first(), box->isChecked());
}

void DesktopFileManager::showItems(const QStringList& paths)
{
    if (paths.isEmpty()) return;
    QStringList uris;
    for (const QString& p : paths) uris << QUrl::fromLocalFile(p).toString();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    // Never wait on the bus from the GUI thread: the answer comes back as an event.
    const QString folder = QFileInfo(paths.first()).absolutePath();
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 3000));
    const std::weak_ptr<bool> alive = alive_;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [this, alive, watcher, folder] {
        // No file manager on the bus: open the folder that holds the first item.
        if (const auto here = alive.lock(); watcher->isError() && here && *here) open(folder, QString());
        watcher->deleteLater();
    });
}

DesktopFileManager::DesktopFileManager(Opener opener)
    : opener_(std::move(opener)), alive_(std::make_shared<bool>(true))
{
    if (!opener_) opener_ = &DesktopFileManager::openWithDesktop;
}

DesktopFileManager::~DesktopFileManager() { *alive_ = false; }

QString DesktopFileManager::nothingOpensText(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    const QString kind = suffix == QLatin1String("pdf")                                  ? QStringLiteral("PDF files")
                         : suffix == QLatin1String("html") || suffix == QLatin1String("htm") ? QStringLiteral("web pages")
                                                                                             : QStringLiteral("such files");
    return QStringLiteral("The report was written to ") + path + QStringLiteral("; no program here opens ") + kind
        + QLatin1Char('.');
}

void DesktopFileManager::openFile(const QString& path)
{
    // Without a PDF viewer or a file opener the desktop does nothing visible: the person is told
    // where the file is instead.
    open(path, nothingOpensText(path));
}

void DesktopFileManager::open(const QString& path, const QString& said)
{
    // The opener's start waits for a launcher (within its bound), and the desktop's answer for
    // the opener: never on the GUI thread, which only hears the outcome.
    tarvo::prepareMainThread();
    std::thread([opener = opener_, path, said, alive = alive_, this] {
        if (opener(path) || said.isEmpty()) return;
        tarvo::postToMain([alive, said, this] {
            if (*alive && tell) tell(said);
        });
    }).detach();
}

bool DesktopFileManager::openWithDesktop(const QString& path)
{
    const QByteArray url = QUrl::fromLocalFile(path).toEncoded();
    tarvo::LaunchedChild::Program program;
    if (const QString xdg = QStandardPaths::findExecutable(QStringLiteral("xdg-open")); !xdg.isEmpty()) {
        program.path = QFile::encodeName(xdg);
        program.arguments = {program.path, url};
    } else if (const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio")); !gio.isEmpty()) {
        program.path = QFile::encodeName(gio);
        program.arguments = {program.path, QByteArrayLiteral("open"), url};
    } else {
        return false;
    }
    program.nullStdin = true;
    program.finishes = true;
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2})
        sigaddset(&program.defaultSignals, sig);
    tarvo::LaunchedChild opener;
    if (opener.start(program) != 0) return false;
    // An opener that finds no program for the file says so by its status at once; one that runs
    // the viewer itself is not waited for beyond the bound of a start.
    bool opened = true;
    const int watch = opener.endWatch();
    if (watch >= 0
        && tarvo::ChildLauncher::wire::waitFor(watch, POLLIN,
                                               std::chrono::steady_clock::now()
                                                   + std::chrono::milliseconds(tarvo::ChildLauncher::startBoundMs))) {
        // It has ended: its launcher's word of how comes at once.
        if (const tarvo::LaunchedChild::End end = opener.waitEnded(); !end.lost) opened = !end.bySignal && end.code == 0;
    }
    if (watch >= 0) ::close(watch);
    // Never ended by the program nor its launcher: what it opened stays. Reaped once it ends.
    opener.release();
    return opened;
}

} // namespace tarvoapp
