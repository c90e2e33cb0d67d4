#pragma once
// The desktop's own answers to the model's service interfaces: Qt's file dialogs and the
// freedesktop file manager over D-Bus (the folder opened when no file manager answers). The
// settings file is desktop/SettingsFile.h.

#include "desktop/Services.h"

#include <memory>

namespace tarvoapp {

class DialogPickers : public Pickers {
public:
    std::optional<QString> pickFolder(const QString& title, const QString& startFolder) override;
    std::optional<QString> pickFile(const QString& title, const QStringList& nameFilters,
                                    const QString& startFolder) override;
    std::optional<QString> pickFolderLabelled(const QString& title, const QString& acceptLabel,
                                              const QString& startFolder) override;
    std::optional<std::pair<QString, bool>> pickFolderWithCheck(const QString& title, const QString& checkLabel,
                                                                bool checked, const QString& startFolder,
                                                                const QString& acceptLabel = QString()) override;
};

class DesktopFileManager : public FileManager {
public:
    // How a file or folder is handed to the desktop, on a thread of its own (it may wait for a
    // launcher); false when nothing there opens it. Default: openWithDesktop.
    using Opener = std::function<bool(const QString& path)>;
    explicit DesktopFileManager(Opener opener = {});
    ~DesktopFileManager() override;
    DesktopFileManager(const DesktopFileManager&) = delete;
    DesktopFileManager& operator=(const DesktopFileManager&) = delete;
    void showItems(const QStringList& paths) override;
    // Returns at once; where nothing opens the file, `tell` is called later on the GUI thread.
    void openFile(const QString& path) override;
    // What the window says when nothing opens a written file.
    static QString nothingOpensText(const QString& path);

    // The desktop's opener (xdg-open, or else gio open) started for the file's URL by a launcher
    // process like every other child, in a session of its own so that what it opens stays when
    // the program ends: false when there is no opener, it could not be started within the bound
    // of a start, or it said within that bound that nothing opens the file. Waits: never call it
    // on the GUI thread.
    static bool openWithDesktop(const QString& path);

private:
    // Hands the path to the opener off the GUI thread; `said`: what the window is told when
    // nothing opens it (none: nothing is said).
    void open(const QString& path, const QString& said);

    Opener opener_;
    // Cleared when this goes: a late answer of the opener then tells nobody. GUI thread only.
    std::shared_ptr<bool> alive_;
};

} // namespace tarvoapp
