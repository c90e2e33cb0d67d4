// The chain of a history: its entries read, and the order the generations are read in, with every
// chain entry whose file is missing and every generation file the chain does not name reported.

#include "records/MHLReaderInternal.h"

#include "foundation/Layout.h"

#include <algorithm>
#include <limits>

namespace tarvo {
namespace MHLReader {

using namespace Internal;

namespace {

const XmlElement* firstChild(const XmlElement* node, const QString& name, const QString& uri)
{
    const auto found = MHLReader::children(node, name, uri);
    return found.empty() ? nullptr : found.front();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The chain

namespace Internal {

std::optional<std::vector<MHLChainEntry>> readChainIn(const HistoryFolder& dir, QStringList& problems)
{
    if (!dir.has(Layout::mhlChainName))
        return std::nullopt;
    std::vector<MHLChainEntry> entries;
    try {
        const auto root = parseXml(dir.read(Layout::mhlChainName));
        requireRoot(root->localName, root->namespaceUri, std::nullopt, QStringLiteral("ascmhldirectory"),
                    directoryNamespace, QStringLiteral("chain"));
        for (const XmlElement* e : descendants(root.get(), QStringLiteral("hashlist"),
                                               directoryNamespace)) {
            MHLChainEntry entry;
            const QString nr = e->attribute(QStringLiteral("sequencenr")).value_or(QStringLiteral("0"));
            const auto seq = parseSignedDecimal(nr);
            if (!seq)
                throw MHLFormatError(QStringLiteral("sequencenr"));
            entry.seq = *seq;
            // The file name as written: an append writes the chain again from these entries.
            if (const XmlElement* p = firstChild(e, QStringLiteral("path"), directoryNamespace))
                entry.path = p->text;
            if (const XmlElement* c = firstChild(e, QStringLiteral("c4"), directoryNamespace))
                entry.c4 = c->text.trimmed();
            entries.push_back(std::move(entry));
        }
    } catch (const std::exception& error) {
        problems << QStringLiteral("Cannot read ascmhl_chain.xml: ") + describe(error);
        return std::nullopt;
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const MHLChainEntry& a, const MHLChainEntry& b) { return a.seq < b.seq; });
    return entries;
}

} // namespace Internal

std::optional<std::vector<MHLChainEntry>> readChain(const QString& ascmhlDir, QStringList& problems)
{
    return readChainIn(HistoryFolder(ascmhlDir), problems);
}

std::optional<std::vector<MHLChainEntry>> readChain(const QString& ascmhlDir)
{
    QStringList dropped;
    return readChain(ascmhlDir, dropped);
}

std::optional<std::vector<MHLChainEntry>> readChain(const CardFolder& card, QStringList& problems)
{
    return readChainIn(HistoryFolder(card), problems);
}

std::optional<std::vector<MHLChainEntry>> readChain(const CardFolder& card)
{
    QStringList dropped;
    return readChain(card, dropped);
}

namespace Internal {

// Without a chain the file names' numbers give the order, so that a history whose chain was lost
// is still read.
std::vector<ReadingItem> orderByName(const QStringList& names, QStringList& problems)
{
    std::vector<ReadingItem> reading;
    if (names.isEmpty())
        return reading;
    problems << Layout::mhlChainName
            + QStringLiteral(" is missing — generations are read by the number in the file name.");
    for (const QString& name : names)
        reading.push_back({leadingNumber(name).value_or(std::numeric_limits<int64_t>::max()), name, {}, -1});
    std::sort(reading.begin(), reading.end());
    return reading;
}

// With a chain its order counts. Every entry is proved against the bytes of its file while the
// file is read (a changed generation is reported in the chain's order), and every file the chain
// does not name is reported too.
std::vector<ReadingItem> orderByChain(const HistoryFolder& dir, const std::vector<MHLChainEntry>& chain,
                                      const QStringList& names, QStringList& problems)
{
    std::vector<ReadingItem> reading;
    for (const MHLChainEntry& entry : chain) {
        if (entry.path.contains(u'/') || entry.path.contains(u'\\') || entry.path.isEmpty()
            || !dir.has(entry.path)) {
            problems << QStringLiteral("The ASC MHL chain lists generation ") + pad4(entry.seq)
                    + QStringLiteral(", but its file is missing: ") + entry.path;
            continue;
        }
        problems << QString();
        reading.push_back({entry.seq, entry.path, entry.c4, problems.size() - 1});
    }
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end());
    for (const QString& name : sorted) {
        const bool chained = std::any_of(chain.begin(), chain.end(), [&](const MHLChainEntry& e) {
            return e.path == name;
        });
        if (!chained)
            problems << QStringLiteral("ASC MHL file not in the chain: ") + name;
    }
    return reading;
}

} // namespace Internal

} // namespace MHLReader
} // namespace tarvo
