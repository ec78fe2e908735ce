/*
 * Packs files, byte vectors, deltas and ready-made frames into one block and writes it through a
 * sink. The Add functions check names and roles and queue items; Write then reserves room for
 * header and index, puts each item's bytes behind it in order, and goes back to fill in the
 * reserved part. The record it returns holds the block's place, length and index hash, so
 * PutBlockRecord can come only after Write. EncodeFrame and EncodeFrameStream make frames outside
 * a block with the same Configure settings, and EncodeFrameMemory estimates what such a frame
 * costs in memory.
 */
#include "payload/block_writer.h"

#define ZSTD_STATIC_LINKING_ONLY  // the compressor's memory estimate
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>

namespace payload {
namespace {

// Content is read and hashed in pieces of at most 1 MiB, so a file is not held in memory whole.
constexpr std::size_t kChunk = 1 << 20;
// Write tells a failed sink from other failures by comparing the problem with this text, so each
// message about the sink has to read exactly the same.
const char kOutputFails[] = "the output cannot be written";

struct ZstdFree {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
using Compressor = std::unique_ptr<ZSTD_CCtx, ZstdFree>;

// Folds each character in place, so the key keeps the name's length and its backslashes.
std::string FoldedKey(const std::string& name) {
    std::string key = name;
    for (char& c : key) c = FoldCase(c);
    return key;
}

// Where the output goes: positional writes from a running offset.
class Output {
public:
    // Keeps a reference to the sink, which must outlive this object.
    Output(const BlockSink& sink, std::uint64_t at) : sink_(sink), at_(at) {}
    // The offset moves on only after a write that worked, and an empty piece does not reach the
    // sink.
    bool Put(const void* data, std::size_t n) {
        if (n && !sink_.writeAt(sink_.context, at_, data, n)) return false;
        at_ += n;
        return true;
    }
    std::uint64_t At() const { return at_; }
    // Moves the offset alone; bytes already written stay until something is written over them.
    void Seek(std::uint64_t at) { at_ = at; }

private:
    const BlockSink& sink_;
    std::uint64_t at_;
};

// The content of one item, given in pieces: from a file (its size taken
// when it is opened; a file that then gives more or fewer bytes fails) or
// from memory.
class ContentReader {
public:
    // The path is copied but bytes is only pointed to, so the vector must outlive the reader. A
    // null bytes selects the file.
    ContentReader(const std::filesystem::path& path, const std::vector<std::uint8_t>* bytes)
        : path_(path), bytes_(bytes) {}

    // May be called again to start over from the first byte, as WriteItems does when it gives up a
    // compressed item.
    bool Open(std::string* problem) {
        done_ = 0;
        if (bytes_) {
            size_ = bytes_->size();
            return true;
        }
        std::error_code ec;
        size_ = std::filesystem::file_size(path_, ec);
        // Closing a stream that is not open sets its failbit, so the state is cleared before the
        // file is opened.
        in_.close();
        in_.clear();
        in_.open(path_, std::ios::binary);
        if (ec || !in_) {
            *problem = path_.string() + ": cannot be read";
            return false;
        }
        buffer_.resize(kChunk);
        return true;
    }
    std::uint64_t Size() const { return size_; }

