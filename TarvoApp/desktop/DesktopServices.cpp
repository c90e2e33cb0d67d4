#include "desktop/DesktopServices.h"

#include "desktop/DialogFocus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QFileInfo>
#include <QUrl>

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
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, folder] {
        // No file manager on the bus: open the folder that holds the first item.
        if (watcher->isError()) QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        watcher->deleteLater();
    });
}

DesktopFileManager::DesktopFileManager(Opener opener) : opener_(std::move(opener))
{
    if (!opener_) opener_ = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
}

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
    if (!opener_(path) && tell) tell(nothingOpensText(path));
}

} // namespace tarvoapp
