/*
 * Decides which executable file is run for each of five external tools. A configured path is kept
 * only if usablePath() accepts it; otherwise find() tries the search folders and then the fixed
 * install paths, and takes the first candidate that passes the same test. Either way the result is
 * a path with its links resolved, or nothing. answeringChoices() works on a copy too and clears
 * choices whose disk gives no answer, so that resolved() called on its result searches for those
 * tools instead of touching that disk.
 */
#include "media/Tools.h"

#include "foundation/Json.h"
#include "platform/ChildStat.h"
#include "platform/XdgPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace tarvo {

namespace {

// File names looked for on disk. The stored keys in fieldNames() differ for some of them: "artCmd"
// there, "art-cmd" here.
const QString kFfmpeg = QStringLiteral("ffmpeg");
const QString kFfprobe = QStringLiteral("ffprobe");
const QString kRedline = QStringLiteral("REDline");
const QString kArtCmd = QStringLiteral("art-cmd");
const QString kBraw = QStringLiteral("braw-decode");

// The running program's own file, links resolved.
QString executablePath()
{
    // If the file was deleted or replaced while running, the link's target no longer exists and
    // canonicalFilePath() is empty. The raw target is returned then, and its folder part is still
    // right for searchDirs().
    const QString link = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (!link.isEmpty())
        return QFileInfo(link).canonicalFilePath().isEmpty() ? link : QFileInfo(link).canonicalFilePath();
    return QString();
}

// The folder part of a path: everything before its last slash ("/" for a top-level entry).
QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // "/usr/bin" gives "/usr", "/usr" gives "/", and "/" gives "/" again, so climbing stops at the
    // root; a name without a slash gives an empty string.
    if (slash <= 0)
        return slash == 0 ? QStringLiteral("/") : QString();
    return path.left(slash);
}

} // namespace

// The order must match the field arrays in toJson() and fromJson(), which pair name and field by
// index. Renaming a key makes values stored under the old one be ignored.
const QStringList& ExternalTools::fieldNames()
{
    static const QStringList names{QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"),
                                   QStringLiteral("redline"), QStringLiteral("artCmd"),
                                   QStringLiteral("brawDecoder")};
    return names;
}

QJsonObject ExternalTools::toJson() const
{
    QJsonObject o;
    const std::optional<QString>* fields[] = {&ffmpeg, &ffprobe, &redline, &artCmd, &brawDecoder};
    for (int i = 0; i < 5; ++i)
        if (*fields[i])
            o.insert(fieldNames().at(i), **fields[i]);
    return o;
}

// A missing or null key leaves its tool unset, and unknown keys are ignored. Paths are not checked
// here; that happens in resolved().
ExternalTools ExternalTools::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        throw Json::DecodeError(QStringLiteral("tools: not an object"));
    const QJsonObject o = value.toObject();
    ExternalTools t;
    std::optional<QString>* fields[] = {&t.ffmpeg, &t.ffprobe, &t.redline, &t.artCmd, &t.brawDecoder};
    for (int i = 0; i < 5; ++i) {
        const QString& key = fieldNames().at(i);
        const QJsonValue v = o.value(key);
        if (v.isUndefined() || v.isNull())
            continue;
        if (!v.isString())
            throw Json::DecodeError(QStringLiteral("tools: \"%1\" is not a text").arg(key));
        *fields[i] = v.toString();
    }
    return t;
}

ExternalTools ExternalTools::resolved() const
{
    return resolved(searchDirs(), knownPaths());
}

// An unset, empty or refused choice is replaced by what find() returns, which may be nothing. This
// object keeps the configured paths as they were.
ExternalTools ExternalTools::resolved(const QStringList& dirs,
                                      const std::map<QString, QStringList>& known) const
{
    ExternalTools out = *this;
    const std::pair<std::optional<QString>*, const QString*> fields[] = {
        {&out.ffmpeg, &kFfmpeg},   {&out.ffprobe, &kFfprobe},  {&out.redline, &kRedline},
        {&out.artCmd, &kArtCmd},   {&out.brawDecoder, &kBraw}};
    for (const auto& [field, name] : fields) {
        if (*field && !(*field)->isEmpty())
            if (const auto real = usablePath(**field)) {
                *field = real;
                continue;
            }
        *field = find(*name, dirs, known);
    }
    return out;
}

ExternalTools ExternalTools::answeringChoices(QStringList* silent) const
{
    ExternalTools out = *this;
    for (std::optional<QString>* field : {&out.ffmpeg, &out.ffprobe, &out.redline, &out.artCmd, &out.brawDecoder}) {
        // A path that is not absolute is never run (usablePath), so no disk needs to be asked.
        if (!*field || !(*field)->startsWith(QLatin1Char('/')))
            continue;
        const ChildStat::Reply reply = ChildStat::replyOf(**field, ChildStat::answerLimit);
        if (reply == ChildStat::Reply::answered)
            continue;
        // One no child could ask is not used either (it could not be started now anyway), but its
        // disk is not named as one that does not answer.
        if (silent && reply == ChildStat::Reply::silent)
            silent->append(**field);
        // Reset last, because the append above still reads the path.
        field->reset();
    }
    return out;
}

