/*
 * Sorts the files of a card by extension and builds clips from them. A BRAW, CRM or ordinary video
 * file becomes a clip of its own, while R3D segments are grouped by folder and stem and ARI files
 * by folder. Both detect overloads copy their input into FileRef lists and hand these to
 * detectRefs, which does the work in one pass over the files, then closes the groups and sorts the
 * clips by path.
 */
#include "media/ClipDetector.h"

#include "foundation/NaturalOrder.h"

#include "foundation/SourceScan.h"
#include "platform/PathText.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace tarvo {

namespace {

struct FileRef {
    QString relPath;
    int64_t size;
};

// An underscore and exactly three digits at the end: the segment number of a RED recording.
bool hasSegmentSuffix(const QString& base)
{
    // The length test must come first, since it keeps at(n - 4) inside the string. "A001_C002_003"
    // passes; "A001_C002" does not, because its fourth character from the end is "C".
    const int n = int(base.size());
    if (n < 4 || base.at(n - 4) != QLatin1Char('_')) return false;
    for (int i = n - 3; i < n; ++i) {
        if (!base.at(i).isDigit()) return false;
    }
    return true;
}

QList<Clip> detectRefs(const std::vector<FileRef>& files)
{
    QList<Clip> clips;
    // Groups keep the order in which they were first met, so equal paths sort predictably.
    QStringList r3dKeys, ariKeys;
    // The groups point into the files vector, which therefore must stay unchanged until they are
    // turned into clips.
    QHash<QString, std::vector<const FileRef*>> r3d, ari;

    for (const FileRef& f : files) {
        // Only folders at the root are skipped, and only in this spelling; "DAY1/_PROXY/a.mov" is
        // still looked at.
        if (f.relPath.startsWith(QStringLiteral("_REPORT/"))
            || f.relPath.startsWith(QStringLiteral("_PROXY/")))
            continue;
        const QString last = lastComponent(f.relPath);
        const int dot = last.lastIndexOf(QLatin1Char('.'));
        // A name without a dot gets an empty extension, which matches no branch below, so the file
        // is ignored.
        const QString ext = dot < 0 ? QString() : last.mid(dot + 1).toLower();
        const QString base = dot < 0 ? last : last.left(dot);
        const int slash = f.relPath.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? QString() : f.relPath.left(slash);

        if (ext == QLatin1String("r3d")) {
            QString stem = base;
            if (hasSegmentSuffix(stem)) stem.chop(4);
            // The folder is part of the key, so recordings with the same name in two folders stay
            // separate. "A/X_001.R3D" and "A/X_002.R3D" share the key "A/X".
            const QString key = folder + QLatin1Char('/') + stem;
            if (!r3d.contains(key)) r3dKeys.append(key);
            r3d[key].push_back(&f);
        } else if (ext == QLatin1String("ari")) {
            if (!ari.contains(folder)) ariKeys.append(folder);
            ari[folder].push_back(&f);
        } else if (ext == QLatin1String("braw")) {
            clips.append(Clip{base, f.relPath, ClipFormat::braw, {f.relPath}, f.size, false});
        } else if (ext == QLatin1String("crm")) {
            clips.append(Clip{base, f.relPath, ClipFormat::canonRaw, {f.relPath}, f.size, false});
        } else if (ClipDetector::videoExtensions().contains(ext)) {
            // An ordinary video file without content makes no clip.
            if (f.size <= 0) continue;
            clips.append(Clip{base, f.relPath, ClipFormat::video, {f.relPath}, f.size,
                              ClipDetector::isCameraProxy(f.relPath)});
        }
    }

    auto grouped = [](std::vector<const FileRef*> group) {
        // This is a plain text comparison, so it gives the reading order where numbers have a
        // fixed width: "X_002" comes before "X_010".
        std::stable_sort(group.begin(), group.end(), [](const FileRef* x, const FileRef* y) {
            return x->relPath < y->relPath;
        });
        QStringList paths;
        int64_t bytes = 0;
        for (const FileRef* f : group) {
            paths.append(f->relPath);
            bytes += f->size;
        }
        return std::make_pair(paths, bytes);
    };
    for (const QString& key : r3dKeys) {
        auto [paths, bytes] = grouped(r3d.value(key));
        // first() is valid because a key is listed only together with its first file.
        clips.append(Clip{lastComponent(key), paths.first(), ClipFormat::r3d, paths, bytes, false});
    }
    for (const QString& folder : ariKeys) {
        auto [paths, bytes] = grouped(ari.value(folder));
        clips.append(Clip{lastComponent(folder), folder, ClipFormat::arriraw, paths, bytes, false});
    }

    // Clips with equal paths keep the order in which they were appended: single files first, then
    // R3D groups, then ARRIRAW folders.
    std::stable_sort(clips.begin(), clips.end(), [](const Clip& x, const Clip& y) {
        return NaturalOrder::compare(x.path, y.path) < 0;
    });
    return clips;
}

} // namespace

namespace ClipDetector {

const QSet<QString>& videoExtensions()
{
    static const QSet<QString> set{
        QStringLiteral("mov"), QStringLiteral("mp4"), QStringLiteral("m4v"),
        QStringLiteral("mxf"), QStringLiteral("mts"), QStringLiteral("m2ts"),
        QStringLiteral("avi"), QStringLiteral("mkv")};
    return set;
}

bool isCameraProxy(const QString& relPath)
{
    QStringList parts = relPath.toUpper().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The file name is removed so that only folders count. "Clip/Sub/a.mp4" is a proxy; "Clip/sub"
    // as a file is not, nor is a file in "SUBCLIPS", since whole names are compared.
    if (!parts.isEmpty()) parts.removeLast();
    for (const QString& p : parts) {
        if (p == QLatin1String("SUB") || p == QLatin1String("PROXY")) return true;
    }
    return false;
}

QList<Clip> detect(const QList<SourceFile>& files)
{
    std::vector<FileRef> refs;
    refs.reserve(files.size());
    for (const SourceFile& f : files) refs.push_back(FileRef{f.relPath, int64_t(f.size)});
    return detectRefs(refs);
}

QList<Clip> detect(const std::vector<SourceFile>& files)
{
    std::vector<FileRef> refs;
    refs.reserve(files.size());
    for (const SourceFile& f : files) refs.push_back(FileRef{f.relPath, int64_t(f.size)});
    return detectRefs(refs);
}

} // namespace ClipDetector

} // namespace tarvo
