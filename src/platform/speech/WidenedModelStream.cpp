/*
 * Builds from the checked layout a list of output regions covering the whole file in order: spans
 * copied as they are, 4-byte words replaced (the header's file type and each q5_0 tensor's type),
 * and q5_0 data widened to q8_0 blocks. `read` walks these regions sequentially, keeping the
 * current region and the offset within its output, so whisper.cpp gets one continuous stream from
 * the start. Widened data is read from the file in whole blocks, a chunk at a time, converted, and
 * only the asked slice copied out. A failed seek or short read sets `failed_` and the affected
 * bytes come out as zeros.
 */
#include "platform/speech/WidenedModelStream.h"

#include <whisper.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr int q5Type = 6;  // ggml's tensor type codes
constexpr int q8Type = 8;
constexpr int q5File = 8;  // the header's file type codes ("mostly q5_0", "mostly q8_0")
constexpr int q8File = 7;
// Blocks converted per file read: about 90 kB of q5_0.
constexpr std::size_t chunkBlocks = 4096;

}  // namespace

bool WidenedModelStream::applies(const WhisperModelFile::Info& info) {
    return info.fileType == q5File;
}

qint64 WidenedModelStream::Region::outSize() const {
    switch (kind) {
        case Kind::copy:
            return size;
        case Kind::word:
            return 4;
        case Kind::widen:
            // Each 22-byte q5_0 block becomes 34 bytes: a 2200-byte region is 100 blocks, 3400
            // bytes out.
            return size / qint64(q5Block) * qint64(q8Block);
    }
    return 0;
}

WidenedModelStream::WidenedModelStream(QFile& file, const WhisperModelFile::Info& info) : file_(file) {
    if (!applies(info) || !file_.isOpen() || file_.size() != info.fileSize) {
        failed_ = true;
        return;
    }
    qint64 at = 0;
    // Adds a copy region only for a non-empty gap, so regions stay contiguous and in rising file
    // order as long as the layout is in file order.
    auto copyTo = [&](qint64 end) {
        if (end > at)
            regions_.push_back({Region::Kind::copy, at, end - at, 0});
        at = end;
    };
    auto replaceWord = [&](qint64 position, std::int32_t word) {
        copyTo(position);
        regions_.push_back({Region::Kind::word, position, 4, word});
        at = position + 4;
    };
    // The file type keeps its quantization version (the thousands) and says q8_0.
    replaceWord(WhisperModelFile::fileTypeOffset, info.storedFileType - q5File + q8File);
    for (const WhisperModelFile::Tensor& tensor : info.layout) {
        if (tensor.type != q5Type)
            continue;
        replaceWord(tensor.typeOffset, q8Type);
        // The bytes between a tensor's type word and its data (its shape and name) are copied
        // unchanged.
        copyTo(tensor.dataOffset);
        regions_.push_back({Region::Kind::widen, tensor.dataOffset, tensor.dataSize, 0});
        at = tensor.dataOffset + tensor.dataSize;
    }
    // Whatever follows the last widened tensor is copied to the end of the file.
    copyTo(info.fileSize);
}

void WidenedModelStream::widen(const std::uint8_t* q5, std::uint8_t* q8, std::size_t blocks) {
    for (std::size_t b = 0; b < blocks; ++b, q5 += q5Block, q8 += q8Block) {
        // q5_0: scale (2 bytes), the fifth bits of the 32 values (4 bytes, little-endian),
        // then 16 bytes of low nibbles: value j in the low half of byte j, value j + 16 in
        // the high half. Each value is stored plus 16.
        std::memcpy(q8, q5, 2);
        const std::uint32_t high =
            std::uint32_t(q5[2]) | std::uint32_t(q5[3]) << 8 | std::uint32_t(q5[4]) << 16 | std::uint32_t(q5[5]) << 24;
        const std::uint8_t* low = q5 + 6;
        auto* values = reinterpret_cast<std::int8_t*>(q8 + 2);
        for (int j = 0; j < 16; ++j) {
            // The nibble plus the fifth bit gives 0..31; minus 16 gives -16..15. Low nibble 3 with
            // its fifth bit set: 3 | 16 = 19, stored as 3.
            const int first = (low[j] & 0x0F) | int((high >> j) & 1U) << 4;
            const int second = (low[j] >> 4) | int((high >> (j + 16)) & 1U) << 4;
            values[j] = std::int8_t(first - 16);
            values[j + 16] = std::int8_t(second - 16);
        }
    }
}

