/*
 * Tests a zlib stream codec: byte-exact round trips, refusal of damaged or foreign streams, the
 * expanded-size limit, and a callback that sees each output buffer. Each refusal and limit case
 * runs through both expansions, the general one and the known-size one, via kExpansions.
 * ExpansionError turns a thrown CodecError into its message, so each case checks for a piece of
 * that text. Outside Windows, the results are checked in both directions against zlib-flate and
 * Python's zlib. The buffer-hint test relies on the global vector hinted, which its captureless
 * lambdas fill.
 */
#include "codec/DataProc.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

namespace korvel {
namespace {

// The fixed seed gives the same bytes on every run, so a failing case repeats exactly; masking
// with 0xff keeps one byte of each generator output.
std::string RandomBytes(std::size_t size, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (char& c : data) {
        c = static_cast<char>(random() & 0xff);
    }
    return data;
}

// Turns each pair of hex digits into one byte. An odd trailing digit is dropped by the i + 1 <
// size test, so "cb4" yields the single byte 0xcb.
std::string FromHex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// The two expansions, with maxSize as the limit: the general one, and the one for a stream whose size is
// known, where maxSize is also the size expected. Both must answer alike.
using Expansion = std::string (*)(std::string_view input, std::size_t maxSize);
// Wrapping each function in a lambda lets both be called through the same two-argument pointer
// type, even though they are also called with other argument lists.
const std::pair<const char*, Expansion> kExpansions[] = {
    {"general", [](std::string_view input, std::size_t maxSize) { return DecompressStream(input, maxSize); }},
    {"known size",
     [](std::string_view input, std::size_t maxSize) { return DecompressKnownSize(input, maxSize); }},
};

// The message of the CodecError that the expansion raises, or a note that it raised none.
std::string ExpansionError(Expansion expand, std::string_view input, std::size_t maxSize) {
    // Only CodecError is caught, so any other exception still fails the test. The text "no error"
    // contains none of the pieces the cases look for, so a stream that is wrongly accepted fails
    // with a readable message.
    try {
        expand(input, maxSize);
    } catch (const CodecError& e) {
        return e.what();
    }
    return "no error";
}

TEST(DataProc, RoundTripGivesBackEveryByte) {
    struct Case {
        const char* what;
        std::string data;
    } cases[] = {
        {"one byte", "x"},
        {"random bytes, which do not shrink", RandomBytes(1 << 20)},
        {"program-like data", test::ProgramLikeData(3 << 20)},
        {"zeros, which shrink far more than the first output guess", std::string(5 << 20, '\0')},
        {"all byte values",
         [] {
             std::string all;
             for (int i = 0; i < 256; ++i) {
                 all.push_back(static_cast<char>(i));
             }
             return all;
         }()},
    };
    // Both expansions must give back the same bytes; the known-size one is given the exact
    // original size.
    for (const auto& c : cases) {
        std::string compressed = CompressStream(c.data);
        EXPECT_EQ(DecompressStream(compressed), c.data) << c.what;
        EXPECT_EQ(DecompressKnownSize(compressed, c.data.size()), c.data) << c.what;
    }
}

// The hint sees every buffer before it is written, and the bytes come out the same with it.
std::vector<std::pair<const char*, std::size_t>> hinted;

TEST(DataProc, BufferHintSeesEachFreshBuffer) {
    // 3 MiB of random bytes followed by a 5 MiB run of 'k', 8 MiB in all. The run compresses to
    // very little, so the output is far larger than the compressed input.
    const std::string plain = RandomBytes(3 << 20) + std::string(5 << 20, 'k');
    // hinted is shared, so earlier calls must not count.
    hinted.clear();
    std::string expanded = DecompressStream(
        CompressStream(plain), kMaxExpandedSize,
        [](void* data, std::size_t size) { hinted.emplace_back(static_cast<const char*>(data), size); });
    EXPECT_EQ(expanded, plain);
    ASSERT_FALSE(hinted.empty());
    // The last buffer hinted must be able to hold the whole 8 MiB result.
    EXPECT_GE(hinted.back().second, plain.size());

    // A known size is allocated once.
    hinted.clear();
    expanded = DecompressKnownSize(CompressStream(plain), plain.size(), [](void* data, std::size_t size) {
        hinted.emplace_back(static_cast<const char*>(data), size);
    });
    EXPECT_EQ(expanded, plain);
    // With the size known up front, exactly one buffer is hinted.
    ASSERT_EQ(hinted.size(), 1u);
    EXPECT_GE(hinted.back().second, plain.size());
}

TEST(DataProc, EmptyInput) {
    // An empty input expands to nothing, whereas a one-byte input is refused as truncated.
    EXPECT_EQ(DecompressStream(""), "");
    std::string compressed = CompressStream("");
    // A zlib header, an empty final block and the Adler-32 of nothing (1).
    ASSERT_GE(compressed.size(), 8u);
    // The Adler-32 of no data is 1, stored big-endian in the last four bytes.
    EXPECT_EQ(compressed.substr(compressed.size() - 4), std::string("\0\0\0\1", 4));
    EXPECT_EQ(DecompressStream(compressed), "");
    EXPECT_EQ(DecompressStream(compressed, 0), "");
    EXPECT_EQ(DecompressKnownSize("", 0), "");
    EXPECT_EQ(DecompressKnownSize(compressed, 0), "");
    // A known size of 10 still gives an empty result: for an empty stream the size acts only as a
    // limit.
    EXPECT_EQ(DecompressKnownSize(compressed, 10), "");
}

TEST(DataProc, DamagedOrForeignStreamsAreRefused) {
    const std::size_t size = 100000;
    const std::string good = CompressStream(test::ProgramLikeData(size));
    // Returns a copy of the good stream with the byte at position at XORed with mask; the original
    // stays intact for the next case.
    auto changed = [&](std::size_t at, char mask) {
        std::string s = good;
        s[at] = static_cast<char>(s[at] ^ mask);
        return s;
    };
    struct Case {
        const char* what;
        std::string input;
        const char* message;
    } cases[] = {
        {"unknown compression method in the header", changed(0, 0x01), "corrupt"},
        {"header check bits wrong", changed(1, 0x01), "incorrect header check"},
        {"preset dictionary asked for", FromHex("78bb00000001cb48cdc9c90700"), "preset dictionary"},
        {"flipped deflate byte", changed(good.size() / 2, static_cast<char>(0xff)), "corrupt"},
        {"wrong Adler-32", changed(good.size() - 1, 0x01), "incorrect data check"},
        {"last checksum byte missing", good.substr(0, good.size() - 1), "truncated"},
        {"cut in the middle", good.substr(0, good.size() / 2), "truncated"},
        {"header only", good.substr(0, 2), "truncated"},
        {"one byte", good.substr(0, 1), "truncated"},
        {"a garbage byte after the end", good + "x", "follow the end of the zlib stream (1 extra)"},
        {"a second stream after the end", good + CompressStream("more"), "follow the end"},
        {"gzip data", FromHex("1f8b0800000000000203cb48cdc9c9070086a6103605000000"),
         "incorrect header check"},
        {"raw deflate data", FromHex("cb48cdc9c90700"), "incorrect header check"},
        {"plain text", "This is no compressed file.", "corrupt"},
    };
    // The limit equals the true expanded size, so any refusal here comes from the damage and not
    // from the limit.
    for (const auto& [name, expand] : kExpansions) {
        for (const auto& c : cases) {
            const std::string error = ExpansionError(expand, c.input, size);
            EXPECT_NE(error.find(c.message), std::string::npos) << name << ", " << c.what << ": " << error;
        }
    }
}

// For the 100000-byte input, limits of 100000 and 100001 succeed, while 99999 and 0 must be
// refused with "beyond the limit".
TEST(DataProc, ExpansionStopsAtTheSizeLimit) {
    const std::string small = test::ProgramLikeData(100000);
    const std::string large = std::string(3 << 20, 'a');  // grows its output buffer several times
    struct Case {
        const char* what;
        const std::string& data;
        std::size_t maxSize;
        bool fits;
    } cases[] = {
        {"exactly the limit", small, small.size(), true},
        {"one byte under the limit", small, small.size() + 1, true},
        {"one byte over the limit", small, small.size() - 1, false},
        {"no room at all", small, 0, false},
        {"exactly the limit after growing", large, large.size(), true},
        {"over the limit after growing", large, large.size() - 1, false},
        {"far over the limit", large, 4096, false},
    };
    for (const auto& [name, expand] : kExpansions) {
        for (const auto& c : cases) {
            std::string compressed = CompressStream(c.data);
            if (c.fits) {
                EXPECT_EQ(expand(compressed, c.maxSize), c.data) << name << ", " << c.what;
            } else {
                // An oversized result must be refused with an error; it is never returned cut
                // short.
                const std::string error = ExpansionError(expand, compressed, c.maxSize);
                EXPECT_NE(error.find("beyond the limit"), std::string::npos)
                    << name << ", " << c.what << ": " << error;
            }
        }
    }
}

#ifndef _WIN32
// The standard tools are the build machine's programs, which a Windows test program cannot run; the codec is
// the same source on both systems.
TEST(DataProc, StandardToolsExpandWhatWeCompress) {
    // The inputs are empty, compressible and random bytes, so the empty stream, shrinking data and
    // incompressible data are each checked against outside decoders.
    for (const std::string& data : {std::string(), test::ProgramLikeData(300000), RandomBytes(70000)}) {
        std::string compressed = CompressStream(data);
        std::string expanded;
        // The compressed bytes are fed to the tool's standard input, and its output lands in
        // expanded. A nonzero exit prints what the tool wrote.
        ASSERT_EQ(test::RunCommand({"zlib-flate", "-uncompress"}, &expanded, compressed), 0) << expanded;
        EXPECT_EQ(expanded, data) << "zlib-flate, " << data.size() << " bytes";
        // Python's zlib also refuses a stream without its end or with bytes after it.
        ASSERT_EQ(test::RunCommand({"/usr/bin/python3", "-c",
                                    "import sys, zlib\n"
                                    "d = zlib.decompressobj()\n"
                                    "out = d.decompress(sys.stdin.buffer.read())\n"
                                    "assert d.eof and not d.unused_data\n"
                                    "sys.stdout.buffer.write(out)"},
                                   &expanded, compressed),
                  0)
            << expanded;
        EXPECT_EQ(expanded, data) << "python zlib, " << data.size() << " bytes";
    }
}

// The reverse direction: bytes made by another encoder must expand the same way through both
// expansions, including the empty input.
TEST(DataProc, WeExpandWhatTheStandardToolCompresses) {
    for (const std::string& data : {std::string(), test::ProgramLikeData(300000), RandomBytes(70000)}) {
        std::string compressed;
        ASSERT_EQ(test::RunCommand({"zlib-flate", "-compress"}, &compressed, data), 0) << compressed;
        EXPECT_EQ(DecompressStream(compressed), data) << data.size() << " bytes";
        EXPECT_EQ(DecompressKnownSize(compressed, data.size()), data) << data.size() << " bytes";
    }
}
#endif

}  // namespace
}  // namespace korvel