    // The next piece: *n bytes at *data, 0 at the end.
    bool Next(const std::uint8_t** data, std::size_t* n, std::string* problem) {
        // Content of 2.5 MiB comes as pieces of 1, 1 and 0.5 MiB. A piece from a file lives in
        // buffer_ and is overwritten by the next call.
        std::uint64_t left = size_ - done_;
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
        if (bytes_) {
            *data = bytes_->data() + done_;
        } else {
            // A file that has become shorter since Open fails here, because read sets failbit when
            // it gets fewer bytes than asked for.
            if (want && !in_.read(reinterpret_cast<char*>(buffer_.data()), static_cast<std::streamsize>(want))) {
                *problem = path_.string() + ": cannot be read whole (did it change while it was packed?)";
                return false;
            }
            if (want == 0 && in_.peek() != std::char_traits<char>::eof()) {
                *problem = path_.string() + ": grew while it was packed";
                return false;
            }
            *data = buffer_.data();
        }
        *n = want;
        done_ += want;
        return true;
    }

private:
    std::filesystem::path path_;
    const std::vector<std::uint8_t>* bytes_;
    std::ifstream in_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t size_ = 0;
    std::uint64_t done_ = 0;
};

// Lets a caller set the message and return false in one statement.
bool Failed(std::string* problem, const std::string& text) {
    *problem = text;
    return false;
}

// Compresses the content of reader into out as one zstd frame; reference,
// when given, is the frame's prefix (a delta). Hashes the content as it
// goes.
// The window a frame of size bytes takes: the block's, or for a delta one
// that spans reference and content; 0 when a delta would span more than a
// reader allows.
int WindowLogOf(std::uint64_t size, const std::uint8_t* reference, std::uint64_t referenceSize) {
    int windowLog = kBlockWindowLog;
    // Only whether reference is null matters here; its bytes are not read, and EncodeFrameMemory
    // relies on that.
    if (!reference) return windowLog;
    // A match may reach back from the end of the content to the start of the reference, so the
    // window covers both. A span of 100 MiB takes a log of 27 (128 MiB), since 26 gives just 64
    // MiB.
    std::uint64_t span = referenceSize + size;
    if (span > (std::uint64_t{1} << kMaxDeltaWindowLog)) return 0;
    while (windowLog < kMaxDeltaWindowLog && (std::uint64_t{1} << windowLog) < span) ++windowLog;
    return windowLog;
}

// Sets context up for one frame of size bytes, as the block's codecs write
// them: codec 1 without a reference, codec 2 (a delta) with one.
bool Configure(ZSTD_CCtx* context, int level, std::uint64_t size, const std::uint8_t* reference,
               std::size_t referenceSize, const std::string& name, std::string* problem) {
    int windowLog = WindowLogOf(size, reference, referenceSize);
    if (windowLog == 0) {
        return Failed(problem, name + ": old and new content take more than " +
                                   std::to_string(std::uint64_t{1} << (kMaxDeltaWindowLog - 20)) +
                                   " MiB, beyond what a delta may span");
    }
    // WriteItems uses one context for all its items, so the settings and prefix of the last one
    // have to go first.
    ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
    // The window log must stay within the limit ItemReader::Open sets, or the frame could not be
    // decoded. zstd's checksum is off, as the index holds a SHA-256 of the content. With the size
    // pledged, zstd refuses to end a frame that got more or fewer bytes. The prefix holds for one
    // frame, so it is set anew each time, and long distance matching helps to find matches far
    // back in windows beyond 128 MiB.
    if (ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0)) ||
        (reference && windowLog > 27 &&
         ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1))) ||
        ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(context, size)) ||
        (reference && ZSTD_isError(ZSTD_CCtx_refPrefix(context, reference, referenceSize)))) {
        return Failed(problem, name + ": the compressor refuses its settings");
    }
    return true;
}

