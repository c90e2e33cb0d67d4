#pragma once
// The ignore patterns of an ASC MHL history: the one matcher that both the history's reader and
// the verification of a backup use, and the one way the patterns are written for the entries that
// a backup leaves out.
//
// Patterns follow the gitignore rules as ASC MHL tools read them: a pattern without "/" matches
// that name in every folder of the card; one with "/" matches the path from the card folder down
// (a leading "/" only anchors it); a pattern ending in "/" names folders only; "*" and "?" stand for
// any run of characters and any one character within a name, "**" for any run of folders, "[…]"
// for one character of a set ("[!…]" or "[^…]" outside it); a backslash makes the next character
// stand for itself; a "!" in front takes back in what the patterns before it left out, and the last
// pattern that matches a path decides; a pattern beginning with "#" is a comment. Letter case
// counts, as the verifying tools match: "*.MOV" leaves out A.MOV, not a.mov beside it on a
// case-sensitive card.
//
// Tools that verify a received drive match every pattern against the whole absolute path of each
// file (/media/disk/…/A001/_REPORT), so a pattern anchored at the card folder never matches there.
// What is written here therefore always starts with "**/" and matches at any depth; a path of the
// card that such a pattern would also cover deeper down is taken back in by a "!" pattern after it,
// and the names that every history leaves out (.DS_Store, ascmhl) come last, so that they stay out
// inside a folder taken back in. Anchored patterns of older histories are still read with their
// anchored meaning.

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tarvo::IgnorePatterns {

// Turns one pattern into an unanchored regular-expression fragment: "**/" becomes "(.*/)?", any
// other "**" ".*", "*" "[^/]*", "?" "[^/]", a closed "[…]" a class that never matches "/", "\x"
// the character x itself, and every other character stands for itself.
QString wildcard(const QString& pattern);

// True when the patterns leave the path out (relative to the card folder, "/" between folders):
// the last pattern that matches it decides, and what lies in a folder left out is out (a walk
// down the card never enters that folder). Never fails: a pattern that cannot be read matches
// nothing.
bool ignored(const QString& relativePath, const QStringList& patterns);

// The patterns read once, for matching many paths.
class Matcher {
public:
    explicit Matcher(const QStringList& patterns);
    // True when the path, or a folder on its way, is left out.
    bool ignored(const QString& relativePath) const;
    // What the last pattern that matches the path itself says (true: left out), whatever the
    // folders on its way; nothing when none matches.
    std::optional<bool> decides(const QString& relativePath) const;

private:
    struct Rule {
        QRegularExpression expression;
        bool eachName = false;    // no "/" in the pattern: tried on every name of the path
        bool foldersOnly = false; // ends in "/": never the last name of the path
        bool takesBack = false;   // "!" in front
    };
    std::vector<Rule> rules_;

    std::optional<bool> decision(const QStringList& components, qsizetype depth) const;
};

// The pattern that matches the entry at relativePath (and, for a folder, what lies in it) by its
// whole path from the card folder, at any depth: "**/" and the path, every wildcard character and
// backslash escaped, white space at its end kept inside "[…]" (readers trim it otherwise, and a
// backslash before a trimmed blank makes the pattern unreadable to them). A character that an XML
// file cannot carry becomes "?", the only way to still match it.
QString exactPattern(const QString& relativePath);

// The path that an exact pattern names: one written by exactPattern, or an older one anchored with
// a leading "/" and without wildcards. Nothing for any other pattern.
std::optional<QString> exactPath(const QString& pattern);

// The patterns of a history that leave out exactly the entries leftOut (paths from the card
// folder), what lies in them, and what the kept patterns leave out: each entry of leftOut by its
// exact pattern, "!" and the exact pattern of each path of the card that those would also cover
// deeper down (cardPaths: files; their folders are taken too), in order of depth so that the last
// pattern that matches decides, and then the kept patterns as they are. A "!" pattern takes back in
// all that lies in its folder; the kept ones after it leave their part of that out again.
QStringList leavingOut(const QStringList& kept, const QStringList& leftOut, const QStringList& cardPaths);

// A pattern as read from a file: white space around it removed, except a blank kept at its end
// by a backslash.
QString trimmed(const QString& text);

} // namespace tarvo::IgnorePatterns
