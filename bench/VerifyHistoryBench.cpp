// "Verify backup" of a card folder whose ASC MHL history lists very many files, as cards of
// cameras that write a file per frame leave them, against the work the verification cannot do
// without, in the same run: reading the history (MHLReader::read) and opening and reading every
// file it names once, past the page cache, as the verification reads them. Reported per case: the
// seconds of one verification and of one baseline, and the ratio of the two (rounds of both, one
// after the other); a verification whose cost grows faster than the files it reads shows as a
// ratio that climbs with the number of entries. A third case verifies a backup the engine made
// (KESTRIX_BENCH_VERIFY_BACKUP_FILES files, default 100,000), with its reports and manifest.
//
// The files are small (16 bytes each), so that what is measured is the work per file, not the
// disk. KESTRIX_BENCH_VERIFY_ENTRIES sets the number of files (default 1,000,000; the folder holds
// them all, which takes a while to make); KESTRIX_BENCH_DIR the folder to work in (default the
// system's temporary folder). A second case verifies the same history with every file gone (the
// missing list).

#include "backups/BackupVerifier.h"
#include "copy/Engine.h"
#include "copy/Scanner.h"
#include "foundation/C4.h"
#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "platform/FileCalls.h"
#include "verify/BlockReads.h"
#include "records/MHLReader.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

using namespace tarvo;

namespace {

constexpr int64_t kFileBytes = 16;
constexpr int64_t kFilesPerFolder = 1000;
constexpr int64_t kBuffer = int64_t(1) << 20;

int64_t entriesWanted()
{
    if (const char* e = std::getenv("KESTRIX_BENCH_VERIFY_ENTRIES")) return std::max<int64_t>(1, std::atoll(e));
    return 1000000;
}

struct Card {
    std::unique_ptr<QTemporaryDir> tmp;
    QString path;
    int64_t entries = 0;
};

QString benchFolder()
{
    const char* dir = std::getenv("KESTRIX_BENCH_DIR");
    return dir ? QString::fromLocal8Bit(dir) : QDir::tempPath();
}

QString relPath(int64_t i)
{
    return QString::asprintf("A001C%03lld_250601_R1AB/A001C%03lld_250601_R1AB.%07lld.ari", (long long)(i / kFilesPerFolder),
                             (long long)(i / kFilesPerFolder), (long long)(i % kFilesPerFolder));
}

// The 16 bytes of file i.
void content(int64_t i, char* out)
{
    char text[32];
    std::snprintf(text, sizeof text, "frame %010lld", (long long)(i % 10000000000LL));
    std::memcpy(out, text, size_t(kFileBytes));
}

// A history in the form the writer gives it, and its chain.
void writeHistory(const QString& card, int64_t entries)
{
    QDir().mkpath(card + "/ascmhl");
    const QString name = "0001_A001_2025-06-01_143005Z.mhl";
    const std::string date = "2025-06-01T16:30:05+02:00";
    std::string text;
    text.reserve(size_t(entries) * 260 + 4096);
    text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
            "  <creatorinfo>\n    <creationdate>" + date + "</creationdate>\n    <hostname>bench</hostname>\n"
            "    <tool version=\"0.7.0\">Kestrix</tool>\n  </creatorinfo>\n  <processinfo>\n"
            "    <process>transfer</process>\n    <ignore>\n      <pattern>ascmhl</pattern>\n"
            "      <pattern>/_REPORT</pattern>\n    </ignore>\n  </processinfo>\n  <hashes>\n";
    char bytes[kFileBytes + 1];
    char line[512];
    for (int64_t i = 0; i < entries; ++i) {
        content(i, bytes);
        const unsigned long long value = XXH64(bytes, size_t(kFileBytes), 0);
        std::snprintf(line, sizeof line,
                      "    <hash>\n      <path size=\"%lld\" lastmodificationdate=\"%s\">%s</path>\n"
                      "      <xxh64 action=\"original\" hashdate=\"%s\">%016llx</xxh64>\n    </hash>\n",
                      (long long)kFileBytes, date.c_str(), relPath(i).toUtf8().constData(), date.c_str(), value);
        text += line;
    }
    text += "  </hashes>\n</hashlist>\n";
    const QByteArray generation = QByteArray::fromStdString(text);
    QFile f(card + "/ascmhl/" + name);
    if (!f.open(QIODevice::WriteOnly) || f.write(generation) != generation.size()) std::abort();
    f.close();
    const QString chain = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n  <hashlist sequencenr=\"1\">\n"
                          "    <path>" + name + "</path>\n    <c4>" + C4::of(generation) + "</c4>\n  </hashlist>\n"
                          "</ascmhldirectory>\n";
    QFile c(card + "/ascmhl/ascmhl_chain.xml");
    if (!c.open(QIODevice::WriteOnly)) std::abort();
    c.write(chain.toUtf8());
}

// The card folder with its history and every file it names.
const Card& card()
{
    static Card c = [] {
        Card out;
        out.tmp = std::make_unique<QTemporaryDir>(benchFolder() + "/verifybench-XXXXXX");
        out.path = out.tmp->path() + "/A001";
        out.entries = entriesWanted();
        writeHistory(out.path, out.entries);
        char bytes[kFileBytes];
        for (int64_t i = 0; i < out.entries; ++i) {
            if (i % kFilesPerFolder == 0) QDir().mkpath(out.path + "/" + relPath(i).section('/', 0, 0));
            content(i, bytes);
            const QByteArray file = QFile::encodeName(out.path + "/" + relPath(i));
            const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, bytes, size_t(kFileBytes)) != kFileBytes) std::abort();
            ::close(fd);
        }
        return out;
    }();
    return c;
}

