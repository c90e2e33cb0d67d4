// Reads a card's whole history: its generation files found, ordered by the chain, each read and
// proved in one pass, and the records, maps, patterns and problems of them all put together.

#include "records/MHLReaderInternal.h"

#include "foundation/IO.h"
#include "foundation/Layout.h"
#include "records/RecordFiles.h"

#include <memory>
#include <utility>
#include <vector>

namespace tarvo {
namespace MHLReader {

using namespace Internal;

namespace {

// The generation files in the history folder: every *.mhl that is not hidden.
QStringList generationFileNames(const HistoryFolder& dir)
{
    QStringList names;
    for (const QString& name : dir.names()) {
        if (name.startsWith(u'.'))
            continue;
        if (name.endsWith(QStringLiteral(".mhl"), Qt::CaseInsensitive))
            names << name;
    }
    return names;
}

// Every generation's patterns, each once, those of a later generation after the earlier ones and
// in that generation's order: the last pattern that matches a path decides, so the newest
// generation's list keeps its meaning (a "!" after what it takes back in, and what is named after
// it left out again).
void collectPatterns(MHLHistory& history)
{
    for (const MHLGeneration& generation : history.generations) {
        for (const QString& pattern : generation.ignore)
            history.ignore.removeAll(pattern);
        history.ignore << generation.ignore;
    }
    history.ignore.removeDuplicates();
}

} // namespace

namespace Internal {

MHLHistory refusedHistory(const QString& why)
{
    MHLHistory refused;
    refused.chainProblems << why;
    return refused;
}

} // namespace Internal

std::optional<MHLHistory> read(const CardFolder& card)
{
    const QString dir = card.pathOf(Layout::mhlDirName);
    std::optional<IO::FileFacts> facts;
    try {
        facts = IO::fileFacts(card, Layout::mhlDirName);
    } catch (const std::exception& e) {
        return refusedHistory(dir + QStringLiteral(": ") + describe(e));
    }
    if (facts && facts->kind == IO::FileFacts::Kind::link)
        return refusedHistory(dir + QStringLiteral(" is a symbolic link and was not read."));
    if (!facts || facts->kind != IO::FileFacts::Kind::folder)
        return std::nullopt;
    return readIn(HistoryFolder(card));
}

namespace Internal {

std::optional<MHLHistory> readIn(const HistoryFolder& dir)
{
    const QStringList names = generationFileNames(dir);
    QStringList problems;
    const auto chain = readChainIn(dir, problems);
    const auto reading = chain ? orderByChain(dir, *chain, names, problems) : orderByName(names, problems);

    MHLHistory history;
    // The maps are built while the generations are read; after a generation that could not be
    // read (some of its records may have been handed over) they are built again afterwards from
    // the generations that were read.
    auto builder = std::make_unique<RecordBuilder>(history.files, history.lastGood);
    // Room for every generation at once: a growing vector would copy the generations read so far
    // (their record lists cannot be moved without a possible failure), and the maps point at them.
    history.generations.reserve(reading.size());
    bool indexed = true;
    for (const ReadingItem& item : reading) {
        GenerationRead result = readGeneration(dir, item.name, item.seq, builder.get(), indexed);
        // A generation not read whole leaves its changes out of the maps.
        if (indexed) builder->commit(result.generation.has_value());
        if (!result.generation) indexed = false;
        // The records the builder points at must stay where they are until it is done with them.
        builder->barrier();
        if (item.problemSlot >= 0 && item.c4 && result.c4 && *result.c4 != *item.c4)
            problems[item.problemSlot] = QStringLiteral("ASC MHL generation ") + pad4(item.seq)
                + QStringLiteral(" does not match the chain (the MHL file was changed).");
        if (result.generation)
            history.generations.push_back(std::move(*result.generation));
        else
            problems << QStringLiteral("Cannot read ASC MHL generation ") + pad4(item.seq) + QStringLiteral(": ")
                    + result.error;
    }
    builder.reset();
    problems.removeIf([](const QString& p) { return p.isNull(); });
    if (history.generations.empty() && problems.isEmpty())
        return std::nullopt;

    if (!indexed) history.index();
    collectPatterns(history);
    history.chain = chain.value_or(std::vector<MHLChainEntry>{});
    history.chainProblems = problems;
    return history;
}

} // namespace Internal

} // namespace MHLReader
} // namespace tarvo
