#include "desktop/DesktopServices.h"

#include "desktop/DialogFocus.h"

#include "settings/SettingsStore.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>

namespace tarvoapp {

std::optional<QString> DialogPickers::pickFolder(const QString& title, const QString& startFolder)
{
    const DialogFocus giveBack;
    const QString path = QFileDialog::getExistingDirectory(nullptr, title, startFolder, QFileDialog::ShowDirsOnly);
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
                                                                          const QString& startFolder)
{
    const DialogFocus giveBack;  // made first, so that it acts after the dialog has gone
    QFileDialog dialog(nullptr, title, startFolder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // The check box beside the picker needs Qt's own dialog: a portal picker takes no widgets.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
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

void DesktopFileManager::openFile(const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

std::optional<QByteArray> QSettingsStorage::read()
{
    QSettings s(QStringLiteral("Kestrix"), QStringLiteral("Kestrix"));
    const QVariant v = s.value(tarvo::SettingsStore::defaultsKey);
    if (!v.isValid()) return std::nullopt;
    return v.toString().toUtf8();
}

void QSettingsStorage::write(const QByteArray& bytes)
{
    QSettings s(QStringLiteral("Kestrix"), QStringLiteral("Kestrix"));
    s.setValue(tarvo::SettingsStore::defaultsKey, QString::fromUtf8(bytes));
    s.sync();
}

} // namespace tarvoapp
