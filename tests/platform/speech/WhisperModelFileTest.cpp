#include "platform/speech/WhisperModelFile.h"

#include "platform/speech/WhisperEngine.h"

#include "support/TempDir.h"
#include "support/WhisperModels.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using WhisperModelWriter::Dimensions;
using WhisperModelWriter::Kind;
using WhisperModelWriter::WeightType;

// A random model of the given dimensions, its tensors left as holes: written at once
// whatever its size, and read as zeros.
QString sparseModel(const QString& path, Dimensions dimensions, WeightType weights = WeightType::f16) {
    WhisperModelWriter::Model model;
    model.weights = weights;
    model.dimensions = dimensions;
    model.sparse = true;
    const std::string error = WhisperModelWriter::write(path.toStdString(), model);
    EXPECT_EQ(error, "");
    return path;
}

Dimensions tiny(void (*change)(Dimensions&)) {
    Dimensions d;
    change(d);
    return d;
}

// The q5_0 parrot with the header's file type replaced.
QString withFileType(const QString& parrot, const QString& path, qint32 code) {
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(parrot, path));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadWrite));
    EXPECT_TRUE(file.seek(WhisperModelFile::fileTypeOffset));
    EXPECT_EQ(file.write(reinterpret_cast<const char*>(&code), 4), 4);
    return path;
}

// The engine opening each file, in a child process that ends with 3 when every open failed
// and with 0 when one worked: an abort or a crash there ends only the child.
[[noreturn]] void openEachAndExit(const std::vector<std::pair<const char*, QString>>& files) {
    bool anyOpened = false;
    for (const auto& [name, path] : files) {
        const Result<std::shared_ptr<WhisperEngine>> opened = WhisperEngine::open(path, {1, {}, {}});
        std::fprintf(stderr, "%s: %s\n", name, opened ? "opened" : qPrintable(opened.error().description));
        anyOpened = anyOpened || opened.ok();
    }
    std::fflush(stderr);
    std::_Exit(anyOpened ? 0 : 3);
}

class WhisperModelFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        parrot_ = WhisperModels::make(dir_->path(), Kind::parrot, WeightType::q5_0);
    }
    static void TearDownTestSuite() { delete dir_; }

    static inline TempDir* dir_ = nullptr;
    static inline QString parrot_;
};

// Files that whisper.cpp aborts or crashes on: each is refused by the check, and the
// engine's open gives an error for every one instead of ending the program.
TEST_F(WhisperModelFileTest, FilesWhisperCannotRunAreRefused) {
    // The child runs the test program again up to the open, with no other thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_FALSE(parrot_.isEmpty());
    ASSERT_TRUE(WhisperModelFile::inspect(parrot_).ok()) << "the untouched parrot passes";
    struct Case {
        const char* name;
        std::function<QString(const QString& path)> make;
    };
    const Case cases[] = {
        // File types ggml has no weight type for, or whisper.cpp never writes.
        {"file type 99", [](const QString& p) { return withFileType(parrot_, p, 99); }},
        {"file type 4", [](const QString& p) { return withFileType(parrot_, p, 2004); }},
        {"file type 6", [](const QString& p) { return withFileType(parrot_, p, 6); }},
        {"file type 12 (q4_k) on rows of 64", [](const QString& p) { return withFileType(parrot_, p, 2012); }},
        {"file type 16 (iq2_xs)", [](const QString& p) { return withFileType(parrot_, p, 2016); }},
        {"file type 1099", [](const QString& p) { return withFileType(parrot_, p, 1099); }},
        {"file type -1", [](const QString& p) { return withFileType(parrot_, p, -1); }},
        // Tensors that whisper.cpp would read as another type than theirs.
        {"q8_0 tensors in a file that says q5_0",
         [](const QString& p) {
             return withFileType(WhisperModels::make(dir_->path(), Kind::parrot, WeightType::q8_0), p, 2008);
         }},
        // Dimensions that agree with the tensors but that whisper.cpp cannot run.
        {"text context 1",
         [](const QString& p) { return sparseModel(p, tiny([](Dimensions& d) { d.textContext = 1; })); }},
        {"text context 3",
         [](const QString& p) { return sparseModel(p, tiny([](Dimensions& d) { d.textContext = 3; })); }},
        {"text context 6: a prompt overflows it",
         [](const QString& p) { return sparseModel(p, tiny([](Dimensions& d) { d.textContext = 6; })); }},
        {"64 + 64 layers",
         [](const QString& p) {
             return sparseModel(p, tiny([](Dimensions& d) { d.audioLayers = d.textLayers = 64; }));
         }},
        {"state width 16 in q5_0: rows of half a block",
         [](const QString& p) { return sparseModel(p, tiny([](Dimensions& d) { d.state = 16; }), WeightType::q5_0); }},
        {"83 GB: width 8192 and 64 + 64 layers",
         [](const QString& p) {
             return sparseModel(p, tiny([](Dimensions& d) {
                                    d.state = 8192, d.heads = 64;
                                    d.audioLayers = d.textLayers = 64;
                                }),
                                WeightType::q5_0);
         }},
    };
    TempDir dir;
    std::vector<std::pair<const char*, QString>> files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.make(dir.file(QString::number(files.size()) + QStringLiteral(".bin")));
        const Result<WhisperModelFile::Info> info = WhisperModelFile::inspect(path);
        EXPECT_FALSE(info.ok());
        if (!info.ok()) {
            EXPECT_EQ(info.error().domain, QStringLiteral("Whisper"));
        }
        files.emplace_back(c.name, path);
    }
    EXPECT_EXIT(openEachAndExit(files), ::testing::ExitedWithCode(3), "");
}

