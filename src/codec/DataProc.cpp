#include "codec/DataProc.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

namespace korvel {

namespace {

// zlib counts in uInt; larger buffers are handed over in pieces of at most this size.
constexpr std::size_t kMaxChunk = UINT_MAX;

// The output of an expansion is sized from an estimate, because zlib streams do not record their length and
// every byte of a fresh buffer costs a page fault when it is first touched: a first guess of four times the
// input (program files shrink to a third or a quarter), then extrapolation from the ratio seen so far.
constexpr std::size_t kFirstGuessFactor = 4;
constexpr std::size_t kSmallestFirstGuess = 4 * 1024;
constexpr std::size_t kLargestFirstGuess = 1024 * 1024;

std::size_t FirstOutputSize(std::size_t inputSize, std::size_t maxSize) {
    std::size_t guess = std::clamp(inputSize, kSmallestFirstGuess / kFirstGuessFactor,
                                   kLargestFirstGuess / kFirstGuessFactor) *
                        kFirstGuessFactor;
    return std::min(guess, maxSize);
}

// The remaining input expands as the consumed part did, with an eighth more for a moderate change of ratio.
// The ratio is capped so that a highly compressible start cannot make a small file claim a huge buffer;
// growing by at least a quarter keeps the number of reallocations small when the ratio changes a lot.
constexpr double kLargestExpectedRatio = 16;

std::size_t NextOutputSize(std::size_t produced, std::size_t consumed, std::size_t inputLeft,
                           std::size_t maxSize) {
    double ratio = static_cast<double>(produced) / static_cast<double>(std::max<std::size_t>(consumed, 1));
    double estimate = (static_cast<double>(produced) +
                       static_cast<double>(inputLeft) * std::min(ratio, kLargestExpectedRatio)) *
                      1.125;
    double atLeast = static_cast<double>(produced) * 1.25 + static_cast<double>(kSmallestFirstGuess);
    double next = std::max(estimate, atLeast);
    return next >= static_cast<double>(maxSize) ? maxSize : static_cast<std::size_t>(next);
}

std::string ZlibMessage(const z_stream& stream, int code) {
    if (stream.msg != nullptr) {
        return stream.msg;
    }
    return zError(code);
}

uInt ChunkOf(std::size_t remaining) {
    return static_cast<uInt>(std::min(remaining, kMaxChunk));
}

class Deflater {
  public:
    Deflater() {
        int code = deflateInit(&stream_, Z_DEFAULT_COMPRESSION);
        if (code != Z_OK) {
            throw CodecError("Cannot start compression: " + ZlibMessage(stream_, code));
        }
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    z_stream& stream() { return stream_; }

  private:
    z_stream stream_{};
};

class Inflater {
  public:
    Inflater() {
        int code = inflateInit(&stream_);
        if (code != Z_OK) {
            throw CodecError("Cannot start expansion: " + ZlibMessage(stream_, code));
        }
    }
    ~Inflater() { inflateEnd(&stream_); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    z_stream& stream() { return stream_; }

  private:
    z_stream stream_{};
};

std::string Compress(std::string_view input) {
    Deflater deflater;
    z_stream& stream = deflater.stream();
    std::string output(deflateBound(&stream, static_cast<uLong>(input.size())), '\0');

    std::size_t inputLeft = input.size();
    std::size_t outputLeft = output.size();
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    int code = Z_OK;
    while (code == Z_OK) {
        if (stream.avail_in == 0) {
            stream.avail_in = ChunkOf(inputLeft);
            inputLeft -= stream.avail_in;
        }
        if (stream.avail_out == 0) {
            stream.avail_out = ChunkOf(outputLeft);
            outputLeft -= stream.avail_out;
        }
        code = deflate(&stream, inputLeft == 0 ? Z_FINISH : Z_NO_FLUSH);
    }
    if (code != Z_STREAM_END) {
        throw CodecError("Compression failed: " + ZlibMessage(stream, code));
    }
    output.resize(output.size() - outputLeft - stream.avail_out);
    // The bound is about the input's size; the caller keeps the result while it uploads it.
    output.shrink_to_fit();
    return output;
}

std::string Decompress(std::string_view input, std::size_t maxSize, BufferHint hint) {
    Inflater inflater;
    z_stream& stream = inflater.stream();
    std::string output;
    std::size_t produced = 0;
    std::size_t inputLeft = input.size();
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    Bytef probe;
    while (true) {
        if (stream.avail_in == 0 && inputLeft != 0) {
            stream.avail_in = ChunkOf(inputLeft);
            inputLeft -= stream.avail_in;
        }
        // Output full at the limit: one more byte would be too many, but the stream may still end without it.
        bool probing = produced == output.size() && output.size() >= maxSize;
        if (probing) {
            stream.next_out = &probe;
            stream.avail_out = 1;
        } else {
            if (produced == output.size()) {
                std::size_t unread = inputLeft + stream.avail_in;
                std::size_t next = produced == 0
                                       ? FirstOutputSize(input.size(), maxSize)
                                       : NextOutputSize(produced, input.size() - unread, unread, maxSize);
                if (hint != nullptr && next > output.capacity()) {
                    output.reserve(next);
                    hint(output.data(), output.capacity());
                }
                output.resize(next);
            }
            stream.next_out = reinterpret_cast<Bytef*>(output.data() + produced);
            stream.avail_out = ChunkOf(output.size() - produced);
        }
        uInt offered = stream.avail_out;
        int code = inflate(&stream, Z_NO_FLUSH);
        uInt written = offered - stream.avail_out;
        if (probing && written != 0) {
            throw CodecError("The compressed data expands beyond the limit of " + std::to_string(maxSize) +
                             " bytes");
        }
        produced += written;
        if (code == Z_STREAM_END) {
            break;
        }
        bool inputUsedUp = stream.avail_in == 0 && inputLeft == 0;
        if ((code == Z_OK && inputUsedUp && stream.avail_out != 0) || (code == Z_BUF_ERROR && inputUsedUp)) {
            throw CodecError("The compressed data is truncated: the zlib stream has no end");
        }
        switch (code) {
            case Z_OK:
                break;
            case Z_NEED_DICT:
                throw CodecError(
                    "The compressed data asks for a preset dictionary, which this format never uses");
            case Z_DATA_ERROR:
                throw CodecError("The compressed data is corrupt: " + ZlibMessage(stream, code));
            case Z_MEM_ERROR:
                throw CodecError("Not enough memory to expand the compressed data");
            default:
                throw CodecError("Expansion failed: " + ZlibMessage(stream, code));
        }
    }
    if (stream.avail_in != 0 || inputLeft != 0) {
        throw CodecError("The compressed data is corrupt: bytes follow the end of the zlib stream (" +
                         std::to_string(stream.avail_in + inputLeft) + " extra)");
    }
    output.resize(produced);
    return output;
}

// libdeflate expands a whole stream into a buffer of known size in one call, without zlib's window copies.
std::string DecompressWhole(std::string_view input, std::size_t expectedSize, BufferHint hint) {
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> decompressor(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    if (!decompressor) {
        throw std::bad_alloc();
    }
    std::string output;
    output.reserve(expectedSize);
    if (hint != nullptr) {
        hint(output.data(), output.capacity());
    }
    output.resize(expectedSize);
    std::size_t consumed = 0;
    std::size_t produced = 0;
    libdeflate_result result = libdeflate_zlib_decompress_ex(
        decompressor.get(), input.data(), input.size(), output.data(), output.size(), &consumed, &produced);
    if (result != LIBDEFLATE_SUCCESS || consumed != input.size()) {
        // Only a damaged, foreign or oversized stream gets here: zlib tells exactly what is wrong with it.
        return Decompress(input, expectedSize, hint);
    }
    output.resize(produced);
    return output;
}

}  // namespace

std::string CompressStream(std::string_view input) {
    try {
        return Compress(input);
    } catch (const std::bad_alloc&) {
        throw CodecError("Not enough memory to compress " + std::to_string(input.size()) + " bytes");
    }
}

std::string DecompressStream(std::string_view input, std::size_t maxSize, BufferHint hint) {
    if (input.empty()) {
        return {};
    }
    try {
        return Decompress(input, maxSize, hint);
    } catch (const std::bad_alloc&) {
        throw CodecError("Not enough memory to expand " + std::to_string(input.size()) + " compressed bytes");
    }
}

std::string DecompressKnownSize(std::string_view input, std::size_t expectedSize, BufferHint hint) {
    if (input.empty()) {
        return {};
    }
    if (expectedSize > kMaxExpandedSize) {
        throw CodecError("The expected size of " + std::to_string(expectedSize) +
                         " bytes is beyond the limit of " + std::to_string(kMaxExpandedSize) + " bytes");
    }
    try {
        return DecompressWhole(input, expectedSize, hint);
    } catch (const std::bad_alloc&) {
        throw CodecError("Not enough memory to expand " + std::to_string(input.size()) + " compressed bytes");
    }
}

}  // namespace korvel
