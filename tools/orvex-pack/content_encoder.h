// The content encoder of orvex-pack make: each new content of a change list
// as the block carries it, a zstd delta against the old content (which the
// change list's check has verified on the player's disk) where that is
// smaller than the content compressed whole, else compressed whole, or
// stored where compression does not pay. Contents are encoded side by side
// on the machine's cores, each in one frame of its own, so the bytes do not
// depend on how many cores there are; as many run at once as a memory
// budget allows.
#pragma once

#include "base/sha256.h"
#include "payload/block_writer.h"
#include "tools/orvex-pack/compare_installs.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace maker {

// zstd's strongest level below the "ultra" ones, whose windows a decoder
// must hold in memory beyond the block's bound.
constexpr int kCompressionLevel = 19;
// A delta's apply holds old and new content and their window: at most
// 2 x (old + new), and at most 256 MiB of it. A larger content travels whole.
constexpr std::uint64_t kMaxDeltaSpan = 128u << 20;
// A content held in memory whole while it is encoded at most; a larger one
// (not made a delta) is compressed as it is read.
constexpr std::uint64_t kMaxHeldContent = 32u << 20;
// What the encoders may hold at once, their contents included.
constexpr std::uint64_t kEncoderMemory = 384u << 20;

struct ContentJob {
    Span content;            // the new content
    Span reference;          // old content, for a delta
    bool delta = false;      // try a delta against reference
};

struct EncodedContent {
    payload::EncodedItem item;  // codec, where its stored bytes lie, size, hash
};

// Encodes every job; compressed frames go into spool (created), those of
// contents too large to hold into spool-N (N: the job's index), stored
// contents stay where they are. False with a reason when a content cannot
// be read or compressed, or a spool cannot be written. The caller removes
// the spools (SpoolFiles).
bool EncodeContents(const std::vector<ContentJob>& jobs, const std::filesystem::path& spool,
                    std::vector<EncodedContent>* encoded, std::string* problem);

// The spool files EncodeContents may have written for jobs.
std::vector<std::filesystem::path> SpoolFiles(const std::filesystem::path& spool, std::size_t jobs);

// The SHA-256 of every span, read on the machine's cores. False with a
// reason when one cannot be read.
bool HashSpans(const std::vector<Span>& spans, std::vector<orvex::Sha256Digest>* digests, std::string* problem);

// Whether a delta of content against reference stays within the apply's
// memory bound.
inline bool DeltaFits(std::uint64_t referenceSize, std::uint64_t contentSize) {
    return referenceSize + contentSize <= kMaxDeltaSpan;
}

}  // namespace maker
