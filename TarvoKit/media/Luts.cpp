/*
 * Finds the catalogue folder, reads its list of LUTs and swaps in the user's own files. The shared
 * catalogue runs these steps in that order: folder search, load, then overrides, where a
 * replacement must pass the cube check before it is used. Trouble along the way shows up as no
 * folder, an empty catalogue or an unchanged entry. Ids stay the same through all steps, so
 * lookups work alike with or without a replacement.
 */
#include "media/Luts.h"

#include "foundation/IO.h"
#include "media/ProxySettings.h"
#include "media/Tools.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>

#include <limits>

namespace tarvo {

namespace {

QString textOf(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

bool hasCatalogue(const QString& folder)
{
    return QFileInfo::exists(folder + QStringLiteral("/luts.json"));
}

// Works on the text alone: "/usr/bin/app" gives "/usr/bin", "/app" gives "/", and a bare name
// gives nothing. The root is its own parent, so code that climbs must compare the result with its
// input to stop.
QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

QString joined(const QString& folder, const QString& name)
{
    // Keeps the root folder "/" from producing a double slash.
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

bool isLineBreak(QChar c)
{
    // Covers the Unicode breaks besides LF and CR, so a file with bare CR line ends is still split
    // into lines.
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// An optional sign followed by at least one ASCII digit and nothing else; nullopt otherwise or
// when the value does not fit in 64 bits.
std::optional<int64_t> decimalInteger(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u < '0' || u > '9')
            return std::nullopt;
        const int digit = u - '0';
        // Tested before the multiplication, because signed overflow is undefined in C++.
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

} // namespace

QJsonObject BuiltinLut::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("maker"), maker);
    o.insert(QStringLiteral("file"), file);
    o.insert(QStringLiteral("curve"), curve);
    o.insert(QStringLiteral("gamut"), gamut);
    return o;
}

BuiltinLut BuiltinLut::fromJson(const QJsonObject& o)
{
    BuiltinLut lut;
    lut.id = textOf(o, "id");
    lut.name = textOf(o, "name");
    lut.maker = textOf(o, "maker");
    lut.file = textOf(o, "file");
    lut.curve = textOf(o, "curve");
    lut.gamut = textOf(o, "gamut");
    return lut;
}

std::optional<BuiltinLut> LutCatalog::find(const std::optional<QString>& id) const
{
    if (!id)
        return std::nullopt;
    for (const BuiltinLut& lut : luts)
        if (lut.id == *id)
            return lut;
    return std::nullopt;
}

const LutCatalog& LutCatalog::shared()
{
    // A function-local static is created once, and concurrent first callers wait for it.
    static const LutCatalog catalog = load(defaultFolder()).withUserOverrides(userLutFolders());
    return catalog;
}

std::optional<QString> LutCatalog::defaultFolder()
{
    std::optional<QString> executable;
    std::optional<QString> resources;
    // Where this link cannot be read, both hints stay unset and findFolder() returns nothing.
    const QString link = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (!link.isEmpty()) {
        const QString real = QFileInfo(link).canonicalFilePath();
        // The canonical path is empty when the file no longer exists under that name, and then the
        // link text itself is used.
        executable = real.isEmpty() ? link : real;
        // An installed program keeps its data in <prefix>/share/kestrix beside <prefix>/bin.
        const QString prefix = parentOf(parentOf(*executable));
        // For "/opt/k/bin/app" the prefix is "/opt/k" and the resource folder
        // "/opt/k/share/kestrix", to which findFolder() adds "luts".
        if (!prefix.isEmpty())
            resources = joined(prefix, QStringLiteral("share/kestrix"));
    }
    if (auto found = findFolder(executable, resources))
        return found;
#ifdef KESTRIX_LUT_DIR
    // A program run from its build folder uses the catalogue of the source tree.
    const QString sourceTree = QStringLiteral(KESTRIX_LUT_DIR);
    if (hasCatalogue(sourceTree))
        return sourceTree;
#endif
    return std::nullopt;
}

std::optional<QString> LutCatalog::findFolder(const std::optional<QString>& executable,
                                              const std::optional<QString>& resourcePath)
{
    QStringList candidates;
    if (resourcePath)
        candidates << joined(*resourcePath, QStringLiteral("luts"));
    if (executable) {
        const QString folder = parentOf(*executable);
        if (!folder.isEmpty()) {
            candidates << joined(folder, QStringLiteral("luts"));
            const QString parent = parentOf(folder);
            // A program lying directly in "/" has the root as folder and as parent; the comparison
            // avoids listing it twice.
            if (!parent.isEmpty() && parent != folder)
                candidates << joined(parent, QStringLiteral("luts"));
        }
    }
    for (const QString& candidate : candidates)
        if (hasCatalogue(candidate))
            return candidate;
    if (!executable)
        return std::nullopt;
    // The climb starts one level above the program's folder: for "/w/.build/debug/app" it tries
    // "/w/.build/shared/luts" and then "/w/shared/luts".
    if (executable->contains(QStringLiteral("/.build/"))) {
        QString ancestor = parentOf(*executable);
        for (int i = 0; i < 8; ++i) {
            const QString next = parentOf(ancestor);
            if (next.isEmpty() || next == ancestor)
                break;
            ancestor = next;
            const QString candidate = joined(ancestor, QStringLiteral("shared/luts"));
            if (hasCatalogue(candidate))
                return candidate;
        }
    }
    return std::nullopt;
}

LutCatalog LutCatalog::load(const std::optional<QString>& folder)
{
    if (!folder)
        return {};
    QFile file(joined(*folder, QStringLiteral("luts.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    std::vector<BuiltinLut> entries;
    for (const QJsonValue& element : document.array()) {
        // One element that is not an object discards the whole catalogue, while an object with
        // unusable fields loses just its own entry below.
        if (!element.isObject())
            return {};
        entries.push_back(BuiltinLut::fromJson(element.toObject()));
    }
    std::vector<BuiltinLut> kept;
    for (BuiltinLut& lut : entries) {
        // Blank file names must go before the existence test, since joining one to the folder
        // names the folder itself, which exists.
        if (trimmingSpaces(lut.id).isEmpty() || trimmingSpaces(lut.file).isEmpty())
            continue;
        lut.path = joined(*folder, lut.file);
        if (!QFileInfo::exists(lut.path))
            continue;
        kept.push_back(std::move(lut));
    }
    // Returns the same value as for a missing file, with the folder unset too.
    if (kept.empty())
        return {};
    return LutCatalog(folder, std::move(kept));
}

LutCatalog LutCatalog::withUserOverrides(const QStringList& folders) const
{
    LutCatalog out = *this;
    for (BuiltinLut& lut : out.luts) {
        for (const QString& folder : folders) {
            const QString candidate = joined(folder, lut.id + QStringLiteral(".cube"));
            // An invalid file does not end the search, so a valid one in a later folder can still
            // be used. The first valid one does, which also keeps the name suffix from being added
            // twice.
            if (QFileInfo::exists(candidate) && isValidCube(candidate)) {
                lut.path = candidate;
                lut.name += QStringLiteral(" (own file)");
                break;
            }
        }
    }
    return out;
}

QStringList LutCatalog::userLutFolders()
{
    QStringList folders;
    for (const QString& support : ExternalTools::supportDirs())
        folders << support + QStringLiteral("/luts");
    return folders;
}

QString LutCatalog::userLutFolder()
{
    // constFirst() needs a non-empty list, so supportDirs() must supply at least one folder.
    return userLutFolders().constFirst();
}

bool LutCatalog::isValidCube(const QString& path)
{
    // A cube file chosen by the user may lie on any disk: a FIFO must not hang the check, and
    // even a 65-point cube is under 10 MB, so anything beyond 64 MiB is no LUT.
    QByteArray bytes;
    try {
        bytes = IO::readRegularFile(path, int64_t(64) << 20);
    } catch (const IOError&) {
        // A file that cannot be read counts as invalid, and withUserOverrides() then leaves the
        // entry alone.
        return false;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return false;

    std::optional<int64_t> size;
    int64_t dataLines = 0;
    bool anyLine = false;
    qsizetype start = 0;
    const qsizetype n = text.size();
    // Runs one step past the last character so that a final line without a line break is counted
    // too.
    for (qsizetype i = 0; i <= n; ++i) {
        if (i < n && !isLineBreak(text.at(i)))
            continue;
        const QString line = text.mid(start, i - start);
        // CR LF counts as one break; the empty piece between them would be dropped anyway.
        start = i + 1;
        if (line.isEmpty())
            continue;
        anyLine = true;
        const QString trimmed = trimmingSpaces(line);
        if (trimmed.startsWith(QLatin1String("LUT_3D_SIZE"))) {
            // 11 is the length of "LUT_3D_SIZE". If the keyword appears again, the later size
            // replaces the earlier one.
            const auto value = decimalInteger(trimmingSpaces(trimmed.mid(11)));
            if (!value)
                return false;
            size = *value;
        } else if (!trimmed.isEmpty()) {
            const QChar first = trimmed.at(0);
            // Keyword lines such as TITLE or DOMAIN_MIN and comments starting with # begin with
            // other characters, so they stay out of the count.
            if ((first >= QLatin1Char('0') && first <= QLatin1Char('9')) || first == QLatin1Char('-')
                || first == QLatin1Char('.'))
                ++dataLines;
        }
    }
    if (!anyLine || !size || *size < 2)
        return false;
    // n³ must fit in 64 bits; a larger size cannot match any real number of lines.
    const int64_t s = *size;
    // This is 2^21 - 1, the largest size whose cube stays below 2^63.
    if (s > 2097151)
        return false;
    // A size of 33, for example, calls for exactly 35937 data lines.
    return dataLines == s * s * s;
}

} // namespace tarvo
