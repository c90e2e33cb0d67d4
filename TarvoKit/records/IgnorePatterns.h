#pragma once
// The ignore patterns of an ASC MHL history: the one matcher that both the history's reader and
// the verification of a backup use, and the one way a pattern is written for an entry that a
// backup left out.
//
// Patterns follow the gitignore rules as ASC MHL tools read them: a pattern without "/" matches
// that name in every folder of the card; one with "/" matches the path from the card folder down
// (a leading "/" only anchors it); a pattern ending in "/" names folders only; "*" and "?" stand for
// any run of characters and any one character within a name, "**" for any run of folders, "[…]"
// for one character of a set ("[!…]" or "[^…]" outside it); a backslash makes the next character
// stand for itself. Letter case is ignored, as on the file systems of cards.

#include <QString>
#include <QStringList>

namespace tarvo::IgnorePatterns {

// Turns one pattern into an unanchored regular-expression fragment: "**/" becomes "(.*/)?", any
// other "**" ".*", "*" "[^/]*", "?" "[^/]", a closed "[…]" a class that never matches "/", "\x"
// the character x itself, and every other character stands for itself.
QString wildcard(const QString& pattern);

// True when one of the patterns covers the path (relative to the card folder, "/" between
// folders). Never fails: a pattern that cannot be read matches nothing.
bool ignored(const QString& relativePath, const QStringList& patterns);

// The pattern that matches exactly the entry at relativePath (and, for a folder, what lies in
// it): anchored at the card folder with a leading "/", every wildcard character and backslash
// escaped, a blank at the end kept by its backslash. A character that an XML file cannot carry
// becomes "?", the only way to still match it.
QString exactPattern(const QString& relativePath);

// A pattern as read from a file: white space around it removed, except a blank kept at its end
// by a backslash.
QString trimmed(const QString& text);

} // namespace tarvo::IgnorePatterns
