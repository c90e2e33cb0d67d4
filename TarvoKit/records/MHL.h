#pragma once
// The ASC MHL v2.0 history of a card folder on a destination: the folder "ascmhl" with one
// hash-list file per backup generation and the chain "ascmhl_chain.xml" naming every generation
// file with the C4 id of its bytes. Generations are only ever added: a generation file that was
// written is never rewritten, and the chain is replaced whole after each new generation file.
//
// Every file written here validates against the ASC MHL v2.0 schemas: several hashes of one file
// come in the schema's order (md5, xxh128, xxh64), and elements that may not be empty are left out
// when there is nothing to put in them.

#include "foundation/C4.h"
#include "records/Report.h"

#include <QDateTime>
#include <QString>

#include <utility>
#include <vector>

namespace tarvo {
namespace MHL {

// Writes the generation of the report (absent counts as 1) for the destination whose card folder
// is `folder`, then the chain, through the folder held (never by its path). Nothing happens when
// the folder is none of the report's card folders. Throws IOError (also for refusals: a chain
// already there for generation 1, a chain whose last generation is not the one before, a card
// folder whose path leads elsewhere by now) and FileExists (a generation file name already taken).
// `firstIgnore`, when given, is defaultIgnorePatterns(report), made by the caller once for all its
// card folders (a card of many files takes a while over them).
void write(const TarvoReport& report, const CardFolder& folder, const QDateTime& now,
           const QString& host, const QStringList* firstIgnore = nullptr);

// True when nothing is to be written: the folder is none of the report's card folders, or its
// history already holds this generation with the same paths, XXH64 values and actions. False when
// the chain has no entry of this generation. Throws IOError when the generation is there but its
// file is missing or changed, or when it differs from what would be written now. The history is
// read through the card folder held: a history its path leads to elsewhere by now is never read.
bool hasGeneration(const TarvoReport& report, const CardFolder& folder);

// The files listed for destination d with their hash action ("original", "verified", "failed"),
// in the report's file order.
std::vector<std::pair<TarvoReport::FileEntry, QString>> entries(const TarvoReport& report, int d);

// ---- Pieces of the files, for callers and tests ----
// "&" "<" ">" and the double quote as entities; nothing else changes.
QString escape(const QString& text);
// "%04d_<card folder name>_<yyyy-MM-dd_HHmmss>Z.mhl" (the stamp in UTC).
QString generationFileName(int generation, const QString& cardPath, const QDateTime& now);
// The comment line of a generation for destination d.
QString comment(const TarvoReport& report, int d, int generation);
// The ignore patterns of a first generation: the system files and the history by name, the work
// folders (_REPORT, _PROXY) and every entry the scan left out by their whole path from the card
// folder (IgnorePatterns::leavingOut), so that nothing else of the card is left out.
QStringList defaultIgnorePatterns(const TarvoReport& report);
// The ignore patterns of an append after a generation with the patterns previous: those again,
// with the work folders and the entries left out (also the report's skipped ones) in the form
// leavingOut writes, and the card's paths (knownPaths, those of the history, and the report's)
// taken back in where needed.
QStringList appendIgnorePatterns(const QStringList& previous, const TarvoReport& report, const QStringList& knownPaths);

} // namespace MHL
} // namespace tarvo
