#pragma once
// Paths as text, without asking the file system.

#include <QString>

namespace tarvo {

// The text without trailing slashes, removed one at a time while it has at least two
// characters and ends in "/": "/" and "" stay as they are, "//" becomes "/".
QString trimmingTrailingSlash(const QString& text);

} // namespace tarvo
