#include "platform/speech/WidenedModelStream.h"

#include "platform/speech/WhisperEngine.h"
#include "platform/speech/WhisperModelFile.h"

#include "support/Await.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"
#include "support/WhisperModels.h"

#include <ggml.h>

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

using WhisperModelWriter::Kind;
using WhisperModelWriter::WeightType;

std::vector<float> dequantized(ggml_type type, const std::vector<std::uint8_t>& data, std::size_t values) {
    std::vector<float> out(values);
    ggml_get_type_traits(type)->to_float(data.data(), out.data(), std::int64_t(values));
    return out;
}

// The whole stream, read in pieces of the given sizes (cycled).
QByteArray readAll(WidenedModelStream& stream, const std::vector<std::size_t>& sizes) {
    QByteArray out;
    for (std::size_t i = 0; !stream.atEnd(); ++i) {
        std::vector<char> piece(sizes[i % sizes.size()]);
        const std::size_t got = stream.read(piece.data(), piece.size());
        out.append(piece.data(), qsizetype(got));
    }
    return out;
}

std::vector<float> speechLike() {
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0F, 0.01F);
    std::vector<float> out;
    for (int i = 0; i < 2 * 16000; ++i)
        out.push_back(0.3F * float(std::sin(i * 0.05)) * (i % 8000 < 6000 ? 1.0F : 0.05F) + noise(random));
    return out;
}

}  // namespace

// Every q5_0 block becomes a q8_0 block holding exactly the same numbers: random blocks
// (any scale, any bits) and the extremes, checked through ggml's own dequantizers.
TEST(WidenedModelStream, WidenedBlocksHoldExactlyTheSameNumbers) {
    std::mt19937 random(3);
    std::uniform_int_distribution<int> byte(0, 255);
    const std::size_t blocks = 2000;
    std::vector<std::uint8_t> q5(blocks * WidenedModelStream::q5Block);
    for (std::uint8_t& b : q5)
        b = std::uint8_t(byte(random));
    for (std::size_t b = 0; b < blocks; ++b) {
        // A finite scale: a random half-precision number, or one of the edge patterns.
        std::uint8_t* block = q5.data() + b * WidenedModelStream::q5Block;
        const ggml_fp16_t scale = ggml_fp32_to_fp16(std::ldexp(float(byte(random)) - 128.0F, byte(random) % 20 - 14));
        std::memcpy(block, &scale, 2);
        if (b == 0)
            std::memset(block + 2, 0x00, WidenedModelStream::q5Block - 2);  // every value -16
        if (b == 1)
            std::memset(block + 2, 0xFF, WidenedModelStream::q5Block - 2);  // every value 15
    }
    std::vector<std::uint8_t> q8(blocks * WidenedModelStream::q8Block);
    WidenedModelStream::widen(q5.data(), q8.data(), blocks);

    const std::vector<float> before = dequantized(GGML_TYPE_Q5_0, q5, blocks * 32);
    const std::vector<float> after = dequantized(GGML_TYPE_Q8_0, q8, blocks * 32);
    for (std::size_t i = 0; i < before.size(); ++i)
        ASSERT_EQ(std::memcmp(&before[i], &after[i], sizeof(float)), 0)
            << "value " << i << ": " << before[i] << " became " << after[i];
    EXPECT_EQ(std::int8_t(q8[2]), -16);
    EXPECT_EQ(std::int8_t(q8[WidenedModelStream::q8Block + 2 + 31]), 15);
}

