#pragma once
// Finished proxies copied safely: to the other destinations' card folders, to the extra folder of
// the settings, and other files that must not overwrite what is there. Every copy goes through a
// hidden part file ".<name>.part" beside its target, so a target holds either a complete copy or
// what it held before. Names are put in place with IO::renameNoReplace, through the card folder
// held.

#include "foundation/DiskHandle.h"
#include "foundation/Errors.h"

#include <QString>

#include <optional>
#include <utility>

namespace tarvo {
class CardFolder;
}

namespace tarvo::ProxyCopy {

// The hidden part file beside a file that is written whole before it takes its name (a copy here,
// a proxy's render): "<folder>/.<name>.part" of "<folder>/<name>".
QString partOf(const QString& target);

// Copies source to target, a path inside the card folder held as a value, through the part file,
// durably: its folders made there, and the part file, the copy and its name go through the folder
// held open (IO's forms that take the value), so that a folder that something else stands in
// place of by then gets nothing. Without `replace` an existing target is FileExists and stays
// untouched. Every call is made on the disk it touches, through that disk's handle: the source's
// reads through `from` (the disk that holds `source`), the rest through `into` (the card folder's
// disk). Throws IOError, FileExists or DiskUnanswered; the part file does not remain, unless its
// disk stopped answering (it stays hidden, and the next copy to that name removes it first).
void copyFile(const DiskHandle& from, const QString& source, const DiskHandle& into, const CardFolder& folder,
              const QString& target, bool replace);

// Copies into "<extra>/<date>/<cardName>/<fileName>" (fileName may hold folders; `extra` is the
// handle of the extra folder's disk, reached by that folder) under the first free name of
// fileName, base_2.ext, base_3.ext, …, trying maxAttempts names (at least one). The card's folder
// there is opened from the extra folder as a card folder is from its destination root
// (CardFolder: a link on the way or another mount is refused in words); the source is read
// through `from`, every call in the extra folder made through `extra`. Never throws: (the copy's
// path, none) or (none, why not).
std::pair<std::optional<QString>, std::optional<QString>> toExtraFolder(const DiskHandle& from, const QString& source,
                                                                        const DiskHandle& extra, const QString& date,
                                                                        const QString& cardName,
                                                                        const QString& fileName, int maxAttempts);

} // namespace tarvo::ProxyCopy