bool Compress(ZSTD_CCtx* context, int level, ContentReader& reader, const std::vector<std::uint8_t>* reference,
              Output& out, orvex::Sha256* hash, const std::string& name, std::string* problem) {
    if (!Configure(context, level, reader.Size(), reference ? reference->data() : nullptr,
                   reference ? reference->size() : 0, name, problem)) {
        return false;
    }
    // zstd's recommended output size, large enough to flush at least one complete compressed
    // block.
    std::vector<std::uint8_t> buffer(ZSTD_CStreamOutSize());
    std::uint64_t left = reader.Size();
    // Runs at least once, so empty content still gives a valid, empty frame.
    do {
        const std::uint8_t* data = nullptr;
        std::size_t n = 0;
        if (!reader.Next(&data, &n, problem)) return false;
        // The hash is of the content before compression, which is what a reader has after
        // decoding.
        hash->Update(data, n);
        left -= n;
        // The last piece carries the order to end the frame: 2.5 MiB makes two calls with
        // ZSTD_e_continue and then one with ZSTD_e_end.
        ZSTD_EndDirective mode = left == 0 ? ZSTD_e_end : ZSTD_e_continue;
        ZSTD_inBuffer in = {data, n, 0};
        std::size_t pending;
        do {
            ZSTD_outBuffer chunk = {buffer.data(), buffer.size(), 0};
            // One call may fill the chunk before it is done. While continuing, it is repeated
            // until the input is used up; at the end, until pending is 0, as stopping earlier
            // would cut the frame short.
            pending = ZSTD_compressStream2(context, &chunk, &in, mode);
            if (ZSTD_isError(pending)) return Failed(problem, name + ": compression failed");
            if (!out.Put(buffer.data(), chunk.pos)) return Failed(problem, kOutputFails);
        } while (mode == ZSTD_e_end ? pending != 0 : in.pos < in.size);
    } while (left > 0);
    return true;
}

// hash may be null, for content that has been hashed in an earlier pass.
bool Copy(ContentReader& reader, Output& out, orvex::Sha256* hash, std::string* problem) {
    std::uint64_t left = reader.Size();
    while (left > 0) {
        const std::uint8_t* data = nullptr;
        std::size_t n = 0;
        if (!reader.Next(&data, &n, problem)) return false;
        if (hash) hash->Update(data, n);
        if (!out.Put(data, n)) return Failed(problem, kOutputFails);
        left -= n;
    }
    return true;
}

// Copies length stored bytes from offset of path as they are.
bool CopyEncoded(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length, Output& out,
                 std::string* problem) {
    // A failed open or seek shows in the stream's state and is reported at the first read. The
    // bytes are neither decoded nor hashed: size and hash come from the EncodedItem as they are.
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<std::uint8_t> buffer(kChunk);
    while (length > 0) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunk));
        if (!in || !in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(n))) {
            return Failed(problem, path.string() + ": cannot be read");
        }
        if (!out.Put(buffer.data(), n)) return Failed(problem, "the output cannot be written");
        length -= n;
    }
    return true;
}

}  // namespace

// Returns true with an empty frame when the result would be longer than limit. That cannot be
// mistaken for a real frame, since even empty content makes one of several bytes.
bool EncodeFrame(const std::uint8_t* content, std::size_t size, const std::uint8_t* reference,
                 std::size_t referenceSize, int level, std::vector<std::uint8_t>* frame, std::string* problem,
                 std::size_t limit) {
    Compressor context(ZSTD_createCCtx());
    if (!context) return Failed(problem, "no memory for the compressor");
    if (!Configure(context.get(), level, size, reference, referenceSize, "content", problem)) return false;
    // The frame is written block by block: one that would pass the limit
    // ends the compression there.
    frame->resize(std::min(ZSTD_compressBound(size), limit));
    // With a limit of 1000 and 1 MiB of content, the buffer has 1000 bytes and zstd stops with
    // dstSize_tooSmall once they do not suffice.
    std::size_t n = ZSTD_compress2(context.get(), frame->data(), frame->size(), content, size);
    // Too small a buffer counts as passing the limit only when the limit set its size; any other
    // error is a failure.
    if (ZSTD_isError(n) && ZSTD_getErrorCode(n) == ZSTD_error_dstSize_tooSmall && frame->size() == limit) {
        frame->clear();
        frame->shrink_to_fit();
        return true;
    }
    if (ZSTD_isError(n)) return Failed(problem, "compression failed");
    frame->resize(n);
    frame->shrink_to_fit();
    return true;
}

