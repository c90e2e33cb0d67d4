// A file of an earlier backup that cannot match is not read to its end: a size other than the
// recorded one is changed before any byte is read, and where the copy recorded the hash of every
// block it wrote, the first block that differs ends the file. A match still needs every byte, and
// the run still goes on to name every damaged file.

#include "BackupFixture.h"

#include "backups/BackupVerifier.h"
#include "copy/Manifest.h"

#include <QDir>
#include <QFile>
#include <QMap>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace backuptest;

namespace {

const QString kBig = QStringLiteral("DCIM/100/BIG.MOV");
constexpr int64_t kBigSize = 40 * kChunk + 5;

// The bytes read of each file in one verification, told by the progress callback.
struct Reads {
    QMap<QString, int64_t> perFile;
    int64_t last = 0;
    std::function<void(const VerifyProgress&)> callback()
    {
        return [this](const VerifyProgress& p) {
            perFile[p.file] += p.bytes - last;
            last = p.bytes;
        };
    }
};

void editFile(const QString& path, const std::function<void(QByteArray&)>& edit)
{
    QByteArray bytes = tarvotest::readFile(path);
    edit(bytes);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

} // namespace

TEST(VerifyStopsEarly, AFileThatCannotMatchIsNotReadToItsEnd)
{
    enum class Basis { mhl, hashList };
    struct Case {
        const char* name;
        Basis basis;
        int64_t chunk;
        std::function<void(QByteArray&)> damage;
        int64_t mostRead;   // of the damaged file
    };
    const auto firstByte = [](QByteArray& b) { b[0] = char(b[0] ^ 0x5a); };
    const Case cases[] = {
        {"first byte, ASC MHL", Basis::mhl, kChunk, firstByte, kChunk},
        {"first byte, checksum lists", Basis::hashList, kChunk, firstByte, kChunk},
        {"first byte, chunks of three blocks", Basis::mhl, 3 * kChunk, firstByte, 3 * kChunk},
        {"sixth block", Basis::mhl, kChunk, [](QByteArray& b) { b[qsizetype(5 * kChunk + 9)] ^= 1; }, 6 * kChunk},
        {"one byte more, ASC MHL", Basis::mhl, kChunk, [](QByteArray& b) { b.append('x'); }, 0},
        {"one byte less, checksum lists", Basis::hashList, kChunk, [](QByteArray& b) { b.chop(1); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Earlier s;
        standardCard(s);
        s.addFile(kBig, kBigSize, 9);
        s.backup();
        const QString cardPath = s.cardPath(0);
        ASSERT_TRUE(QFileInfo::exists(ManifestFile::path(cardPath)));
        if (c.basis == Basis::hashList) ASSERT_TRUE(QDir(cardPath + "/ascmhl").removeRecursively());
        editFile(cardPath + "/" + kBig, c.damage);

        Reads reads;
        const VerifyResult r = BackupVerifier::verify(cardPath, c.chunk, reads.callback());
        EXPECT_EQ(r.changed, QStringList{kBig});
        EXPECT_EQ(r.ok, 3) << "the other files are still read and compared";
        EXPECT_LE(reads.perFile.value(kBig), c.mostRead);
        EXPECT_EQ(r.basis, c.basis == Basis::mhl ? "ascmhl" : "hashList");
    }
}

// Without a block list that describes the expected content (none, or one of another version of
// the file), the file is read to its end, and a damage anywhere is still found; a healthy backup
// reads every byte and passes.
TEST(VerifyStopsEarly, WithoutAFittingBlockListTheWholeFileDecides)
{
    Earlier s;
    standardCard(s);
    s.addFile(kBig, kBigSize, 9);
    s.backup();
    const QString cardPath = s.cardPath(0);
    {
        Reads reads;
        const VerifyResult r = BackupVerifier::verify(cardPath, kChunk, reads.callback());
        EXPECT_TRUE(r.success());
        EXPECT_EQ(r.ok, 4);
        EXPECT_EQ(reads.perFile.value(kBig), kBigSize);
    }

    // The block list names another content of the file: it is no evidence either way.
    editFile(ManifestFile::path(cardPath), [](QByteArray& b) {
        QList<QByteArray> lines = b.split('\n');
        for (QByteArray& line : lines) {
            if (!line.contains(kBig.toUtf8()) || !line.contains("\"kind\":\"file\"")) continue;
            const int at = line.indexOf("\"xxh64\":\"");
            ASSERT_GE(at, 0);
            line[at + 9] = line[at + 9] == '0' ? '1' : '0';
        }
        b = lines.join('\n');
    });
    editFile(cardPath + "/" + kBig, [](QByteArray& b) { b[0] = char(b[0] ^ 0x5a); });
    Reads reads;
    const VerifyResult r = BackupVerifier::verify(cardPath, kChunk, reads.callback());
    EXPECT_EQ(r.changed, QStringList{kBig});
    EXPECT_EQ(reads.perFile.value(kBig), kBigSize);

    ASSERT_TRUE(QFile::remove(ManifestFile::path(cardPath)));
    const VerifyResult again = BackupVerifier::verify(cardPath, kChunk);
    EXPECT_EQ(again.changed, QStringList{kBig});
}