std::optional<QString> ExternalTools::find(const QString& name)
{
    return find(name, searchDirs(), knownPaths());
}

// A candidate that fails usablePath() is passed over rather than ending the search, so it cannot
// hide a good one further on.
std::optional<QString> ExternalTools::find(const QString& name, const QStringList& dirs,
                                           const std::map<QString, QStringList>& known)
{
    for (const QString& dir : dirs) {
        if (const auto real = usablePath(dir + QLatin1Char('/') + name))
            return real;
    }
    const auto it = known.find(name);
    if (it != known.end())
        for (const QString& path : it->second)
            if (const auto real = usablePath(path))
                return real;
    return std::nullopt;
}

// The order is the precedence, as find() takes the first match. PATH is not consulted.
QStringList ExternalTools::searchDirs()
{
    QStringList dirs;
    const QString exe = executablePath();
    if (!exe.isEmpty()) {
        QString folder = parentOf(exe);
        if (!folder.isEmpty()) {
            dirs << folder;
            // Tools shipped beside the program in a "Tools/bin" folder a few levels up.
            QString ancestor = folder;
            for (int i = 0; i < 5; ++i) {
                ancestor = parentOf(ancestor);
                if (ancestor.isEmpty())
                    break;
                // The root becomes an empty string, so the result is "/Tools/bin" and not
                // "//Tools/bin". From "/opt/x/bin" the five rounds give "/opt/x/Tools/bin",
                // "/opt/Tools/bin" and three times "/Tools/bin".
                dirs << (ancestor == QLatin1String("/") ? QString() : ancestor) + QStringLiteral("/Tools/bin");
            }
        }
    }
    for (const QString& support : supportDirs())
        dirs << support + QStringLiteral("/bin");
    dirs << QStringLiteral("/usr/local/bin") << QStringLiteral("/usr/bin");
    // Near the root the ancestors run out and repeat ("/Tools/bin"); a program in /usr/bin has
    // its own folder twice.
    dirs.removeDuplicates();
    return dirs;
}

QStringList ExternalTools::supportDirs()
{
    const QString base = XdgPaths::dataHome();
    return {base + QStringLiteral("/Kestrix"), base + QStringLiteral("/Brellum"),
            base + QStringLiteral("/Tarvo")};
}

const std::map<QString, QStringList>& ExternalTools::knownPaths()
{
    static const std::map<QString, QStringList> paths{
        {kRedline,
         {QStringLiteral("/opt/REDCINE-X PRO/REDline"), QStringLiteral("/opt/red/REDline"),
          QStringLiteral("/usr/local/bin/REDline")}},
        {kArtCmd,
         {QStringLiteral("/opt/ARRI Reference Tool/art-cmd"), QStringLiteral("/opt/arri/art-cmd"),
          QStringLiteral("/usr/local/bin/art-cmd")}},
    };
    return paths;
}

// Looks at the file alone, following links; its folders are checked by usablePath(). Mode 0755
// passes, 0775 does not.
bool ExternalTools::isTrusted(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        return false;
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return false;
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

bool ExternalTools::isUsable(const QString& path) { return usablePath(path).has_value(); }

std::optional<QString> ExternalTools::usablePath(const QString& path)
{
    // Never relative to the current folder, where anyone could have put a program of that name.
    if (!path.startsWith(QLatin1Char('/')) || !isExecutable(path))
        return std::nullopt;
    char buf[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), buf))
        return std::nullopt;
    // From here on the resolved path is tested and returned, so the caller runs the path that was
    // checked even if a link in the original one is changed later.
    const QByteArray real(buf);
    if (!isExecutable(QFile::decodeName(real)) || !isTrusted(QFile::decodeName(real)))
        return std::nullopt;
    // Every folder from the file's up to the root: whoever may change one of them may put
    // another program in the file's place.
    for (qsizetype slash = real.lastIndexOf('/'); slash >= 0; slash = real.lastIndexOf('/', slash - 1)) {
        const QByteArray folder = slash == 0 ? QByteArray("/") : real.left(slash);
        struct stat st {};
        // lstat, because a resolved path holds no links: one that appears here was put in since
        // and fails the folder test.
        if (::lstat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return std::nullopt;
        if (st.st_uid != 0 && st.st_uid != ::geteuid())
            return std::nullopt;
        const bool openToOthers = st.st_mode & (S_IWGRP | S_IWOTH);
        // A root-owned sticky folder such as /tmp (mode 1777) is accepted: others may add files
        // there but cannot rename or remove one that root or this user owns.
        if (openToOthers && !(st.st_uid == 0 && (st.st_mode & S_ISVTX)))
            return std::nullopt;
        // Needed to end the loop: lastIndexOf() with a start of -1 would search again from the end
        // of the path.
        if (slash == 0)
            break;
    }
    return QFile::decodeName(real);
}

// Folders are ruled out first, since X_OK on a folder only means that it may be entered.
bool ExternalTools::isExecutable(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    return ::access(native.constData(), X_OK) == 0;
}

} // namespace tarvo