// The same loop as Compress, with callbacks in place of the reader and the output. read must fill
// all n bytes it is asked for. Frames reach write as they are made, so after a failure part of one
// may have been written already.
bool EncodeFrameStream(std::uint64_t size, int level, const std::function<bool(std::uint8_t*, std::size_t)>& read,
                       const std::function<bool(const std::uint8_t*, std::size_t)>& write, orvex::Sha256Digest* hash,
                       std::uint64_t* frameLength, std::string* problem) {
    Compressor context(ZSTD_createCCtx());
    if (!context) return Failed(problem, "no memory for the compressor");
    if (!Configure(context.get(), level, size, nullptr, 0, "content", problem)) return false;
    std::vector<std::uint8_t> input(kChunk), output(ZSTD_CStreamOutSize());
    orvex::Sha256 sha;
    *frameLength = 0;
    std::uint64_t left = size;
    // Empty content passes through once too, without a call to read, and gives an empty frame.
    do {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
        if (n && !read(input.data(), n)) return Failed(problem, "the content cannot be read");
        sha.Update(input.data(), n);
        left -= n;
        ZSTD_EndDirective mode = left == 0 ? ZSTD_e_end : ZSTD_e_continue;
        ZSTD_inBuffer in = {input.data(), n, 0};
        std::size_t pending;
        do {
            ZSTD_outBuffer chunk = {output.data(), output.size(), 0};
            // Repeated until the piece is taken in or, for the last piece, until the frame is
            // flushed; frameLength adds up what was written.
            pending = ZSTD_compressStream2(context.get(), &chunk, &in, mode);
            if (ZSTD_isError(pending)) return Failed(problem, "compression failed");
            if (chunk.pos && !write(output.data(), chunk.pos)) return Failed(problem, "the frame cannot be written");
            *frameLength += chunk.pos;
        } while (mode == ZSTD_e_end ? pending != 0 : in.pos < in.size);
    } while (left > 0);
    return sha.Final(hash) ? true : Failed(problem, "the system's SHA-256 failed");
}

// Answers UINT64_MAX when the delta's span is too large or there is no memory for the parameters,
// so that a comparison with a memory budget comes out as too much.
std::uint64_t EncodeFrameMemory(std::uint64_t size, std::uint64_t referenceSize, bool delta, int level) {
    // The 1 stands for "there is a reference": WindowLogOf tests the pointer for null and does not
    // follow it.
    int windowLog = WindowLogOf(size, delta ? reinterpret_cast<const std::uint8_t*>(1) : nullptr, referenceSize);
    if (windowLog == 0) return UINT64_MAX;
    ZSTD_CCtx_params* params = ZSTD_createCCtxParams();
    if (!params) return UINT64_MAX;
    // Level, window and long distance matching must follow Configure, or the estimate would be for
    // another compressor.
    ZSTD_CCtxParams_setParameter(params, ZSTD_c_compressionLevel, level);
    ZSTD_CCtxParams_setParameter(params, ZSTD_c_windowLog, windowLog);
    // The tables zstd sizes for content of this size, not for any size.
    ZSTD_CCtxParams_setParameter(params, ZSTD_c_srcSizeHint,
                                 static_cast<int>(std::min<std::uint64_t>(size + referenceSize, INT32_MAX)));
    // The same condition as in Configure; the matcher has tables of its own that count towards the
    // estimate.
    if (delta && windowLog > 27) ZSTD_CCtxParams_setParameter(params, ZSTD_c_enableLongDistanceMatching, 1);
    std::uint64_t memory = ZSTD_estimateCCtxSize_usingCCtxParams(params);
    ZSTD_freeCCtxParams(params);
    // Adds the largest output buffer EncodeFrame may allocate. The content and the reference
    // themselves are not counted.
    return memory + ZSTD_compressBound(size);
}

BlockWriter::BlockWriter(BlockWriterOptions options) : options_(options) {}

