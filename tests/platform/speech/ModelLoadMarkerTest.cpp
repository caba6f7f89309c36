// A marker left by a load is judged by its owner (alive or gone) and by the file it names.
#include "platform/speech/ModelLoadMarker.h"

#include "support/LoadingProcess.h"
#include "support/TempDir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using End = LoadingProcess::End;

class ModelLoadMarkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        write(model, "weights");
        write(other, "other weights");
    }
    static void write(const QString& path, const QByteArray& data) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
    // Loads marked now, and ends of earlier runs recorded.
    QStringList markers() const {
        return QDir(folder).entryList({QStringLiteral("*.loading")}, QDir::Files | QDir::Hidden);
    }
    QStringList records() const {
        return QDir(folder).entryList({QStringLiteral("*.ended")}, QDir::Files | QDir::Hidden);
    }

    TempDir dir;
    const QString folder = dir.file(QStringLiteral("loading"));
    const QString model = dir.file(QStringLiteral("model.bin"));
    const QString other = dir.file(QStringLiteral("other.bin"));
    const ModelLoadMarker marker{folder};
};

TEST_F(ModelLoadMarkerTest, MarkerLeftBehindTellsOfALoadThatEndedTheProgram) {
    struct Case {
        const char* name;
        bool otherFile;  // the load was of the other file
        End end;
        bool fileReplaced;  // the model was written anew after that run
        bool ended;         // what the next look at the model says
        int markersLeft;
    };
    const Case cases[] = {
        {"load ended the program", false, End::killed, false, true, 0},
        {"program ended on purpose during the load", false, End::onPurpose, false, false, 0},
        {"load begun while the program was ending on purpose", false, End::startedWhileEnding, false, false, 0},
        {"program ended through exit() during the load", false, End::exited, false, false, 0},
        {"load of another file ended the program", true, End::killed, false, false, 1},
        {"file replaced since", false, End::killed, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        { LoadingProcess run(marker, c.otherFile ? other : model, c.end); }
        if (c.fileReplaced)
            write(model, "new weights");
        EXPECT_EQ(marker.endedAnEarlierRun(model), c.ended);
        EXPECT_EQ(markers().size(), c.markersLeft);
        // Told once: the caller moves the file aside, and a later look finds nothing.
        EXPECT_FALSE(marker.endedAnEarlierRun(model));
        if (c.otherFile) {
            EXPECT_TRUE(marker.endedAnEarlierRun(other)) << "the other file's marker is kept for it";
        }
    }
}

// One end is a strike, not a verdict: the ends are counted, run after run, until the file
// loads or changes.
TEST_F(ModelLoadMarkerTest, EndsAreCountedInARowUntilTheFileLoads) {
    const auto endedRun = [&] { LoadingProcess run(marker, model, End::killed); };
    EXPECT_EQ(marker.endedRunsInARow(model), 0);
    endedRun();
    EXPECT_EQ(marker.endedRunsInARow(model), 1);
    EXPECT_EQ(marker.endedRunsInARow(model), 0) << "told once";
    endedRun();
    EXPECT_EQ(marker.endedRunsInARow(model), 2);
    // Another file's ends are its own.
    { LoadingProcess run(marker, other, End::killed); }
    EXPECT_EQ(marker.endedRunsInARow(other), 1);
    // A load that returned clears the file's record.
    marker.loaded(model);
    endedRun();
    EXPECT_EQ(marker.endedRunsInARow(model), 1);
    // A file written anew is another file.
    endedRun();
    write(model, "new weights");
    EXPECT_EQ(marker.endedRunsInARow(model), 0);
    EXPECT_EQ(records().size(), 1) << "only the other file's record is left: " << records().join(' ').toStdString();
    EXPECT_TRUE(markers().isEmpty());
}

TEST_F(ModelLoadMarkerTest, LoadUnderWayIsNoEndedRun) {
    // Another copy of the program loads the same file right now.
    {
        LoadingProcess copy(marker, model, End::running);
        EXPECT_FALSE(marker.endedAnEarlierRun(model));
        EXPECT_EQ(markers().size(), 1) << "its marker stays";
        copy.kill();
        EXPECT_TRUE(marker.endedAnEarlierRun(model));
    }
    // This process, on another thread.
    {
        const ModelLoadMarker::Held held = marker.hold(model);
        EXPECT_EQ(markers().size(), 1);
        EXPECT_FALSE(marker.endedAnEarlierRun(model));
    }
    EXPECT_TRUE(markers().isEmpty()) << "a load that returned leaves nothing";
    EXPECT_FALSE(marker.endedAnEarlierRun(model));
}

// A marker whose owner ended between creating it and writing it says nothing: once it is
// old enough that no owner can still be about to lock it, it is removed rather than kept
// forever.
TEST_F(ModelLoadMarkerTest, MarkersThatSayNothingGoOnceOld) {
    struct Case {
        const char* name;
        QByteArray contents;
        int ageSeconds;
        bool removed;
    };
    const Case cases[] = {
        {"empty, old", "", 600, true},
        {"cut short, old", R"({"path":"/x)", 600, true},
        {"empty, just made", "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString left = folder + QStringLiteral("/abcdef.loading");
        write(left, c.contents);
        QFile file(left);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            file.setFileTime(QDateTime::currentDateTime().addSecs(-c.ageSeconds), QFileDevice::FileModificationTime));
        file.close();
        EXPECT_FALSE(marker.endedAnEarlierRun(model));
        EXPECT_EQ(QFile::exists(left), !c.removed);
    }
}

}  // namespace
