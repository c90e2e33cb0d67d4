#pragma once
// Where a file or folder picker opens: where the person was last time with the same picker, so a
// second card or disk is one click away, and never the program's working folder (the build
// folder, or wherever the program was started from).
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tarvoapp {

// Each picker of the window remembers its own last folder.
enum class PickerKind {
    source,         // "From folder…": a card or a folder with footage
    destination,    // "Add disk"
    verifyBackup,   // a card folder on a destination
    summaryReport,  // an extra place for the summary report
    dayReport,      // a day folder on a destination
    proxyFolder,    // the extra proxy folder
    lut,            // a LUT file
    tool,           // a program (ffmpeg, ffprobe, decoders)
};

namespace PickerStart {

// Whether a picker of this kind looks for a card first: it then opens, when nothing was chosen
// before, where removable media are mounted.
bool prefersMedia(PickerKind kind);

// The folder a picker opens in: `last` (the folder chosen last time with this picker) while it is
// still a folder; else, when `preferMedia`, the first of `mediaBases` that holds something (a
// mounted card or disk; an empty base shows nothing to pick); else `home`. `isFolder` and
// `holdsEntries` are asked of the disk; a folder that cannot be examined counts as absent.
QString folder(const std::optional<QString>& last, bool preferMedia, const QStringList& mediaBases, const QString& home,
               const std::function<bool(const QString&)>& isFolder,
               const std::function<bool(const QString&)>& holdsEntries);

// The folder to remember for a picked path: the folder itself, or the folder that holds a picked file.
QString rememberedFolder(const QString& picked, bool pickedFile);

// The text of the button that takes the folder, saying what taking it does ("Verify", "Day
// report", "Save here"); empty where the desktop's own word fits.
QString acceptLabel(PickerKind kind);

} // namespace PickerStart

// The folders the pickers open in, worked out ahead of time on threads of their own: opening a
// picker reads the last answer and never asks a disk, which may take seconds or never answer
// (an unplugged disk, a dead network share) while the window stands frozen.
class PickerStarts {
public:
    using Probe = std::function<bool(const QString&)>;
    // `isFolder` and `holdsEntries` are asked of the disk, never on the caller's thread;
    // default: the file system.
    PickerStarts(QString home, QStringList mediaBases, Probe isFolder = {}, Probe holdsEntries = {});
    PickerStarts(const PickerStarts&) = delete;
    PickerStarts& operator=(const PickerStarts&) = delete;

    // Where the picker of `kind` opens now: the last answer; before the first one, the folder
    // last picked with it, else home. Asks nothing of the disk.
    QString start(PickerKind kind) const;
    // The picker of `kind` was left in `folder`: it opens there next, once the disk confirms it.
    void remember(PickerKind kind, const QString& folder);
    // Asks the disks again for every picker: at start, when disks come and go, and after a
    // picker has opened. A question still running for a picker is not asked twice.
    void refresh();

private:
    struct State;
    void ask(PickerKind kind);
    static void askWith(const std::shared_ptr<State>& state, PickerKind kind);
    std::shared_ptr<State> state_;
};

} // namespace tarvoapp