// The same history in a card folder whose files are all gone.
const Card& goneCard()
{
    static Card c = [] {
        Card out;
        out.tmp = std::make_unique<QTemporaryDir>(benchFolder() + "/verifybench-XXXXXX");
        out.path = out.tmp->path() + "/A001";
        out.entries = entriesWanted();
        writeHistory(out.path, out.entries);
        return out;
    }();
    return c;
}

int64_t backupFilesWanted()
{
    if (const char* e = std::getenv("KESTRIX_BENCH_VERIFY_BACKUP_FILES")) return std::max<int64_t>(1, std::atoll(e));
    return 100000;
}

// A backup the engine made of a card of small files: the card folder on its destination holds the
// history, the reports, the checksum lists and the copy's manifest, as "Verify backup" finds it.
const Card& backupCard()
{
    static Card c = [] {
        Card out;
        out.tmp = std::make_unique<QTemporaryDir>(benchFolder() + "/verifybench-XXXXXX");
        const QString source = out.tmp->path() + "/card";
        const QString root = out.tmp->path() + "/disk";
        QDir().mkpath(root);
        out.entries = backupFilesWanted();
        char bytes[kFileBytes];
        for (int64_t i = 0; i < out.entries; ++i) {
            if (i % kFilesPerFolder == 0) QDir().mkpath(source + "/" + relPath(i).section('/', 0, 0));
            content(i, bytes);
            const QByteArray file = QFile::encodeName(source + "/" + relPath(i));
            const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, bytes, size_t(kFileBytes)) != kFileBytes) std::abort();
            ::close(fd);
        }
        TarvoOptions options;
        options.allowSameDevice = true;
        options.allowSourceVolume = true;
        options.fullSyncThreshold = int64_t(1) << 40;
        TarvoEngine engine(options);
        const SourceScan scan = Scanner::scan(source);
        const TarvoReport report = engine.run(TarvoPlan(source, scan, "2024-05-01", "A001", {root}));
        if (!report.verified) std::abort();
        out.path = root + "/2024-05-01/A001";
        return out;
    }();
    return c;
}

// What no verification can do without: the history read, and every file it names opened and read
// from the disk past the page cache, as the verification reads it.
int64_t baseline(const QString& path)
{
    const auto history = MHLReader::read(path);
    if (!history) std::abort();
    int64_t read = 0;
    std::unique_ptr<char, FreeDeleter> buffer(static_cast<char*>(IO::allocateAligned(size_t(kBuffer))));
    for (const auto& [key, record] : history->files) {
        try {
            const UniqueFd folder(FileCalls::openFolder(path));
            read += BlockReads::DiskReader::beneath(folder.get(), path, record.path, true).read(buffer.get(), kBuffer, 0);
        } catch (const IOError&) {
        }
    }
    return read;
}

double seconds(const std::chrono::steady_clock::time_point& since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Each round times the baseline and then the verification, so that both see the same load on a
// shared machine; the ratio is that of their sums. The benchmark's own time is the rounds'.
void verifyCase(benchmark::State& state, const Card& c, const std::function<bool(const VerifyResult&)>& expected)
{
    baseline(c.path); // the history and the folders once into the caches, for both sides alike
    double baselineSeconds = 0;
    double verifySeconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(baseline(c.path));
        baselineSeconds += seconds(t0);
        t0 = std::chrono::steady_clock::now();
        const VerifyResult r = BackupVerifier::verify(c.path, kBuffer);
        verifySeconds += seconds(t0);
        if (!expected(r)) {
            state.SkipWithError("the verification did not find what the folder holds");
            return;
        }
    }
    state.counters["entries"] = double(c.entries);
    state.counters["verify_s"] = verifySeconds / double(state.iterations());
    state.counters["baseline_s"] = baselineSeconds / double(state.iterations());
    state.counters["x_baseline"] = verifySeconds / baselineSeconds;
}

void BM_VerifyEveryFileThere(benchmark::State& state)
{
    const Card& c = card();
    verifyCase(state, c, [&](const VerifyResult& r) { return r.success() && r.ok == c.entries && r.extra.isEmpty(); });
}

void BM_VerifyEveryFileGone(benchmark::State& state)
{
    const Card& c = goneCard();
    verifyCase(state, c, [&](const VerifyResult& r) { return r.missing.size() == c.entries; });
}

void BM_VerifyAfterABackup(benchmark::State& state)
{
    const Card& c = backupCard();
    verifyCase(state, c, [&](const VerifyResult& r) { return r.success() && r.ok == c.entries && r.extra.isEmpty(); });
}

BENCHMARK(BM_VerifyAfterABackup)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_VerifyEveryFileThere)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_VerifyEveryFileGone)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
