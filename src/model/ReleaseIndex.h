#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

// The release index: the signed list that binds every published file to one release, so that a validly
// signed file of another release, a replayed older release or an endless body cannot pass. The publisher
// writes it beside the manifest; the update client reads it only after its signature verified.
namespace korvel {

inline constexpr const char* kReleaseIndexName = "vazedorivevire.index.json";
inline constexpr int kReleaseIndexFormat = 1;

// Where the serials are remembered, in the settings file beside the program: the highest serial that an
// update run accepted for this installation, and the last serial that this publisher published.
inline constexpr const char* kStateSection = "State";
inline constexpr const char* kAcceptedSerialKey = "ReleaseSerial";
inline constexpr const char* kPublishedSerialKey = "PublishedSerial";

class ReleaseIndexError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Size and SHA-256 (64 lower-case hex digits) of some bytes.
struct Digest {
    std::uint64_t size = 0;
    std::string sha256;

    bool operator==(const Digest&) const = default;
};

// One published file: the bytes on the server and, once expanded, the installed bytes. For a file sent as it
// is, both are the same.
struct IndexedFile {
    Digest stored;
    Digest expanded;

    bool operator==(const IndexedFile&) const = default;
};

struct ReleaseIndex {
    std::int64_t serial = 0;  // strictly greater than every earlier release's
    std::string published;    // UTC, "YYYY-MM-DDTHH:MM:SSZ", for people
    Digest manifest;
    // Keyed by the download path exactly as the manifest writes it.
    std::map<std::string, IndexedFile, std::less<>> files;

    const IndexedFile* Find(std::string_view downloadPath) const;

    bool operator==(const ReleaseIndex&) const = default;
};

// The index as JSON text (UTF-8, members in a fixed order, one line per file), ready to be signed.
std::string WriteReleaseIndex(const ReleaseIndex& index);

// Reads an index. Throws ReleaseIndexError for anything but format 1 with a positive serial, whole
// non-negative sizes and 64-hex-digit digests (upper-case digits are taken as lower-case). Members it does
// not know are ignored, so that later formats can add to it.
ReleaseIndex ParseReleaseIndex(std::string_view text);

// The serial of a release published at `now` (seconds since 1970, UTC): now, or previous + 1 when the clock
// would not make it greater than the previous release's.
std::int64_t NextReleaseSerial(std::int64_t now, std::int64_t previous);

// "2026-12-17T05:40:00Z" for a time in seconds since 1970.
std::string UtcTimestamp(std::int64_t secondsSince1970);

}  // namespace korvel