bool BlockWriter::AddEncoded(std::uint8_t role, const std::string& name, EncodedItem encoded, std::string* problem) {
    // The same rule as CheckItems in the reader, applied before the item is queued.
    if (encoded.codec > kCodecZstdDelta || (encoded.codec == kCodecZstdDelta && role != kRoleContent)) {
        return Failed(problem, "name \"" + name + "\": a codec its role cannot have");
    }
    // The codec choice is a filler: WriteItems takes the codec from encoded and does not look at
    // this one.
    Item item{role, name, CodecChoice::kStored, {}, {}, {}, {}};
    item.encoded = std::make_shared<EncodedItem>(std::move(encoded));
    return Add(std::move(item), problem);
}

// Either queues the item or leaves items_ as it was. All other Add functions end here, so the name
// and role rules hold for every item.
bool BlockWriter::Add(Item item, std::string* problem) {
    if (const char* why = BlockNameProblem(item.role, item.name.data(), item.name.size())) {
        return Failed(problem, "name \"" + item.name + "\": " + why);
    }
    if (item.role < kRolePayloadFile || item.role > kRoleContent) return Failed(problem, "unknown role");
    std::string key = FoldedKey(item.name);
    // Compares with every item queued so far, in both directions, since the file or the folder of
    // the same name may come first. "Data" and "data\a.txt" clash: the shorter key begins the
    // longer one and a backslash follows. "data2" does not clash with "Data".
    for (const Item& other : items_) {
        std::string known = FoldedKey(other.name);
        const std::string& shorter = known.size() <= key.size() ? known : key;
        const std::string& longer = known.size() <= key.size() ? key : known;
        if (longer.compare(0, shorter.size(), shorter) == 0 &&
            (longer.size() == shorter.size() || longer[shorter.size()] == '\\')) {
            return Failed(problem, "name \"" + item.name + "\": " +
                                       (longer.size() == shorter.size() ? "repeats \"" + other.name + "\" (case-blind)"
                                                                        : "clashes with \"" + other.name +
                                                                              "\" (a file and a folder of one name)"));
        }
        // Payload files go with nothing but payload files, and a second change list is refused.
        // Content without a list is let through here, because the list may be added later;
        // WriteItems checks for that.
        bool file = item.role == kRolePayloadFile || other.role == kRolePayloadFile;
        if ((file && item.role != other.role) || (item.role == kRoleChangeList && other.role == kRoleChangeList)) {
            return Failed(problem, "name \"" + item.name +
                                       "\": a block holds payload files, or one change list and its content");
        }
    }
    items_.push_back(std::move(item));
    return true;
}

bool BlockWriter::AddFile(std::uint8_t role, const std::string& name, const std::filesystem::path& path,
                          CodecChoice codec, std::string* problem) {
    // Keeps the path alone: the file is opened, and its size taken, when Write reaches the item,
    // so it must still be there then.
    Item item{role, name, codec, path, {}, {}, {}};
    return Add(std::move(item), problem);
}

bool BlockWriter::AddBytes(std::uint8_t role, const std::string& name, std::vector<std::uint8_t> content,
                           CodecChoice codec, std::string* problem) {
    // The empty path is what makes WriteItems read from bytes.
    Item item{role, name, codec, {}, std::move(content), {}, {}};
    return Add(std::move(item), problem);
}

// The loader runs when Write reaches the item, so the old and new content of one delta at a time
// are in memory. WriteItems tests delta before the codec and writes codec 2.
bool BlockWriter::AddDelta(const std::string& name, DeltaLoader load, std::string* problem) {
    Item item{kRoleContent, name, CodecChoice::kZstd, {}, {}, std::move(load), {}};
    return Add(std::move(item), problem);
}

// Depends on the names alone, so the index length is known before any content is read. It must
// match byte for byte what WriteItems builds: a fixed header and the name without a NUL.
std::uint64_t BlockWriter::IndexLength() const {
    std::uint64_t length = 0;
    for (const Item& item : items_) length += sizeof(BlockItemHeader) + item.name.size();
    return length;
}

