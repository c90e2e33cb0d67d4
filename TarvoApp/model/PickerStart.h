#pragma once
// Where a file or folder picker opens: where the person was last time with the same picker, so a
// second card or disk is one click away, and never the program's working folder (the build
// folder, or wherever the program was started from).
#include <QString>
#include <QStringList>

#include <functional>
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

} // namespace PickerStart
} // namespace tarvoapp
