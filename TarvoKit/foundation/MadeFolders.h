#pragma once
// The folders a run made on one disk before its first file: the date folder it made there, the
// card folder it claimed, the card's folders below it. A run that gives that disk up before its
// first file (a call held past its bound, a step past its bound on late answers, a refusal, a
// cancel) takes them back, newest first, each only while it is an empty folder and only what this
// run made: never a folder that was there before, nor one that holds anything.
//
// A folder is noted as its mkdir is asked, on the thread that asks it (RootDisks::openBelow and
// CardFolder::claim note into the list this thread notes for, Noting), and known as made once
// that mkdir comes back: a mkdir held by its disk makes its folder only once the disk answers, and
// the run's undo, left with the door's held call, runs only then, when every mkdir of the step has
// come back and the list says which were made.
//
// A list not yet taken back nor kept by its run is owed. The program's end (a quit while a call is
// held, whose undo can no longer run in this process) waits for those a short while, then records
// what is still owed in the program's own folder; the next run that proposes a card folder on that
// disk takes those folders back first (still only empty folders), so that a later backup of the card
// takes its name again instead of the next one.
#include "platform/FileCalls.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace tarvo {

class MadeFolders {
public:
    // A list of folders made on the disk of the destination root `root`.
    explicit MadeFolders(const QString& root = {});

    // For as long as the value lives, each folder made on this thread (RootDisks::openBelow,
    // CardFolder::claim) is noted in `into`.
    class Noting {
    public:
        explicit Noting(const MadeFolders& into);
        ~Noting();
        Noting(const Noting&) = delete;
        Noting& operator=(const Noting&) = delete;

    private:
        const MadeFolders* before_;
    };

    // For the makers: a mkdir of `name` in the open folder `in` (the folder reached at `path`, for
    // the record) is asked now. The entry to answer, or -1 when nothing notes on this thread.
    static int asking(int in, const QString& name, const QString& path);
    // The mkdir of `entry` came back: it made the folder, or not (there already, or failed).
    static void answered(int entry, bool made);
    // The folder made is known by its inode (a folder of that name made by anyone else since is
    // not this run's to take).
    static void known(int entry, uint64_t inode);

    // How many folders are noted (a mark for takeBack).
    int size() const;
    // Takes back the folders noted from `from` on that were made, newest first, through the
    // folders they were made in: each only while it is an empty folder, the one made. Forgets
    // them (a folder that holds something now is no longer this run's to take). A take back of
    // the whole list settles it: nothing of it is owed any more. The folders at `keeping` stay
    // (a refused disk's date folder, which takes the record of the refusal).
    void takeBack(int from = 0, const QStringList& keeping = {}) const;
    // The run keeps its folders (its copy starts there): nothing of the list is owed any more.
    void keep() const;

    // What a record of the program's end names: the folders still owed on one destination root
    // (relative to it, newest first), and the record itself.
    struct Left {
        QString record;
        QString root;
        QString source;       // the mount's source the root was on, from the mount table
        QStringList folders;  // relative to the root, newest first
    };
    // Waits up to `within` seconds for the owed lists to be settled (a held call that returns runs
    // its undo), then records each one still owed in `recordFolder`; the paths of their folders.
    static QStringList recordOwed(const QString& recordFolder, double within);
    // The records of earlier runs for the destination root `root` on the disk it is on now (the
    // mount table's source alike; by the text alone, no disk asked).
    static QList<Left> leftAt(const QString& recordFolder, const QString& root);
    // Takes back the folders of a record on its disk (a call for that disk's door), each only
    // while it is an empty folder, reached from the root without a link or another mount; then
    // the record goes.
    static void takeBackLeft(const Left& left);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace tarvo
