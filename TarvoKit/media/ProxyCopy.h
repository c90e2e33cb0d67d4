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

// Copies `source`, a path inside the card folder `sourceFolder` held as a value, to `target`, a
// path inside the card folder `folder`, through the part file, durably. Both go through the
// folders held open, never by a path: the source is opened below its folder (no link on the way
// or at the name followed, no other mount entered, a plain file only), and the target's folders,
// the part file, the copy and its name are made through IO's forms that take the value, so that
// a folder that something else stands in place of by then is neither read nor written. Without
// `replace` an existing target is FileExists and stays untouched. Every call is made on the disk
// it touches, through that disk's handle: the source's reads through `from`, the rest through
// `into`. Throws IOError, FileExists or DiskUnanswered; the part file does not remain, unless its
// disk stopped answering (it stays hidden, and the next copy to that name removes it first).
void copyFile(const DiskHandle& from, const CardFolder& sourceFolder, const QString& source, const DiskHandle& into,
              const CardFolder& folder, const QString& target, bool replace);

// Copies into "<extra>/<date>/<cardName>/<fileName>" (fileName may hold folders; `extra` is the
// handle of the extra folder's disk, reached by that folder) under the first free name of
// fileName, base_2.ext, base_3.ext, …, trying maxAttempts names (at least one). The card's folder
// there is opened from the extra folder as a card folder is from its destination root
// (CardFolder: a link on the way or another mount is refused in words); the source, a path inside
// `sourceFolder`, is read through that folder held, on `from`, every call in the extra folder
// made through `extra`. Never throws: (the copy's path, none) or (none, why not).
std::pair<std::optional<QString>, std::optional<QString>> toExtraFolder(const DiskHandle& from,
                                                                        const CardFolder& sourceFolder,
                                                                        const QString& source,
                                                                        const DiskHandle& extra, const QString& date,
                                                                        const QString& cardName,
                                                                        const QString& fileName, int maxAttempts);

} // namespace tarvo::ProxyCopy
