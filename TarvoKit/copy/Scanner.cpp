/*
 * Walks a source folder depth first and returns its files, folders and left-out entries. The scan
 * first tests that the root may be read, then a Walk gathers everything by recursion, and only
 * then are files and folders put in their final order, by the same key that pathLess compares.
 * Trouble at an entry ends the scan with an exception, so a caller gets a whole listing or none.
 */
#include "copy/Scanner.h"

#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "foundation/Messages.h"
#include "platform/FileCalls.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarvo {

namespace {

// The key by which paths are ordered: the Unicode scalar values of the NFC form.
std::vector<uint> orderKey(const QString& text)
{
    // ASCII text is already in NFC, so the normalization can be skipped for it.
    bool ascii = true;
    for (QChar c : text)
        if (c.unicode() >= 0x80) { ascii = false; break; }
    const QString nfc = ascii ? text : text.normalized(QString::NormalizationForm_C);
    // Comparing UTF-16 units would put U+1F600 (stored as D83D DE00) before U+FF5E; as scalar
    // values it comes after.
    const QList<uint> ucs4 = nfc.toUcs4();
    return std::vector<uint>(ucs4.begin(), ucs4.end());
}

// A file name as bytes, readable whatever they are: whole UTF-8 characters as themselves, every
// byte that is not part of one (and the backslash) as \xNN.
QString escapedName(const QByteArray& raw)
{
    QString out;
    qsizetype i = 0;
    while (i < raw.size()) {
        const uchar lead = uchar(raw[i]);
        // The lead byte tells the length of the sequence; 0 marks a byte that cannot start one,
        // such as a continuation byte.
        int length = lead < 0x80 ? 1 : (lead >= 0xC2 && lead <= 0xDF) ? 2 : (lead >= 0xE0 && lead <= 0xEF) ? 3
                                   : (lead >= 0xF0 && lead <= 0xF4)  ? 4
                                                                     : 0;
        if (length > 1 && i + length <= raw.size()) {
            const QByteArray sequence = raw.mid(i, length);
            const QString decoded = QString::fromUtf8(sequence);
            // The decoder puts a replacement character in place of malformed bytes, so a sequence
            // is taken only if it decodes without one and encodes back to the same bytes.
            if (!decoded.contains(QChar::ReplacementCharacter) && decoded.toUtf8() == sequence) {
                out += decoded;
                i += length;
                continue;
            }
        }
        if (length == 1 && lead >= 0x20 && lead != 0x7F && lead != '\\') {
            out += QLatin1Char(char(lead));
        } else {
            // Only this one byte is escaped and the loop goes on at the next. In the bytes "caf",
            // E9, ".mov" the E9 announces three bytes but does not decode, so the result is
            // caf\xE9.mov. A backslash becomes \x5C, which keeps it apart from the escapes.
            out += QStringLiteral("\\x") + QStringLiteral("%1").arg(uint(uchar(raw[i])), 2, 16, QLatin1Char('0')).toUpper();
        }
        i += 1;
    }
    return out;
}

// Closes a DIR on every way out.
struct DirCloser {
    DIR* dir = nullptr;
    ~DirCloser()
    {
        if (dir) closedir(dir);
    }
};

// The state of one scan: each level of the recursion appends to the same lists and counter. The
// cancel function is held by reference and must outlive the walk.
struct Walk {
    Walk(const QString& root, const std::function<bool()>& isCancelled) : root(root), isCancelled(isCancelled) {}

    QString root;
    const std::function<bool()>& isCancelled;
    int64_t counter = 0;
    QList<SourceFile> files;
    QStringList dirs;
    QStringList skipped;

    QString fullPath(const QString& rel) const { return root + QLatin1Char('/') + rel; }

