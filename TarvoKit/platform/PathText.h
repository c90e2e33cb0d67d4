#pragma once
// Paths as text, without asking the file system.

#include <QString>

namespace tarvo {

// The text without trailing slashes, removed one at a time while it has at least two
// characters and ends in "/": "/" and "" stay as they are, "//" becomes "/".
QString trimmingTrailingSlash(const QString& text);

// The folder that holds the path, trailing slashes ignored: "a/b/c" → "a/b", "/a" → "/",
// "a" → ".", "/" → "/".
QString parentFolder(const QString& path);

// The last component of the path, trailing slashes ignored: "/a/b.cube" → "b.cube", "/" → "/".
QString lastComponent(const QString& path);

// The path made absolute against the working folder and cleaned, letters as written
// ("a/../b" → "<working folder>/b"): what a place is known by when its disk cannot be asked (it
// does not answer), in place of the real path or volume a look at the disk would tell. Asks no
// disk, only the process for its working folder.
QString pathAlone(const QString& path);

} // namespace tarvo