// The stream is a q8_0 model file: the header says so, every q5_0 tensor is now q8_0 with
// the same shape and widened data, everything else is byte for byte the file's; however
// whisper.cpp cuts its reads, the bytes are the same, and the end shows only after a read
// past it.
TEST(WidenedModelStream, TheStreamIsTheSameModelInQ8) {
    TempDir dir;
    const QString path = WhisperModels::make(dir.path(), Kind::random, WeightType::q5_0);
    ASSERT_FALSE(path.isEmpty());
    QFile file;
    const Result<WhisperModelFile::Info> info = WhisperModelFile::inspect(file, path, qint64(1) << 40);
    ASSERT_TRUE(info.ok()) << info.error().description.toStdString();
    ASSERT_TRUE(WidenedModelStream::applies(info.value()));

    // Header-sized reads between large ones (as whisper.cpp reads), and odd sizes that cut
    // blocks anywhere.
    const std::vector<std::vector<std::size_t>> cuts = {{4, 4, 4, 100000}, {4096}, {1 << 20, 4, 33}, {7, 333, 65537}};
    QByteArray first;
    for (const std::vector<std::size_t>& sizes : cuts) {
        WidenedModelStream stream(file, info.value());
        ASSERT_FALSE(stream.failed());
        const QByteArray all = readAll(stream, sizes);
        EXPECT_FALSE(stream.failed());
        if (first.isEmpty())
            first = all;
        EXPECT_EQ(all, first) << "reads of " << sizes.front() << " bytes";
    }

    const QString widenedPath = dir.path() + QStringLiteral("/widened.bin");
    QFile out(widenedPath);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(first);
    out.close();
    const Result<WhisperModelFile::Info> widened = WhisperModelFile::inspect(widenedPath);
    ASSERT_TRUE(widened.ok()) << widened.error().description.toStdString();
    EXPECT_EQ(widened.value().fileType, 7);
    EXPECT_EQ(widened.value().storedFileType - widened.value().fileType,
              info.value().storedFileType - info.value().fileType)
        << "the quantization version stays";
    QFile q5File;
    const Result<WhisperModelFile::Info> q5AsQ8 = WhisperModelFile::inspect(q5File, path, qint64(1) << 40, true);
    ASSERT_TRUE(q5AsQ8.ok());
    EXPECT_EQ(q5AsQ8.value().weightBytes, widened.value().weightBytes) << "the check counts the weights as loaded";

    const QByteArray original = TestFiles::read(path);
    const auto& was = info.value().layout;
    const auto& now = widened.value().layout;
    ASSERT_EQ(was.size(), now.size());
    int widenedTensors = 0;
    for (std::size_t t = 0; t < was.size(); ++t) {
        const QByteArray before = original.mid(was[t].dataOffset, was[t].dataSize);
        const QByteArray after = first.mid(now[t].dataOffset, now[t].dataSize);
        if (was[t].type != 6) {
            EXPECT_EQ(now[t].type, was[t].type);
            EXPECT_EQ(after, before) << "tensor " << t;
            continue;
        }
        ++widenedTensors;
        ASSERT_EQ(now[t].type, 8);
        const std::size_t blocks = std::size_t(was[t].dataSize) / WidenedModelStream::q5Block;
        ASSERT_EQ(std::size_t(now[t].dataSize), blocks * WidenedModelStream::q8Block);
        std::vector<std::uint8_t> expected(blocks * WidenedModelStream::q8Block);
        WidenedModelStream::widen(reinterpret_cast<const std::uint8_t*>(before.constData()), expected.data(), blocks);
        EXPECT_EQ(std::memcmp(after.constData(), expected.data(), expected.size()), 0) << "tensor " << t;
    }
    EXPECT_GT(widenedTensors, 0);
}

