#pragma once
// The one way a test reaches inside a copy run: a disk that fails or stops answering, a process
// that dies mid-file, a card swapped between files, a report folder in the way. A production run
// has none (a null pointer), and then none of it is asked. Every method has a harmless default,
// so a test overrides only the fault it stages.

#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo {

struct TarvoPlan;
struct TarvoReport;

class CopyFaults {
public:
    virtual ~CopyFaults() = default;

    // The run's thread, once, after the card folders were claimed (or opened) and their folders
    // made, before the writers take them.
    virtual void afterClaim() {}
    // The run's thread, before file i is copied (after the checks of the file before it).
    virtual void beforeFileCopy(int /*file*/) {}
    // The run's thread, after each chunk of file i has been read and handed on.
    virtual void afterChunkRead(int /*file*/) {}
    // true stops the run after that block of that file as if the process had died.
    virtual bool crashAfterBlock(int /*file*/, int64_t /*block*/) { return false; }

    // Destination d's writer thread, inside each data write of file i, before the bytes go out.
    // May block, to stand for a disk whose write never returns. Several threads of one
    // destination may ask at once (small files are written a few at a time).
    virtual void beforeWrite(int /*dest*/, int /*file*/) {}
    // Seconds destination d's stall clock runs ahead while a write of it is in progress: a test
    // that holds a write with a gate stands for a disk that stopped answering long ago, without
    // waiting out the run's stall limit (and without a short limit, which a busy machine's slow
    // writes on a sound disk reach too). Asked by the run's thread whenever it watches the writers.
    virtual double stallClockAhead(int /*dest*/) { return 0; }
    // An errno that destination d's data write of file i fails with; 0 writes for real. Asked
    // right after beforeWrite.
    virtual int writeError(int /*dest*/, int /*file*/) { return 0; }
    // An errno that the device flush of destination d fails with; 0 flushes for real.
    virtual int flushError(int /*dest*/) { return 0; }
    // true: destination d stands for a disk that keeps no file dates; setting a finished copy's
    // date there does nothing (and says nothing).
    virtual bool datesIgnored(int /*dest*/) { return false; }
    // Whether destination d stands for a disk whose file system ignores letter case (true) or
    // keeps it (false); none: the disk is asked. Asked once per run, before the first file, and
    // only of a card holding two names that differ only in case.
    virtual std::optional<bool> foldsCase(int /*dest*/) { return std::nullopt; }
    // While the file that asks disk d whether it folds case stands in folder. A test that throws
    // SimulatedCrash here stands for a process killed during the question: the file stays.
    virtual void whileCaseProbe(int /*dest*/, const QString& /*folder*/) {}
    // Before a finished part file of destination d is moved to its final path, after the check
    // that the card folder's path still leads to the folder the copy made.
    virtual void beforeRename(int /*dest*/, const QString& /*finalPath*/) {}
    // Before destination d's part file at partPath is opened (made, or opened again to go on with
    // it), after that same check. Several threads of one destination may ask at once.
    virtual void beforePartOpen(int /*dest*/, const QString& /*partPath*/) {}

    // Once, after the flush and before the read-back.
    virtual void beforeReadBack() {}
    // Destination d's read-back thread, after each chunk it read.
    virtual void afterVerifyChunk(int /*dest*/) {}

    // Before the reports of a run whose read-back is left for later are written.
    virtual void beforePendingReports() {}
    // true: the fault took the report writing over (nothing is written for real).
    virtual bool replaceReports(const TarvoReport& /*report*/, const TarvoPlan& /*plan*/, bool /*pending*/)
    {
        return false;
    }
    // Once, after the run's reports went into every card folder and before the run returns them
    // to its job. A test that throws SimulatedCrash here stands for a process that died between
    // the reports and the job's records of the end (the card history's, the PDF report, the
    // manifest's "end").
    virtual void afterReports() {}
    // The free bytes to assume for a destination path; none: ask the file system.
    virtual std::optional<int64_t> freeSpace(const QString& /*path*/) { return std::nullopt; }
    // The block size to assume for a destination path; none: ask the file system.
    virtual std::optional<int64_t> blockSize(const QString& /*path*/) { return std::nullopt; }
};

} // namespace tarvo
