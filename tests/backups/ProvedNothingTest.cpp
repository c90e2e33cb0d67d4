// A verification that compared no file of a folder that holds files is never a success: a history
// that lists nothing, and a history of a version the reader does not know, prove nothing.

#include "BackupFixture.h"

#include "backups/BackupVerifier.h"
#include "backups/VerifyReport.h"
#include "foundation/C4.h"

using namespace tarvo;
using namespace backuptest;

namespace {

// Replaces the card folder's history by the given generation files, with a chain that names
// every one of them by its true C4 id: the chain itself is consistent.
void replaceHistory(const QString& cardPath, const QList<QByteArray>& generations)
{
    // The old folder goes whole, so no generation or chain file of the backup is left beside the
    // new ones. A caller that wants to keep a generation has to read it before this call, as the
    // cases do by passing its bytes in.
    QDir(cardPath + "/ascmhl").removeRecursively();
    QString chain = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n";
    for (int i = 0; i < generations.size(); ++i) {
        // Sequence numbers start at 1 and are padded to four digits: i = 0 gives 0001_CARD01_…, i
        // = 1 gives 0002_CARD01_…. The expected problem texts name a generation by that number.
        const QString name = QString::asprintf("%04d_CARD01_2024-05-01_120000Z.mhl", i + 1);
        tarvotest::writeFile(cardPath + "/ascmhl/" + name, generations[i]);
        // The id is taken from the very bytes written above, so an altered generation still agrees
        // with its chain and the verifier has only the content of the generation to object to.
        chain += QString("  <hashlist sequencenr=\"%1\">\n    <path>%2</path>\n    <c4>%3</c4>\n  </hashlist>\n")
                     .arg(i + 1)
                     .arg(name, C4::of(generations[i]));
    }
    tarvotest::writeFile(cardPath + "/ascmhl/ascmhl_chain.xml", (chain + "</ascmhldirectory>\n").toUtf8());
}

QByteArray emptyGeneration()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
           "  <creatorinfo>\n    <creationdate>2024-05-01T12:00:00Z</creationdate>\n"
           "    <hostname>h</hostname>\n    <tool version=\"1\">t</tool>\n  </creatorinfo>\n"
           "  <processinfo>\n    <process>transfer</process>\n"
           "    <ignore>\n      <pattern>ascmhl</pattern>\n      <pattern>/_REPORT</pattern>\n    </ignore>\n"
           "  </processinfo>\n  <hashes>\n  </hashes>\n</hashlist>\n";
}

QByteArray firstGeneration(const QString& cardPath)
{
    // Needs a backup already made and its ascmhl folder still in place: the first name in the list
    // is read, and an empty list has none.
    return tarvotest::readFile(cardPath + "/ascmhl/" + mhlFiles(cardPath).first());
}

} // namespace

TEST(ProvedNothing, RecordsThatNameNoFileOrCannotBeReadAreNoSuccess)
{
    // verdict and problem are compared as beginnings of the real texts. An empty problem demands
    // that no chain problem is reported at all.
    struct Case {
        const char* what;
        std::function<void(const QString&)> damage;
        bool success;
        QString verdict;
        QString problem;
    };
    const QString clip = "DCIM/100/A001.MOV";
    const QList<Case> cases{
        {"a consistent generation that lists no file",
         [](const QString& cp) { replaceHistory(cp, {emptyGeneration()}); }, false,
         "Nothing was compared: the ASC MHL history names no file while the card folder holds 3 files", ""},
        {"the generation written in another namespace, a clip with a flipped byte",
         [&](const QString& cp) {
             QByteArray g = firstGeneration(cp);
             g.replace("urn:ASC:MHL:v2.0", "urn:ASC:MHL:v2.1");
             replaceHistory(cp, {g});
             // The damaged clip must not turn the verdict into a mismatch: with no readable
             // generation there is no hash to hold the clip against.
             flipByte(cp + "/" + clip, 5);
         },
         false, "Nothing was compared: the ASC MHL history has no readable generation",
         "Cannot read ASC MHL generation 0001: not an ASC MHL 2.0 hash list"},
        {"the generation without any namespace",
         [&](const QString& cp) {
             QByteArray g = firstGeneration(cp);
             g.replace(" xmlns=\"urn:ASC:MHL:v2.0\"", "");
             replaceHistory(cp, {g});
         },
         false, "Nothing was compared: the ASC MHL history has no readable generation",
         "Cannot read ASC MHL generation 0001: not an ASC MHL 2.0 hash list"},
        {"a generation of another version in the known namespace",
         [&](const QString& cp) {
             QByteArray g = firstGeneration(cp);
             // The search text runs on into xmlns, so it hits the version of the hash list element
             // and not that of the XML declaration.
             g.replace("version=\"2.0\" xmlns", "version=\"2.1\" xmlns");
             replaceHistory(cp, {g});
         },
         false, "Nothing was compared: the ASC MHL history has no readable generation",
         "Cannot read ASC MHL generation 0001: ASC MHL version 2.1 cannot be read"},
        {"an unreadable second generation beside a good first one",
         [&](const QString& cp) {
             QByteArray g2 = emptyGeneration();
             g2.replace("urn:ASC:MHL:v2.0", "urn:ASC:MHL:v2.1");
             // The chain lists both generations, and the first still names the card's files. The
             // verdict is therefore a damaged history, not "Nothing was compared".
             replaceHistory(cp, {firstGeneration(cp), g2});
         },
         false, "The ASC MHL history is damaged (1 problem)", "Cannot read ASC MHL generation 0002: "},
        {"an empty card folder with a generation that lists no file",
         [](const QString& cp) {
             replaceHistory(cp, {emptyGeneration()});
             // With DCIM and TOP.XML gone the folder holds no card file, so a history naming none
             // is complete: zero of zero files is a success.
             QDir(cp + "/DCIM").removeRecursively();
             QFile::remove(cp + "/TOP.XML");
         },
         true, "Verified: all 0 files match", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new card and backup for each case, so the damage of one never reaches the next.
        Earlier s;
        standardCard(s);
        s.backup();
        const QString cp = s.cardPath(0);
        c.damage(cp);
        const VerifyResult r = BackupVerifier::verify(cp, kChunk);
        EXPECT_EQ(r.success(), c.success);
        // Worked out from the table: true for the four cases whose verdict begins with "Nothing",
        // false for the damaged second generation and for the empty card folder.
        EXPECT_EQ(r.nothingCompared, !c.success && c.verdict.startsWith("Nothing"));
        const auto [verdict, tone] = VerifyReport::summary(r);
        EXPECT_TRUE(verdict.startsWith(c.verdict)) << verdict.toStdString();
        EXPECT_EQ(tone, c.success ? CardTone::ok : CardTone::error);
        EXPECT_FALSE(verdict.startsWith("Verified") && !c.success) << verdict.toStdString();
        if (!c.problem.isEmpty()) {
            EXPECT_TRUE(std::any_of(r.chainProblems.cbegin(), r.chainProblems.cend(),
                                    [&](const QString& p) { return p.startsWith(c.problem); }))
                << r.chainProblems.join("\n").toStdString();
        } else {
            EXPECT_TRUE(r.chainProblems.isEmpty()) << r.chainProblems.join("\n").toStdString();
        }
        const QJsonObject json = QJsonDocument::fromJson(VerifyReport::jsonData(r)).object();
        // A missing key also reads as false here, so the last case, which expects true, is the one
        // that shows the key is written.
        EXPECT_EQ(json.value("success").toBool(), c.success);
    }
}