bool WidenedModelStream::readAt(qint64 position, void* out, qint64 size) {
    if (failed_)
        return false;
    // Seeks only when the position differs, so sequential reads never seek.
    if (file_.pos() != position && !file_.seek(position))
        return failed_ = true, false;
    if (file_.read(static_cast<char*>(out), size) != size)
        return failed_ = true, false;
    return true;
}

void WidenedModelStream::produce(const Region& region, qint64 offset, qint64 size, std::uint8_t* out) {
    switch (region.kind) {
        case Region::Kind::copy:
            if (!readAt(region.from + offset, out, size))
                std::memset(out, 0, std::size_t(size));
            return;
        case Region::Kind::word:
            // `offset` lets a read that ends inside the word continue it in the next call.
            std::memcpy(out, reinterpret_cast<const std::uint8_t*>(&region.word) + offset, std::size_t(size));
            return;
        case Region::Kind::widen:
            break;
    }
    // Whole blocks around the asked range, a chunk at a time.
    source_.resize(chunkBlocks * q5Block);
    blocks_.resize(chunkBlocks * q8Block);
    while (size > 0) {
        // Maps the output offset to a block and a byte within it: offset 100 is block 2, byte 32,
        // read from file offset 2 × 22 = 44.
        const qint64 first = offset / qint64(q8Block);
        const qint64 skip = offset % qint64(q8Block);
        const qint64 available = region.size / qint64(q5Block) - first;
        const qint64 count =
            std::min<qint64>({qint64(chunkBlocks), available, (skip + size + qint64(q8Block) - 1) / qint64(q8Block)});
        if (!readAt(region.from + first * qint64(q5Block), source_.data(), count * qint64(q5Block))) {
            std::memset(out, 0, std::size_t(size));
            return;
        }
        widen(source_.data(), blocks_.data(), std::size_t(count));
        // After the first chunk `offset` lands on a block boundary, so `skip` is 0 from then on.
        const qint64 taken = std::min(size, count * qint64(q8Block) - skip);
        std::memcpy(out, blocks_.data() + skip, std::size_t(taken));
        out += taken;
        offset += taken;
        size -= taken;
    }
}

std::size_t WidenedModelStream::read(void* out, std::size_t size) {
    auto* bytes = static_cast<std::uint8_t*>(out);
    std::size_t done = 0;
    while (done < size && region_ < regions_.size()) {
        const Region& region = regions_[region_];
        // Never past the current region, so one call may span several regions.
        const qint64 take = std::min<qint64>(qint64(size - done), region.outSize() - offset_);
        produce(region, offset_, take, bytes + done);
        done += std::size_t(take);
        offset_ += take;
        if (offset_ == region.outSize()) {
            ++region_;
            offset_ = 0;
        }
    }
    if (done < size) {
        // Like a stream's end of file: set once a read asks for more than is left.
        pastEnd_ = true;
        std::memset(bytes + done, 0, size - done);
    }
    return done;
}

whisper_model_loader WidenedModelStream::loader() {
    whisper_model_loader loader{};
    loader.context = this;
    loader.read = [](void* self, void* out, std::size_t size) {
        return static_cast<WidenedModelStream*>(self)->read(out, size);
    };
    loader.eof = [](void* self) { return static_cast<WidenedModelStream*>(self)->atEnd(); };
    // Nothing to close: the file belongs to the caller and stays open.
    loader.close = [](void*) {};
    return loader;
}
