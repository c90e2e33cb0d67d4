#pragma once
// The listing of a source (a camera card or a folder chosen by hand): every regular file with its
// relative path, size and modification time, every folder, and everything left out. The records
// of the listing are foundation/SourceScan.h, because clip detection and the backup records read
// them too.

#include "foundation/SourceScan.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace tarvo {

namespace Scanner {

// Folder names left out with everything beneath them, at any depth (exact, case-sensitive).
const QStringList& junkDirs();

// Lists the source. Throws TarvoError (the system refuses to let us read the root), IOError
// (the walk cannot start, an entry cannot be queried, a folder cannot be listed, a name is not
// valid UTF-8) or CancelledError (isCancelled answered true, asked at every 1000th entry).
SourceScan scan(const QString& root, const std::function<bool()>& isCancelled = {});

// Throws TarvoError (noReadAccess) when the system refuses to let the program read the folder;
// any other failure of the test is not reported here.
void checkReadAccess(const QString& root);

// The order of files and folders: whole-text comparison of the NFC forms by Unicode scalar values
// (plain byte order for ASCII names).
bool pathLess(const QString& a, const QString& b);

} // namespace Scanner

} // namespace tarvo