// A file that is not the one inspected (changed size), or whose weights are not q5_0, is
// never served as a model.
TEST(WidenedModelStream, OnlyTheInspectedQ5FileIsServed) {
    TempDir dir;
    const QString q5 = WhisperModels::make(dir.path(), Kind::random, WeightType::q5_0, "q5.bin");
    const QString f16 = WhisperModels::make(dir.path(), Kind::random, WeightType::f16, "f16.bin");
    QFile q5File, f16File;
    const Result<WhisperModelFile::Info> q5Info = WhisperModelFile::inspect(q5File, q5, qint64(1) << 40);
    const Result<WhisperModelFile::Info> f16Info = WhisperModelFile::inspect(f16File, f16, qint64(1) << 40);
    ASSERT_TRUE(q5Info.ok() && f16Info.ok());
    EXPECT_FALSE(WidenedModelStream::applies(f16Info.value()));
    EXPECT_TRUE(WidenedModelStream(f16File, f16Info.value()).failed());

    // Another file of the same size put in its place after the check: the stream goes on
    // reading the file that was checked.
    QByteArray before;
    {
        WidenedModelStream stream(q5File, q5Info.value());
        before = readAll(stream, {1 << 20});
    }
    QByteArray changed = TestFiles::read(q5);
    const WhisperModelFile::Tensor& last = q5Info.value().layout.back();
    changed.replace(last.dataOffset, last.dataSize, QByteArray(last.dataSize, '\x5a'));
    const QString replacement = dir.file(QStringLiteral("replacement.bin"));
    {
        QFile out(replacement);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(changed);
    }
    ASSERT_EQ(std::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(q5).constData()), 0);
    WidenedModelStream afterSwap(q5File, q5Info.value());
    EXPECT_FALSE(afterSwap.failed());
    EXPECT_TRUE(readAll(afterSwap, {1 << 20}) == before) << "the replacement was read";

    // The checked file itself cut short.
    QFile replacementFile;
    const Result<WhisperModelFile::Info> replacementInfo =
        WhisperModelFile::inspect(replacementFile, q5, qint64(1) << 40);
    ASSERT_TRUE(replacementInfo.ok());
    ASSERT_TRUE(QFile::resize(q5, QFileInfo(q5).size() - 100));
    WidenedModelStream shortened(replacementFile, replacementInfo.value());
    EXPECT_TRUE(shortened.failed());
}

// Read as q8_0 (through the AMX tile kernels on a processor that has them), the generated
// models say what they said from q5_0: the parrot its sentence in a preview and a final
// pass, and the random model the very same text, greedy and sampled (final passes over its
// garbage try every fallback temperature, slowly).
TEST(WidenedModelStream, WidenedModelsTranscribeAsTheOriginal) {
    TempDir dir;
    DecodingOptions preview;
    preview.temperatureFallbackCount = 0;
    preview.chunking = DecodingOptions::Chunking::none;
    DecodingOptions finalPass;
    // Sampled at temperature 1 (whisper.cpp's seeded generator): the drawn tokens follow
    // the exact probabilities, so weights that are not the same numbers show.
    DecodingOptions sampled = preview;
    sampled.temperature = 1.0F;
    sampled.topK = 1;
    sampled.sampleLength = 64;
    for (Kind kind : {Kind::parrot, Kind::random}) {
        SCOPED_TRACE(kind == Kind::parrot ? "parrot" : "random");
        const QString path = WhisperModels::make(dir.path(), kind, WeightType::q5_0);
        ASSERT_FALSE(path.isEmpty());
        QStringList texts[2];
        for (bool widen : {false, true}) {
            WhisperEngine::Options options{2, {}, widen};
            Result<std::shared_ptr<WhisperEngine>> opened = WhisperEngine::open(path, options);
            ASSERT_TRUE(opened.ok()) << opened.error().description.toStdString();
            const std::vector<DecodingOptions> passes =
                kind == Kind::parrot ? std::vector{preview, finalPass} : std::vector{preview, sampled};
            for (const DecodingOptions& o : passes) {
                const Result<std::vector<SpeechResult>> results = await(opened.value()->transcribe(speechLike(), o));
                ASSERT_TRUE(results.ok()) << results.error().description.toStdString();
                for (const SpeechResult& r : results.value())
                    texts[widen] << r.text;
            }
        }
        if (kind == Kind::parrot) {
            ASSERT_FALSE(texts[1].isEmpty());
            for (const QString& text : texts[1])
                EXPECT_EQ(text, QString::fromUtf8(WhisperModels::sentence));
        }
        EXPECT_EQ(texts[1].join(QLatin1Char('|')).toStdString(), texts[0].join(QLatin1Char('|')).toStdString());
    }
}