// The dimensions of the Whisper models themselves pass, in f16 and both quantizations the
// program meets: the bounds leave room for all of them.
TEST_F(WhisperModelFileTest, TheDimensionsOfRealModelsPass) {
    struct Case {
        const char* name;
        Dimensions dimensions;
    } cases[] = {
        {"tiny", {1500, 384, 6, 4, 448, 4, 80}},
        {"large-v3", {1500, 1280, 20, 32, 448, 32, 128}},
        {"large-v3-turbo", WhisperModelWriter::dimensionsOf(Kind::turbo)},
    };
    for (const Case& c : cases) {
        for (WeightType weights : {WeightType::f16, WeightType::q8_0, WeightType::q5_0}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(int(weights)));
            TempDir dir;
            const Result<WhisperModelFile::Info> info =
                WhisperModelFile::inspect(sparseModel(dir.file(QStringLiteral("model.bin")), c.dimensions, weights));
            ASSERT_TRUE(info.ok()) << info.error().description.toStdString();
            EXPECT_EQ(info.value().tensors, 11 + 15 * c.dimensions.audioLayers + 24 * c.dimensions.textLayers);
        }
    }
}

// Loading allocates every weight at once, and whisper.cpp aborts when that fails: weights
// beyond the memory are refused before. Read widened, the q5_0 weights take the room of
// q8_0 ones.
TEST_F(WhisperModelFileTest, WeightsBeyondTheMemoryAreRefused) {
    QFile file;
    const Result<WhisperModelFile::Info> asStored = WhisperModelFile::inspect(file, parrot_, qint64(1) << 40);
    ASSERT_TRUE(asStored.ok());
    const qint64 fileSize = asStored.value().fileSize;
    for (const bool widened : {false, true}) {
        SCOPED_TRACE(widened ? "widened" : "as stored");
        const Result<WhisperModelFile::Info> info = WhisperModelFile::inspect(file, parrot_, qint64(1) << 40, widened);
        ASSERT_TRUE(info.ok());
        const qint64 weights = info.value().weightBytes;
        // The weights are the file but for its header, filters and vocabulary; widened, each
        // q5_0 block of 22 bytes takes 34.
        if (widened) {
            EXPECT_GT(weights, asStored.value().weightBytes);
            EXPECT_LT(weights, asStored.value().weightBytes * 34 / 22);
        } else {
            EXPECT_GT(weights, fileSize - 1000000);
            EXPECT_LT(weights, fileSize);
        }
        EXPECT_TRUE(WhisperModelFile::inspect(file, parrot_, weights, widened).ok());
        const Result<WhisperModelFile::Info> tooBig = WhisperModelFile::inspect(file, parrot_, weights - 1, widened);
        ASSERT_FALSE(tooBig.ok());
        EXPECT_TRUE(tooBig.error().description.contains(QStringLiteral("memória")));
    }
}

// A FIFO at the model's path is no model: neither the check nor the engine's open may wait
// on it for a writer. A writer that waits on the FIFO tells whether anything opened it.
TEST_F(WhisperModelFileTest, AFifoIsRefusedWithoutOpeningIt) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("ggml-large-v3-turbo-q5_0.bin"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    std::atomic<bool> checking = true;
    std::atomic<bool> openedWhileChecking = false;
    std::thread writer([&] {
        while (checking) {
            // Waits for a reader; closing at once gives that reader the end of the file.
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
            if (checking)
                openedWhileChecking = true;
            if (fd >= 0)
                ::close(fd);
        }
    });
    const Result<WhisperModelFile::Info> info = WhisperModelFile::inspect(path);
    const Result<std::shared_ptr<WhisperEngine>> opened = WhisperEngine::open(path, {1, {}, {}});
    checking = false;
    // Let the writer go: a reader of our own.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    ::close(fd);
    EXPECT_FALSE(info.ok());
    EXPECT_FALSE(opened.ok());
    EXPECT_FALSE(openedWhileChecking) << "the FIFO was opened for reading";
}

}  // namespace