    // Lists one folder: every entry in byte order of its name, folders before their contents.
    // A folder that cannot be opened or whose listing breaks off fails the whole scan with an
    // error naming it: a card file must never be left behind without a word.
    void folder(const QString& rel, bool isRoot)
    {
        const QString full = isRoot ? root : fullPath(rel);
        const int fd = FileCalls::openFile(full, O_RDONLY | O_DIRECTORY | O_NOATIME);
        if (fd < 0) {
            const int err = errno;
            // A root that cannot be opened is told as ENOENT whatever the cause; a folder below it
            // keeps its own errno.
            if (isRoot) throw IOError(QStringLiteral("scan"), root, ENOENT);
            throw IOError(QStringLiteral("opendir"), full, err);
        }
        DirCloser closer;
        // On success the stream owns the descriptor and closedir releases both; on failure the
        // descriptor is still ours, so it is closed by hand after errno is saved.
        closer.dir = fdopendir(fd);
        if (!closer.dir) {
            const int err = errno;
            ::close(fd);
            if (isRoot) throw IOError(QStringLiteral("scan"), root, ENOENT);
            throw IOError(QStringLiteral("opendir"), full, err);
        }

        std::vector<QByteArray> names;
        for (;;) {
            // readdir returns null both at the end and on an error, and leaves errno alone at the
            // end, so it must be zero before each call.
            errno = 0;
            const dirent* entry = readdir(closer.dir);
            if (!entry) {
                if (errno != 0) throw IOError(QStringLiteral("readdir"), full, errno);
                break;
            }
            const char* n = entry->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
            names.emplace_back(n);
        }
        std::sort(names.begin(), names.end());

        // Borrowed from the stream, so never closed here. It stays valid through the loop because
        // closer lives until the return, which also means one open folder per level of depth.
        const int dirFd = dirfd(closer.dir);
        for (const QByteArray& raw : names) {
            ++counter;
            // The counter runs across all folders and includes entries later left out: a source of
            // 2500 entries asks twice.
            if (counter % 1000 == 0 && isCancelled && isCancelled()) throw CancelledError();

            const QString name = QFile::decodeName(raw);
            const QString relPath = rel.isEmpty() ? name : rel + QLatin1Char('/') + name;
            // A name that is not valid UTF-8 cannot be carried through reports, lists and
            // histories; refuse the backup in words a user can act on rather than lose the file.
            if (QFile::encodeName(name) != raw)
                throw IOError(QStringLiteral("The folder \"") + full + QStringLiteral("\" on the card holds a name that is not valid UTF-8 (\"")
                              + escapedName(raw)
                              + QStringLiteral("\"), so the card cannot be backed up. Rename that file or folder on the card, then add the card again."));

            struct stat st {};
            // Links are not followed, so a link shows its own type and falls to the last branch;
            // the walk can neither loop through one nor leave the source.
            if (fstatat(dirFd, raw.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                throw IOError(QStringLiteral("stat"), fullPath(relPath), errno);

            if (S_ISDIR(st.st_mode)) {
                // Only the folder itself is noted as skipped, since its contents are never listed.
                // A regular file of the same name is kept.
                if (Scanner::junkDirs().contains(name)) {
                    skipped.append(relPath);
                } else {
                    // Noted before the descent and whatever it holds, so empty folders are listed
                    // too.
                    dirs.append(relPath);
                    folder(relPath, false);
                }
            } else if (S_ISREG(st.st_mode)) {
                // "._A.mov" is left out, "A._mov" is kept.
                if (name == QLatin1String(".DS_Store") || name.startsWith(QLatin1String("._")))
                    skipped.append(relPath);
                else
                    files.append(SourceFile(relPath, int64_t(st.st_size), int64_t(st.st_mtim.tv_sec),
                                            int64_t(st.st_mtim.tv_nsec)));
            } else {
                skipped.append(relPath);
            }
        }
    }
};

} // namespace

namespace Scanner {

const QStringList& junkDirs()
{
    static const QStringList names{QStringLiteral(".Spotlight-V100"), QStringLiteral(".fseventsd"),
                                   QStringLiteral(".Trashes"), QStringLiteral(".TemporaryItems"),
                                   QStringLiteral(".DocumentRevisions-V100")};
    return names;
}

// Builds both keys on every call, which is why scan computes them once per path before sorting.
bool pathLess(const QString& a, const QString& b)
{
    return orderKey(a) < orderKey(b);
}

void checkReadAccess(const QString& root)
{
    const int fd = FileCalls::openFile(root, O_RDONLY | O_DIRECTORY | O_NOATIME);
    if (fd < 0) {
        if (errno == EPERM || errno == EACCES)
            throw TarvoError::preflight(Msg::noReadAccess(root), PreflightCode::noReadAccess);
        // Other failures are left to the walk, which opens the root again and throws its own
        // error.
        return;
    }
    ::close(fd);
}

SourceScan scan(const QString& root, const std::function<bool()>& isCancelled)
{
    checkReadAccess(root);

    Walk walk(root, isCancelled);
    walk.folder(QString(), true);

    // Sort by precomputed keys: stable for files, plain for folders.
    std::vector<std::pair<std::vector<uint>, int>> fileKeys;
    fileKeys.reserve(size_t(walk.files.size()));
    for (int i = 0; i < walk.files.size(); ++i) fileKeys.emplace_back(orderKey(walk.files[i].relPath), i);
    // Two names that differ only in composition have equal keys; the stable sort leaves them in
    // the order the walk met them.
    std::stable_sort(fileKeys.begin(), fileKeys.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    SourceScan result;
    result.root = root;
    result.files.reserve(walk.files.size());
    for (const auto& k : fileKeys) result.files.append(walk.files[k.second]);

    std::vector<std::pair<std::vector<uint>, int>> dirKeys;
    dirKeys.reserve(size_t(walk.dirs.size()));
    for (int i = 0; i < walk.dirs.size(); ++i) dirKeys.emplace_back(orderKey(walk.dirs[i]), i);
    // A parent's key is the beginning of its child's, so a folder still comes before those inside
    // it, though others may stand between: "A", "A-1", "A/B", because "-" sorts before "/".
    std::stable_sort(dirKeys.begin(), dirKeys.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    result.dirs.reserve(walk.dirs.size());
    for (const auto& k : dirKeys) result.dirs.append(walk.dirs[k.second]);

    // Not sorted again: the left-out entries stay in walk order.
    result.skipped = walk.skipped;
    return result;
}

} // namespace Scanner

} // namespace tarvo
