#pragma once
// The card folder of a backup on every destination: <root>/<date>/<card name>/, beside the
// reserved folders "_REPORT", "_PROXY" and "ascmhl". Names of those folders, today's date-folder
// name, the clean-up of a card name into one safe folder name, the default card name of a
// source, and the choice of a card-folder name that is free on every destination.

#include "platform/Mounts.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace tarvo::Layout {

inline const QString reportDirName = QStringLiteral("_REPORT");
inline const QString proxyDirName = QStringLiteral("_PROXY");
inline const QString mhlDirName = QStringLiteral("ascmhl");
// The ASC MHL chain inside the "ascmhl" folder.
inline const QString mhlChainName = QStringLiteral("ascmhl_chain.xml");
inline const QString fallbackCardName = QStringLiteral("CARD");
inline const QString dateFormat = QStringLiteral("yyyy-MM-dd");

// Today's local date as "yyyy-MM-dd" (the day changes at local midnight).
QString today();
// The local date of an instant as "yyyy-MM-dd".
QString dateName(const QDateTime& at);

// A card name made safe as one folder name: "/", ":", "\" (and NUL) become "_"; white space
// trimmed from both ends; "", "." and ".." become "CARD"; a reserved folder name in any letter
// case gets "_" appended.
QString sanitize(const QString& name);

// The card name proposed for a source: the volume's name when the source is a volume's root,
// else the source folder's own name; sanitised.
QString defaultCardName(const QString& source, const SystemRoots& roots = {});

// Runs one step per root (an empty step: none) and says, per root, whether its step came back:
// the caller may run each on a thread of its own within a bound, as a disk may hang.
using RootSteps = std::function<std::vector<bool>(const std::vector<std::function<void()>>&)>;

// The card-folder name free on every root: name, else name_2, name_3, … (anything at
// <root>/<date>/<candidate> takes the name). Only tests; creates nothing. Each root is asked
// through `onEachRoot` (empty: one after the other on this thread); a root whose step did not
// come back has no say in the name.
QString uniqueCardFolder(const QStringList& roots, const QString& date, const QString& name,
                         const RootSteps& onEachRoot = {});

// The names a claim of a new card folder tries in turn (TarvoEngine, each root's step on a thread
// of its own, CardFolder::claim): candidateName(name, n) for n from firstCounter(name, first) on
// (1 stands for the bare name, and a name `first` chosen earlier by uniqueCardFolder, name_N, is
// tried first).
int firstCounter(const QString& name, const QString& first);
QString candidateName(const QString& name, int counter);
// Why the date folder at `folder` cannot take a card folder: a symbolic link, or anything else
// that is not a folder, stands at its name (Msg::dateFolderNotAFolder). None for a folder, or when
// nothing is there yet. Never follows a link.
std::optional<QString> dateFolderRefusal(const QString& folder);

} // namespace tarvo::Layout
