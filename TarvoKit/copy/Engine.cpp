#include "copy/Engine.h"

#include "copy/BufferPool.h"
#include "copy/DestWriter.h"
#include "copy/ReadBack.h"
#include "copy/ReportBuilder.h"
#include "copy/SourceHasher.h"
#include "foundation/IO.h"
#include "foundation/Layout.h"
#include "foundation/Messages.h"
#include "foundation/VerifyMessages.h"
#include "platform/FileCalls.h"
#include "platform/VolumeFacts.h"

#include <xxhash.h>

#include <QDateTime>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace tarvo {

const QString TarvoEngine::cardChangedWhilePaused = QStringLiteral("card changed while paused");

namespace {

double tenths(double seconds)
{
    return std::round(seconds * 10.0) / 10.0;
}

void sleepUnlessCancelled(const TarvoEngine& engine, int millis)
{
    for (int waited = 0; waited < millis && !engine.isCancelled(); waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace

TarvoEngine::TarvoEngine(const TarvoOptions& options)
    : options(options), readCounter_(std::make_unique<Counter>()), pauses_(PauseGate::make())
{
}

TarvoEngine::~TarvoEngine() = default;

void TarvoEngine::cancel()
{
    std::lock_guard<std::mutex> g(lock_);
    cancelled_ = true;
}

bool TarvoEngine::isCancelled() const
{
    std::lock_guard<std::mutex> g(lock_);
    return cancelled_;
}

void TarvoEngine::setPhase(ProgressSnapshot::Phase phase)
{
    std::lock_guard<std::mutex> g(lock_);
    phase_ = phase;
}

std::optional<TarvoPlan> TarvoEngine::plan() const
{
    std::lock_guard<std::mutex> g(lock_);
    return plan_;
}

ProgressSnapshot TarvoEngine::snapshot() const
{
    std::lock_guard<std::mutex> g(lock_);
    ProgressSnapshot s;
    s.phase = phase_;
    if (plan_) {
        s.totalBytes = plan_->scan.totalBytes();
        s.totalFiles = int(plan_->scan.files.size());
    }
    s.fileIndex = fileIndex_;
    s.currentFile = currentFile_;
    s.readBytes = readCounter_->value();
    s.errors = errorCount_;
    for (const auto& w : writers_) {
        s.writtenBytes.append(w->written.value());
        s.verifiedBytes.append(w->verified.value());
        if (phase_ == ProgressSnapshot::Phase::verify) {
            if (auto now = w->verifyingNow()) s.verifyingFiles.append(*now);
        }
    }
    return s;
}

std::vector<uint64_t> TarvoEngine::blocks(int index) const
{
    if (index < 0 || size_t(index) >= fileBlocks_.size()) return {};
    return fileBlocks_[size_t(index)];
}

std::optional<QString> TarvoEngine::identityNow(const QString& source) const
{
    if (options.cardIdentity) return options.cardIdentity(source);
    return cardFingerprint(source);
}

void TarvoEngine::flushAll()
{
    std::vector<std::shared_ptr<DestWriter>> writers;
    {
        std::lock_guard<std::mutex> g(lock_);
        writers = writers_;
    }
    std::vector<std::thread> threads;
    for (const auto& w : writers) threads.emplace_back([w] { w->flushDevice(); });
    for (auto& t : threads) t.join();
}

bool TarvoEngine::holdBetweenFiles(const std::shared_ptr<PauseGate::Worker>& worker)
{
    if (!pauses_->isPaused()) return !isCancelled();
    std::vector<std::shared_ptr<DestWriter>> writers;
    {
        std::lock_guard<std::mutex> g(lock_);
        writers = writers_;
    }
    // What is already handed to the writers is written, and made durable, before the job stands.
    for (const auto& w : writers) w->wait();
    if (pauses_->isPaused() && !isCancelled()) flushAll();
    worker->setWaiting(true);
    if (!isCancelled()) pauses_->wait(worker, [this] { return isCancelled(); });
    worker->setWaiting(false);
    return !isCancelled();
}

std::optional<int64_t> TarvoEngine::resumeFromCheckpoint(const SourceFile& file, const PartCheckpoint& checkpoint,
                                                         const QStringList& targetPaths, SourceHasher& hasher,
                                                         BufferPool& pool)
{
    const int64_t bs = options.chunkSize;
    const int64_t count = int64_t(checkpoint.blocks.size());
    if (checkpoint.blockSize != bs || count == 0 || count * bs > file.size) return std::nullopt;
    // A checkpoint of another version of the file (other size or time) must never lend its
    // blocks to this one: the copy would mix two files and still prove itself against them.
    if (checkpoint.size != file.size || checkpoint.modified.toSecsSinceEpoch() != file.mtimeSec)
        return std::nullopt;

    std::unique_ptr<void, FreeDeleter> buffer(IO::allocateAligned(size_t(bs)));
    for (const QString& cardPath : targetPaths) {
        const QString part = cardPath + QLatin1Char('/') + DestWriter::partName(file.relPath);
        const FileCalls::DirectFd d = FileCalls::openDirect(part, O_RDONLY);
        if (d.fd < 0) return std::nullopt;
        UniqueFd fd(d.fd);
        bool direct = d.direct;
        if (!direct) FileCalls::evict(fd.get());
        for (int64_t b = 0; b < count; ++b) {
            if (ReadBack::readChunk(fd.get(), buffer.get(), bs, b * bs, direct) != bs) return std::nullopt;
            if (XXH3_64bits(buffer.get(), size_t(bs)) != checkpoint.blocks[size_t(b)]) return std::nullopt;
        }
    }

    // The whole-file hash must cover the whole file: feed the checkpointed blocks from the part
    // file of the first target, not from the card.
    const QString first = targetPaths.first() + QLatin1Char('/') + DestWriter::partName(file.relPath);
    const FileCalls::DirectFd d = FileCalls::openDirect(first, O_RDONLY);
    if (d.fd < 0) return std::nullopt;
    UniqueFd fd(d.fd);
    bool direct = d.direct;
    for (int64_t b = 0; b < count; ++b) {
        void* buf = pool.take();
        if (ReadBack::readChunk(fd.get(), buf, bs, b * bs, direct) != bs) {
            pool.give(buf);
            hasher.abort();
            hasher.begin();
            return std::nullopt;
        }
        hasher.update(std::make_shared<Chunk>(buf, bs, b * bs, 1, &pool));
    }
    resumedBytes_ += count * bs;
    return count * bs;
}

TarvoReport TarvoEngine::run(const TarvoPlan& planIn)
{
    TarvoPlan plan = planIn;
    const QDateTime started = QDateTime::currentDateTimeUtc();
    const int64_t chunkSize = options.chunkSize;
    // A plan made elsewhere (an append) has not been through the preflight: the same limits hold,
    // and are refused before anything is written.
    if (chunkSize < 4096 || chunkSize > 1073741824LL || chunkSize % 4096 != 0)
        throw TarvoError::preflight(Msg::chunkSize(chunkSize), PreflightCode::chunkSize);
    if (options.bufferCount < 2)
        throw TarvoError::preflight(Msg::bufferCount(options.bufferCount), PreflightCode::bufferCount);

    // Start 1: the card folders. A new backup claims its folder on every destination with an
    // exclusive create, so that two jobs started at once can never share one.
    if (plan.mode == PlanMode::full && !plan.fixedCardPaths)
        plan.cardName = Layout::claimCardFolder(plan.destRoots, plan.date, plan.baseCardName.value_or(plan.cardName),
                                                plan.cardName);
    const QStringList cardPaths = plan.cardPaths();
    try {
        for (const QString& cardPath : cardPaths) {
            IO::mkdirs(cardPath);
            for (const QString& dir : plan.scan.dirs) IO::mkdirs(cardPath + QLatin1Char('/') + dir);
        }
    } catch (...) {
        // A folder this run claimed and could not fill stays reserved for nobody: take back what
        // was made, empty folders only (rmdir never removes anything with content).
        if (plan.mode == PlanMode::full && !plan.fixedCardPaths) {
            for (const QString& cardPath : cardPaths) {
                for (auto it = plan.scan.dirs.crbegin(); it != plan.scan.dirs.crend(); ++it) {
                    QString dir = *it;
                    while (!dir.isEmpty()) {
                        ::rmdir(FileCalls::encode(cardPath + QLatin1Char('/') + dir).constData());
                        const int slash = int(dir.lastIndexOf(QLatin1Char('/')));
                        dir = slash < 0 ? QString() : dir.left(slash);
                    }
                }
                ::rmdir(FileCalls::encode(cardPath).constData());
            }
        }
        throw;
    }

    // Start 2, 3: writers, published with the plan.
    const QList<SourceFile>& files = plan.scan.files;
    const int fileCount = int(files.size());
    std::vector<std::shared_ptr<DestWriter>> writers;
    for (int d = 0; d < cardPaths.size(); ++d) {
        auto w = std::make_shared<DestWriter>(d, cardPaths[d], options, plan.mode != PlanMode::full, plan.generation,
                                              fileCount);
        w->beforeRename = testBeforeRename;
        if (testBeforeWrite) w->testBeforeWrite = [hook = testBeforeWrite, d](int i) { hook(d, i); };
        if (testFlushError) w->testFlushError = [hook = testFlushError, d] { return hook(d); };
        writers.push_back(std::move(w));
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        plan_ = plan;
        writers_ = writers;
    }

    // Start 4: pool and hasher. Whatever happens below, nothing may still hold a pool buffer or
    // the hasher when they go away: the guard drains every writer first, and then lets its
    // threads go (an engine outlives its run, for its snapshot and results).
    // On the heap: objects that threads synchronise on are best not left on a stack that the
    // next call reuses (race checkers cannot tell the new ones from the old).
    const auto poolHolder = std::make_unique<BufferPool>(options.bufferCount, chunkSize);
    const auto hasherHolder = std::make_unique<SourceHasher>(fileCount, chunkSize);
    BufferPool& pool = *poolHolder;
    SourceHasher& hasher = *hasherHolder;
    struct Drain {
        std::vector<std::shared_ptr<DestWriter>>& writers;
        SourceHasher& hasher;
        ~Drain()
        {
            hasher.wait();
            for (auto& w : writers) {
                w->wait();
                w->hashOf = nullptr;
                w->resultOf = nullptr;
                w->retire();
            }
        }
    } drain{writers, hasher};
    for (auto& w : writers) {
        w->hashOf = [&hasher](int i) { return hasher.hash(i); };
        w->resultOf = [&hasher](int i) { return hasher.result(i); };
    }

    // Start 5–7.
    std::vector<std::optional<QString>> sourceErrors(static_cast<size_t>(fileCount));
    const double pausedAtStart = pauses_->pausedTotal();
    int64_t lastRequests = pauses_->requests();
    cardAtStart_ = identityNow(plan.source);
    const std::shared_ptr<PauseGate::Worker> worker = pauses_->work();

    const auto cancelledQuery = [this] { return isCancelled(); };

    for (int i = 0; i < fileCount; ++i) {
        const SourceFile& f = files[i];
        if (isCancelled()) {
            sourceErrors[size_t(i)] = QStringLiteral("cancelled");
            continue;
        }
        bool changed = cardChanged_;
        if (!changed) {
            if (options.beforeFileCopy) options.beforeFileCopy(i);
            if (!holdBetweenFiles(worker)) {
                sourceErrors[size_t(i)] = QStringLiteral("cancelled");
                continue;
            }
            const int64_t requests = pauses_->requests();
            if (requests != lastRequests) {
                lastRequests = requests;
                if (cardAtStart_) {
                    bool same = false;
                    for (int attempt = 1; attempt <= 4; ++attempt) {
                        const std::optional<QString> now = identityNow(plan.source);
                        if (now && *now == *cardAtStart_) {
                            same = true;
                            break;
                        }
                        if (attempt < 4) sleepUnlessCancelled(*this, 250);
                    }
                    if (!same) {
                        cardChanged_ = true;
                        changed = true;
                    }
                }
            }
        }
        if (changed) {
            sourceErrors[size_t(i)] = cardChangedWhilePaused;
            std::lock_guard<std::mutex> g(lock_);
            errorCount_ += 1;
            continue;
        }
        {
            std::lock_guard<std::mutex> g(lock_);
            fileIndex_ = i;
            currentFile_ = f.relPath;
        }
        const QString sourcePath = plan.source + QLatin1Char('/') + f.relPath;

        // A file an interrupted run already completed everywhere is not read again.
        if (plan.known && i < plan.known->size() && (*plan.known)[i]) {
            const ManifestRecord& rec = *(*plan.known)[i];
            if (auto blocks = rec.blockValues()) {
                hasher.setKnown(i, rec.xxh64Value(), *blocks);
                for (auto& w : writers) w->adopt(i, f, false);
                continue;
            }
        }

        // Targets and the others.
        std::vector<DestWriter*> targets, others;
        const bool hashOnly = plan.hashOnly && i < plan.hashOnly->size() && (*plan.hashOnly)[i];
        for (int d = 0; d < int(writers.size()); ++d) {
            bool writes = true;
            if (plan.write && i < plan.write->size() && d < (*plan.write)[i].size()) writes = (*plan.write)[i][d];
            if (writes && !hashOnly) targets.push_back(writers[size_t(d)].get());
            else others.push_back(writers[size_t(d)].get());
        }

        hasher.begin();

        int64_t offset = 0;
        std::optional<PartCheckpoint> checkpoint;
        if (plan.resume && i < plan.resume->size()) checkpoint = (*plan.resume)[i];
        bool resumed = false;
        if (checkpoint && !targets.empty()) {
            QStringList targetPaths;
            for (DestWriter* t : targets) targetPaths.append(t->cardPath());
            if (auto from = resumeFromCheckpoint(f, *checkpoint, targetPaths, hasher, pool)) {
                offset = *from;
                resumed = true;
            }
        }
        for (DestWriter* t : targets) {
            if (resumed) t->beginResume(i, f, *checkpoint);
            else t->begin(i, f);
        }

        // Reading never writes to the card: no access times, and past the page cache.
        std::optional<QString> failure;
        const FileCalls::DirectFd src = FileCalls::openDirect(sourcePath, O_RDONLY | O_NOATIME);
        if (src.fd < 0) {
            failure = IOError(QStringLiteral("open"), sourcePath, errno).description();
        } else {
            UniqueFd fd(src.fd);
            bool direct = src.direct;
            for (;;) {
                if (isCancelled()) break;
                void* buf = pool.take(cancelledQuery);
                if (!buf) break;
                int retries = 0;
                int64_t got = 0;
                for (;;) {
                    got = ReadBack::readChunk(fd.get(), buf, chunkSize, offset, direct);
                    if (got >= 0) break;
                    const int err = errno;
                    retries += 1;
                    if (retries > options.readRetries) {
                        failure = IOError(QStringLiteral("read"), sourcePath, err).description()
                                  + QStringLiteral(" (after ") + QString::number(options.readRetries)
                                  + QStringLiteral(" retries)");
                        break;
                    }
                    sleepUnlessCancelled(*this, 250);
                }
                if (failure || got == 0) {
                    pool.give(buf);
                    break;
                }
                if (!direct) FileCalls::evictRange(fd.get(), offset, got);
                auto chunk = std::make_shared<Chunk>(buf, got, offset, int(targets.size()) + 1, &pool);
                hasher.update(chunk);
                for (DestWriter* t : targets) t->write(chunk);
                offset += got;
                readCounter_->add(got);
                if (options.afterChunkRead) options.afterChunkRead(i);
                if (options.crashAfterBlock && options.crashAfterBlock(i, (offset - 1) / chunkSize)) {
                    fd.reset();
                    for (auto& w : writers) w->wait();
                    throw SimulatedCrash();
                }
                if (got < chunkSize) break;
            }
        }

        if (!failure) {
            if (isCancelled()) failure = QStringLiteral("cancelled");
            else if (offset != f.size)
                failure = QStringLiteral("source size changed during copy (") + QString::number(offset)
                          + QStringLiteral(" != ") + QString::number(f.size) + QLatin1Char(')');
        }
        if (!failure) {
            hasher.finish(i);
            for (DestWriter* t : targets) t->finish(i, f);
            for (DestWriter* o : others) o->adopt(i, f, true);
        } else {
            sourceErrors[size_t(i)] = failure;
            hasher.abort();
            const QString reason = QStringLiteral("source: ") + *failure;
            for (DestWriter* t : targets) t->abort(i, reason);
            for (DestWriter* o : others) o->abortQuietly(i, reason);
            std::lock_guard<std::mutex> g(lock_);
            errorCount_ += 1;
        }
    }

    // End of copy.
    hasher.wait();
    for (auto& w : writers) w->wait();
    pauses_->leave(worker);
    fileBlocks_ = hasher.allBlocks();
    writeRates_.clear();
    for (auto& w : writers) {
        const double busy = double(w->busyNanos()) / 1e9;
        writeRates_.push_back(busy > 0 ? double(w->written.value()) / busy : 0.0);
    }
    setPhase(ProgressSnapshot::Phase::flush);
    flushAll();
    const QDateTime copyFinished = QDateTime::currentDateTimeUtc();
    const double pausedAfterCopy = pauses_->pausedTotal();
    const std::vector<std::optional<uint64_t>> hashes = hasher.allHashes();

    // Read-back.
    const bool cancelledAfterCopy = isCancelled();
    const bool pending = options.verify && options.deferVerify && !cancelledAfterCopy;
    if (options.verify && !options.deferVerify && !cancelledAfterCopy) {
        if (testBeforeReadBack) testBeforeReadBack();
        setPhase(ProgressSnapshot::Phase::verify);
        std::vector<std::shared_ptr<PauseGate::Worker>> workers;
        for (size_t d = 0; d < writers.size(); ++d) workers.push_back(pauses_->work());
        std::vector<std::thread> threads;
        for (size_t d = 0; d < writers.size(); ++d)
            threads.emplace_back([&, d] { writers[d]->verify(files, hashes, workers[d], cancelledQuery); });
        for (auto& t : threads) t.join();
        for (auto& w : workers) pauses_->leave(w);
    }
    const QDateTime finished = QDateTime::currentDateTimeUtc();
    const double pausedAfterVerify = pauses_->pausedTotal();
    setPhase(ProgressSnapshot::Phase::report);

    // Report.
    const bool verified = options.verify && !pending && !isCancelled();
    QList<std::optional<uint64_t>> hashList(hashes.begin(), hashes.end());
    QList<std::optional<QString>> errorList(sourceErrors.begin(), sourceErrors.end());
    QList<QList<DestFileResult>> destResults;
    for (auto& w : writers) {
        const std::vector<DestFileResult> r = w->results();
        destResults.append(QList<DestFileResult>(r.begin(), r.end()));
    }
    TarvoReport report =
        ReportBuilder::build(plan, hashList, errorList, destResults, verified, started, copyFinished, finished);
    if (pending) report.verifyPending = true;
    const double copyPaused = tenths(pausedAfterCopy - pausedAtStart);
    const double verifyPaused = tenths(pausedAfterVerify - pausedAfterCopy);
    if (copyPaused > 0) report.copyPausedSeconds = copyPaused;
    if (verifyPaused > 0) report.verifyPausedSeconds = verifyPaused;
    QStringList notes;
    for (size_t d = 0; d < writers.size(); ++d) {
        const int cached = writers[d]->cachedReads();
        if (cached > 0 && int(d) < plan.destRoots.size())
            notes.append(VIPMsg::verifiedThroughCache(VolumeFacts::diskName(plan.destRoots[int(d)]), cached));
    }
    if (!notes.isEmpty()) report.verifyNotes = notes;

    std::optional<TarvoError> reportError;
    try {
        if (reportWriter) reportWriter(report, plan, pending);
        else writeReports(report, plan, pending);
    } catch (const TarvoError& e) {
        reportError = e;
    }
    setPhase(ProgressSnapshot::Phase::done);
    if (reportError) throw *reportError;
    return report;
}

} // namespace tarvo
