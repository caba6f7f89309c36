#pragma once

#include <QString>

// Remembers a model load across runs, so that a load that ended the program (a crash inside
// the library, the kernel's out-of-memory killer, a power cut) is known at the next start and
// the file is not loaded again and again. One such end is a strike against the file, not a
// verdict (the cause may lie elsewhere): the ends are counted until the file loads. While a load runs, a small marker
// naming the file is on disk; it goes when the load returns. Every load has a marker of its own in one folder, locked
// (flock) by the process that wrote it: the kernel drops the lock with the process, so a
// marker nobody holds was left by a run that ended during its load, while a held one is a
// load under way in another copy of the program or on another thread.
class ModelLoadMarker final {
public:
    // $XDG_CACHE_HOME/zuvo/loading
    static QString defaultFolder();

    explicit ModelLoadMarker(QString folder = defaultFolder());

    // A marker naming one file, on disk for as long as the object lives.
    class Held {
    public:
        Held() = default;
        Held(Held&& other) noexcept;
        Held& operator=(Held&& other) noexcept;
        ~Held();
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        friend class ModelLoadMarker;
        void release();
        int fd_ = -1;
        QString path_;
    };

    // Writes a marker naming `path` (with its size and modification time) and flushes it to
    // the disk. When no marker can be written, the load goes ahead without one (a log line).
    // Blocking.
    [[nodiscard]] Held hold(const QString& path) const;

    // Whether an earlier run ended while it loaded this very file: a marker naming its path,
    // size and modification time is left and no process holds it. That marker becomes a
    // record of the end (told once: a later call is false); every left marker naming a file
    // that is no longer there as it was, or left unwritten some seconds ago, is removed.
    // Blocking.
    bool endedAnEarlierRun(const QString& path) const;

    // The same, counted: 0 when no earlier run ended while it loaded the file since the last
    // call; otherwise how many runs in a row did so, with no load of the file returning in
    // between (see loaded()), this one included. Records of files that are no longer there
    // as they were go. Blocking.
    int endedRunsInARow(const QString& path) const;

    // The file loaded and is in use: the ends recorded against it are forgotten. Blocking.
    void loaded(const QString& path) const;

    // Removes the markers this process holds: the program is ending on purpose (at logout,
    // say, or through exit() once the display is lost) while a load runs, which says nothing
    // against the file. A hold() from then on writes no marker. Call it as the last step
    // before the process ends; it also runs by itself at exit().
    static void releaseAll();

private:
    QString folder_;
};
