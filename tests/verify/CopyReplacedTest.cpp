// The deferred verification and the tap read only the copies that were written: a copy replaced
// after the copy by a link (to the card's file or to another destination's copy), by a hard link to
// another destination's copy on the same disk, by a folder, or
// a card folder replaced by another one holding the same bytes, fails on that destination; the
// other destination still verifies.

#include "SessionFixture.h"
#include "support/CopyTampering.h"

#include "foundation/Errors.h"
#include "media/Clip.h"
#include "verify/BlockVerifier.h"
#include "verify/TapFile.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <cstdio>
#include <unistd.h>
#include <functional>

using namespace tarvo;
using namespace sessiontest;
using tarvotest::TempDir;

using tarvotest::hardLinkInPlace;
using tarvotest::linkInPlace;
using tarvotest::replaceCardFolder;

namespace {

const QString notTheCopy = QStringLiteral("is no longer the copy that was written");
const QString victim = QStringLiteral("A001/A001C001.mov");

struct Case {
    const char* name;
    std::function<void(const Copied&)> tamper;
    bool wholeFolder;
};

std::vector<Case> cases()
{
    return {
        {"link to the card's file", [](const Copied& c) { linkInPlace(c.destFile(0, victim), c.card + "/" + victim); },
         false},
        {"link to the other destination's copy",
         [](const Copied& c) { linkInPlace(c.destFile(0, victim), c.destFile(1, victim)); }, false},
        {"hard link to the other destination's copy",
         [](const Copied& c) { hardLinkInPlace(c.destFile(0, victim), c.destFile(1, victim)); }, false},
        {"folder in place of the copy",
         [](const Copied& c) {
             ASSERT_TRUE(QFile::remove(c.destFile(0, victim)));
             ASSERT_TRUE(QDir().mkpath(c.destFile(0, victim)));
         },
         false},
        {"card folder replaced by a link", [](const Copied& c) { replaceCardFolder(c.cardPaths[0], true); }, true},
        {"card folder replaced by a folder of the same bytes",
         [](const Copied& c) { replaceCardFolder(c.cardPaths[0], false); }, true},
    };
}

// Every copy on destination 1 verifies; on destination 0 the victim (or, with the whole folder
// replaced, every copy with bytes) fails as not the copy written.
void expectOnlyTheTamperedFail(const Copied& c, const QList<QList<DestFileResult>>& results, bool wholeFolder)
{
    for (int f = 0; f < c.report.files.size(); ++f) {
        const auto& entry = c.report.files[f];
        SCOPED_TRACE(entry.path.toStdString());
        EXPECT_EQ(results[1][f].state, FileState::verified);
        if (entry.path == victim || (wholeFolder && entry.size > 0)) {
            EXPECT_EQ(results[0][f].state, FileState::failed);
            const QString err = results[0][f].error.value_or(QString());
            EXPECT_TRUE(err.startsWith("verify: ") && err.contains(notTheCopy)) << err.toStdString();
        } else if (!wholeFolder) {
            EXPECT_EQ(results[0][f].state, FileState::verified);
        }
    }
}

} // namespace

TEST(CopyReplaced, TheDeferredVerificationReadsOnlyTheCopyWritten)
{
    for (const Case& k : cases()) {
        SCOPED_TRACE(k.name);
        TempDir tmp;
        const Copied c = deferredCopy(tmp, 2);
        auto session = sessionFor(c);
        k.tamper(c);
        const VerifySession::Finished done = session->finish(nullptr, {});
        ASSERT_TRUE(done.verified);
        expectOnlyTheTamperedFail(c, done.results, k.wholeFolder);
    }
}

TEST(CopyReplaced, TheTapServesOnlyTheCopyWritten)
{
    for (const Case& k : cases()) {
        SCOPED_TRACE(k.name);
        TempDir tmp;
        const Copied c = deferredCopy(tmp, 2);
        // Destination 0 is the primary, whose clips the renderer would read through the tap.
        auto session = sessionFor(c, QList<std::optional<QString>>{std::nullopt, std::nullopt}, 0);
        ASSERT_EQ(session->primary(), 0);
        const int file = c.fileIndex(victim);
        k.tamper(c);

        // The tap itself refuses to open what stands there now.
        auto verifier = std::make_shared<BlockVerifier>(*session->manifests()[size_t(file)]);
        try {
            TapFile tap(session->place(0, file), verifier);
            ADD_FAILURE() << "the tap opened what replaced the copy";
        } catch (const IOError& e) {
            EXPECT_TRUE(e.description().contains(notTheCopy)) << e.description().toStdString();
        }
        // The render gets no tap of it, and the verification fails that copy.
        const Clip clip{QFileInfo(victim).completeBaseName(), victim, ClipFormat::video, {victim},
                        c.report.files[file].size, false};
        EXPECT_EQ(session->prepare(clip, 0), nullptr);
        const VerifySession::Finished done = session->finish(nullptr, {});
        ASSERT_TRUE(done.verified);
        expectOnlyTheTamperedFail(c, done.results, k.wholeFolder);
    }
}
