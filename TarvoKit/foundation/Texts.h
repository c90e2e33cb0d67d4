#pragma once
// Short counted phrases and end-of-job sentences of the engine's shared vocabulary. A counted
// noun is singular exactly when the count is 1 (0 and negative counts take the plural); numbers
// are plain decimal without grouping.

#include <QString>
#include <QStringList>

#include <cstdint>

namespace tarvo::Texts {

// `one` when count is 1, else `many`; the count itself is not included.
QString plural(int64_t count, const QString& one, const QString& many);

QString clips(int64_t count);        // "1 clip", "0 clips"
QString cards(int64_t count);        // "Select a card" for 0, else "1 card", "2 cards"
QString destinations(int64_t count); // "1 destination", "0 destinations"
QString files(int64_t count, int64_t bytes); // "2 files · 1.50 MB"
QString safeToEject(int64_t drives);
QString safeToFormat(int64_t drives);
QString failed(int64_t count);
QString warnings(int64_t count);     // "no warnings" for 0, else "1 warning", "3 warnings"
QString cancelled();
// A name as it is drawn: every direction control in it (the embeddings and overrides U+202A to
// U+202E, the isolates U+2066 to U+2069) is closed (or opened) at once by its counterpart placed
// right beside it, so that it acts on nothing and the name reads in the order it is stored, while
// every character of it stays. A right-to-left override cannot show "A001\u202Evom.exe" as
// "A001exe.mov"; right-to-left letters still read right to left.
QString inStoredOrder(const QString& name);
// A name (of a file, folder, card, volume, clip…) set into a human-read text: in its stored order,
// between FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE, so that right-to-left letters or
// direction controls in it (U+202E) cannot turn the words around it, nor the name itself. Machine-
// read files never use this.
QString isolated(const QString& name);
// Each name isolated.
QStringList isolatedAll(const QStringList& names);
// Whether a name could turn the direction of what follows it on its line: right-to-left letters
// or digits, or direction controls. A name of left-to-right letters, digits and punctuation lays
// out the same with or without an isolate around it.
bool turnsDirection(const QString& name);
// A name set into a line of plain text that people also copy from (a path into a terminal): as it
// is when it cannot turn the line, else isolated. Invisible marks around a plain path would make
// the copied path name no file.
QString inLine(const QString& name);
// Each name as inLine.
QStringList inLineAll(const QStringList& names);
// Whether a text's control characters stay, or are drawn, where it is shown.
enum class Breaks { kept, drawn };
// A text taken from a record as it is drawn for people to read: a control character as its visible
// picture (NUL → U+2400, ESC → U+241B, DEL → U+2421; the C1 controls, which have no pictures, as
// U+FFFD), never as nothing, so that two names that differ only by one print apart. Tab, line feed
// and carriage return stay as they are when `breaks` is kept (an HTML page's own white space);
// drawn, they are pictures too (U+2409, U+240A, U+240D), for a line that must stay one line.
// Every other character unchanged.
QString withControlsDrawn(const QString& text, Breaks breaks = Breaks::kept);
// A text that ends its sentence, for one more sentence to follow it: as it is when it ends with a
// full stop, a question or exclamation mark or an ellipsis (or is empty), else with a full stop
// added ("B failed: no space left on the disk" + "." before "Not copied again, …").
QString sentence(const QString& text);
// A time span as "m:ss", or "h:mm:ss" from one hour on; the fraction is dropped, a negative
// span counts as 0 and a very long one is held at 2,147,483,647 seconds.
QString clock(double seconds);

} // namespace tarvo::Texts