bool BlockWriter::Write(const BlockSink& sink, std::uint64_t blockOffset, BlockRecord* record,
                        std::string* problem) {
    // Results of an earlier Write are dropped, so that written_ describes this block alone.
    written_.clear();
    outputFailed_ = false;
    bool done = WriteItems(sink, blockOffset, record, problem);
    outputFailed_ = !done && *problem == kOutputFails;
    return done;
}

bool BlockWriter::WriteItems(const BlockSink& sink, std::uint64_t blockOffset, BlockRecord* record,
                             std::string* problem) {
    // An index the reader would refuse as too long is refused here, before anything is written.
    const std::uint64_t indexLength = IndexLength();
    if (indexLength > kMaxBlockIndexLength) {
        return Failed(problem, "the block's index would take " + std::to_string(indexLength) +
                                   " bytes; a reader holds at most " + std::to_string(kMaxBlockIndexLength));
    }
    bool lists = false, contents = false;
    for (const Item& item : items_) {
        lists |= item.role == kRoleChangeList;
        contents |= item.role == kRoleContent;
    }
    // All items are queued by now, so a missing change list can be told.
    if (contents && !lists) return Failed(problem, "the block holds content for a change list but no change list");
    Compressor compressor(ZSTD_createCCtx());
    if (!compressor) return Failed(problem, "no memory for the compressor");
    // Where the first item's bytes go. Offsets in the index are counted from here.
    const std::uint64_t dataOffset = blockOffset + sizeof(BlockHeader) + indexLength;
    Output out(sink, blockOffset);
    // Header and index are written over these bytes once the data is known.
    std::vector<std::uint8_t> zeros(static_cast<std::size_t>(dataOffset - blockOffset));
    if (!out.Put(zeros.data(), zeros.size())) return Failed(problem, kOutputFails);

    for (Item& item : items_) {
        // storedOffset is absolute for now; the index loop below makes it relative to the data.
        WrittenItem done{item.role, kCodecStored, item.name, out.At(), 0, 0, {}};
        // Content encoded beforehand is copied as it is, without passing through the compressor or
        // the hash.
        if (item.encoded) {
            if (!CopyEncoded(item.encoded->path, item.encoded->offset, item.encoded->storedLength, out, problem)) {
                return false;
            }
            done.codec = item.encoded->codec;
            done.storedLength = item.encoded->storedLength;
            done.size = item.encoded->size;
            done.hash = item.encoded->hash;
            written_.push_back(std::move(done));
            continue;
        }
        orvex::Sha256 hash;
        // Declared inside the loop, so a delta's two contents are freed before the next item is
        // loaded.
        std::vector<std::uint8_t> content, reference;
        if (item.delta && !item.delta(&content, &reference, problem)) return false;
        // Three sources: what the delta loader returned, the item's own bytes when it has no path,
        // or else the file.
        ContentReader reader(item.path, item.delta ? &content : item.path.empty() ? &item.bytes : nullptr);
        if (!reader.Open(problem)) return false;
        done.size = reader.Size();
        if (item.delta || item.codec != CodecChoice::kStored) {
            done.codec = item.delta ? kCodecZstdDelta : kCodecZstd;
            if (!Compress(compressor.get(), options_.level, reader, item.delta ? &reference : nullptr, out, &hash,
                          item.name, problem)) {
                return false;
            }
            std::uint64_t length = out.At() - done.storedOffset;
            // Stored, where compression does not pay: the bytes are read
            // again and written over the compressed ones.
            std::uint64_t saving = length < done.size ? done.size - length : 0;
            // Compression has to save at least one 64th of the size, and at least one byte. For
            // 6400 bytes the bar is 100: a frame of 6300 is kept, one of 6301 is replaced. Empty
            // content saves nothing and is stored. Deltas and items that ask for zstd outright
            // keep their frame whatever its length.
            if (item.codec == CodecChoice::kBest && !item.delta &&
                saving < std::max<std::uint64_t>(1, done.size / 64)) {
                done.codec = kCodecStored;
                // Going back to the item's start keeps the items back to back, as the reader
                // demands. Copy gets no hash because Compress has hashed the content already, and
                // a second pass would add the same bytes again.
                out.Seek(done.storedOffset);
                if (!reader.Open(problem) || reader.Size() != done.size || !Copy(reader, out, nullptr, problem)) {
                    return false;
                }
            }
        } else if (!Copy(reader, out, &hash, problem)) {
            return false;
        }
        // Taken from the output offset, so it is right for a frame, for a plain copy and for a
        // frame that was replaced.
        done.storedLength = out.At() - done.storedOffset;
        if (!hash.Final(&done.hash)) return Failed(problem, "the system's SHA-256 failed");
        written_.push_back(std::move(done));
    }

    BlockHeader header{};
    std::memcpy(header.magic, kBlockMagic, kBlockMagicLength);
    header.version = kBlockVersion;
    header.itemCount = static_cast<std::uint32_t>(written_.size());
    header.indexLength = indexLength;
    // Read from the offset before it is moved back to the header; it equals the sum of the stored
    // lengths.
    header.dataLength = out.At() - dataOffset;
    std::vector<std::uint8_t> index;
    index.reserve(static_cast<std::size_t>(indexLength));
    // Entries follow the order in which the bytes were written, so each offset is the sum of the
    // lengths before it, which is what CheckItems tests.
    for (const WrittenItem& item : written_) {
        BlockItemHeader entry{};
        entry.role = item.role;
        entry.codec = item.codec;
        entry.nameLength = static_cast<std::uint16_t>(item.name.size());
        entry.storedOffset = item.storedOffset - dataOffset;
        entry.storedLength = item.storedLength;
        entry.size = item.size;
        std::memcpy(entry.hash, item.hash.bytes, sizeof entry.hash);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&entry);
        index.insert(index.end(), bytes, bytes + sizeof entry);
        index.insert(index.end(), item.name.begin(), item.name.end());
    }
    // The block's end has to be noted before Seek loses it.
    std::uint64_t end = out.At();
    out.Seek(blockOffset);
    orvex::Sha256 hash;
    // The same bytes in the same order as OpenBlock hashes them: the header, then the index.
    hash.Update(&header, sizeof header);
    hash.Update(index.data(), index.size());
    // Filled in a local and handed over after the last write, so a Write that fails leaves the
    // caller's record unchanged.
    BlockRecord made{};
    std::memcpy(made.tag, kBlockRecordTag, kBlockRecordTagLength);
    made.blockOffset = blockOffset;
    made.blockLength = end - blockOffset;
    orvex::Sha256Digest digest;
    if (!hash.Final(&digest)) return Failed(problem, "the system's SHA-256 failed");
    std::memcpy(made.indexHash, digest.bytes, sizeof made.indexHash);
    // Header and index replace the zeros and have exactly their length, so the first item is not
    // touched. The sink is then given the block's end to cut at, because a last item that was
    // stored after all may have left bytes of a longer frame behind it.
    if (!out.Put(&header, sizeof header) || !out.Put(index.data(), index.size()) ||
        !sink.cut(sink.context, end)) {
        return Failed(problem, kOutputFails);
    }
    *record = made;
    return true;
}

// Changes the caller's copy of the area and nothing else; an area without room for a record is
// left untouched and gives false. The place comes from BlockRecordOffsetOf, and the struct's bytes
// are copied as they are.
bool PutBlockRecord(std::uint8_t* area, std::size_t areaSize, const BlockRecord& record) {
    if (!HasBlockRecordPlace(areaSize)) return false;
    std::memcpy(area + BlockRecordOffsetOf(areaSize), &record, sizeof record);
    return true;
}

}  // namespace payload
