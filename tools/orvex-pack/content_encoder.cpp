#include "tools/orvex-pack/content_encoder.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace fs = std::filesystem;

namespace maker {

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kHashBlock = 1 << 20;

// Runs work(i) for every i below count on the machine's cores, taking the
// jobs in order; a job waits until what the running ones hold and its own
// memory(i) fit the budget (a job alone always runs). The first failure
// stops the jobs not yet begun.
bool RunJobs(std::size_t count, const std::function<std::uint64_t(std::size_t)>& memory,
             const std::function<bool(std::size_t, std::string*)>& work, std::string* problem) {
    std::mutex lock;
    std::condition_variable freed;
    std::uint64_t held = 0;
    std::size_t next = 0;
    bool failed = false;
    auto worker = [&]() {
        while (true) {
            std::size_t i;
            std::uint64_t need;
            {
                std::unique_lock<std::mutex> guard(lock);
                if (failed || next >= count) return;
                i = next++;
                need = std::min(memory(i), kEncoderMemory);
                freed.wait(guard, [&] { return held == 0 || held + need <= kEncoderMemory; });
                held += need;
            }
            std::string why;
            bool ok = work(i, &why);
            std::lock_guard<std::mutex> guard(lock);
            held -= need;
            if (!ok && !failed) {
                failed = true;
                *problem = why;
            }
            freed.notify_all();
        }
    };
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < std::min<std::size_t>(cores, count); ++t) threads.emplace_back(worker);
    worker();
    for (std::thread& t : threads) t.join();
    return !failed;
}

bool Failed(std::string* problem, const std::string& text) {
    *problem = text;
    return false;
}

// The spool of compressed frames, appended to from every worker.
class Spool {
public:
    bool Open(const fs::path& path, std::string* problem) {
        path_ = path;
        out_.open(path, std::ios::binary | std::ios::trunc);
        return out_ ? true : Failed(problem, path.string() + ": cannot be written");
    }
    bool Append(const Bytes& frame, std::uint64_t* offset, std::string* problem) {
        std::lock_guard<std::mutex> guard(lock_);
        *offset = end_;
        out_.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
        out_.flush();
        end_ += frame.size();
        return out_ ? true : Failed(problem, path_.string() + ": cannot be written");
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
    std::ofstream out_;
    std::mutex lock_;
    std::uint64_t end_ = 0;
};

bool ReadWhole(const Span& span, Bytes* data, std::string* problem) {
    if (ReadSpan(span, data)) return true;
    return Failed(problem, "cannot read " + span.path.string());
}

// A content too large to hold, compressed whole as it is read into a spool
// file of its own; stored where that saves less than 1/64.
bool EncodeStreaming(const ContentJob& job, const fs::path& path, EncodedContent* result, std::string* problem) {
    std::ifstream in(job.content.path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(job.content.offset));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto read = [&in](std::uint8_t* data, std::size_t n) {
        return static_cast<bool>(in.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(n)));
    };
    auto write = [&out](const std::uint8_t* data, std::size_t n) {
        return static_cast<bool>(out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n)));
    };
    payload::EncodedItem& item = result->item;
    std::uint64_t length = 0;
    if (!in || !out) return Failed(problem, "cannot read " + job.content.path.string() + " or write " + path.string());
    if (!payload::EncodeFrameStream(job.content.size, kCompressionLevel, read, write, &item.hash, &length, problem)) {
        *problem = job.content.path.string() + ": " + *problem;
        return false;
    }
    out.close();
    if (!out) return Failed(problem, path.string() + ": cannot be written");
    item.size = job.content.size;
    std::uint64_t saving = job.content.size - std::min(length, job.content.size);
    if (saving < std::max<std::uint64_t>(1, job.content.size / 64)) {
        item.codec = payload::kCodecStored;
        item.path = job.content.path;
        item.offset = job.content.offset;
        item.storedLength = job.content.size;
        return true;
    }
    item.codec = payload::kCodecZstd;
    item.path = path;
    item.offset = 0;
    item.storedLength = length;
    return true;
}

// Whether a job's content is read into memory whole: a delta's is, within
// its bound; one larger than this is compressed as it is read.
bool HeldWhole(const ContentJob& job) {
    return (job.delta && DeltaFits(job.reference.size, job.content.size)) || job.content.size <= kMaxHeldContent;
}

// The smallest of: stored (where compression saves less than 1/64), the
// content compressed whole, and a delta against the reference. The delta is
// made first, so that the whole frame stops as soon as it passes it.
bool EncodeOne(const ContentJob& job, Spool& spool, EncodedContent* result, std::string* problem) {
    Bytes content, reference;
    if (!ReadWhole(job.content, &content, problem)) return false;
    payload::EncodedItem& item = result->item;
    item.size = content.size();
    if (!orvex::Sha256Of(content.data(), content.size(), &item.hash)) {
        return Failed(problem, "the system's SHA-256 failed");
    }
    std::size_t stored = content.size();
    std::size_t worthStoring = stored - std::min<std::size_t>(stored, std::max<std::size_t>(1, stored / 64));
    Bytes best, frame;
    item.codec = payload::kCodecStored;
    std::size_t bestLength = stored;
    if (job.delta && DeltaFits(job.reference.size, job.content.size)) {
        if (!ReadWhole(job.reference, &reference, problem) ||
            !payload::EncodeFrame(content.data(), content.size(), reference.data(), reference.size(),
                                  kCompressionLevel, &frame, problem)) {
            return false;
        }
        if (frame.size() < bestLength) {
            best.swap(frame);
            bestLength = best.size();
            item.codec = payload::kCodecZstdDelta;
        }
        Bytes().swap(reference);
    }
    std::size_t limit = item.codec == payload::kCodecStored ? worthStoring : bestLength;
    if (!payload::EncodeFrame(content.data(), content.size(), nullptr, 0, kCompressionLevel, &frame, problem, limit)) {
        return false;
    }
    if (!frame.empty() && frame.size() < limit) {
        best.swap(frame);
        item.codec = payload::kCodecZstd;
    }
    if (item.codec == payload::kCodecStored) {
        item.path = job.content.path;
        item.offset = job.content.offset;
        item.storedLength = job.content.size;
        return true;
    }
    item.path = spool.Path();
    item.storedLength = best.size();
    return spool.Append(best, &item.offset, problem);
}

}  // namespace

bool EncodeContents(const std::vector<ContentJob>& jobs, const fs::path& spoolPath,
                    std::vector<EncodedContent>* encoded, std::string* problem) {
#ifdef __GLIBC__
    // Contents, frames and compressors of a MiB and more come from the system
    // and go back to it when a job ends: the allocator's own rule would keep
    // up to 32 MiB of each per thread, past what the budget counts.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    Spool spool;
    if (!spool.Open(spoolPath, problem)) return false;
    encoded->assign(jobs.size(), EncodedContent{});
    auto memory = [&jobs](std::size_t i) {
        const ContentJob& job = jobs[i];
        if (!HeldWhole(job)) return payload::EncodeFrameMemory(job.content.size, 0, false, kCompressionLevel);
        bool delta = job.delta && DeltaFits(job.reference.size, job.content.size);
        std::uint64_t frames = payload::EncodeFrameMemory(job.content.size, 0, false, kCompressionLevel);
        if (delta) {
            frames = std::max(frames, payload::EncodeFrameMemory(job.content.size, job.reference.size, true,
                                                                 kCompressionLevel));
        }
        return job.content.size + (delta ? job.reference.size : 0) + frames + job.content.size;
    };
    auto encode = [&](std::size_t i, std::string* why) {
        if (HeldWhole(jobs[i])) return EncodeOne(jobs[i], spool, &(*encoded)[i], why);
        return EncodeStreaming(jobs[i], spoolPath.string() + "-" + std::to_string(i), &(*encoded)[i], why);
    };
    return RunJobs(jobs.size(), memory, encode, problem);
}

std::vector<fs::path> SpoolFiles(const fs::path& spool, std::size_t jobs) {
    std::vector<fs::path> files = {spool};
    for (std::size_t i = 0; i < jobs; ++i) files.push_back(spool.string() + "-" + std::to_string(i));
    return files;
}

bool HashSpans(const std::vector<Span>& spans, std::vector<orvex::Sha256Digest>* digests, std::string* problem) {
    digests->assign(spans.size(), orvex::Sha256Digest{});
    auto hashOne = [&](std::size_t i, std::string* why) {
        const Span& span = spans[i];
        std::ifstream in(span.path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(span.offset));
        Bytes buffer(kHashBlock);
        orvex::Sha256 hash;
        for (std::uint64_t left = span.size; left > 0;) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kHashBlock));
            if (!in || !in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(n))) {
                return Failed(why, "cannot read " + span.path.string());
            }
            hash.Update(buffer.data(), n);
            left -= n;
        }
        return hash.Final(&(*digests)[i]) ? true : Failed(why, "the system's SHA-256 failed");
    };
    return RunJobs(spans.size(), [](std::size_t) { return std::uint64_t{kHashBlock}; }, hashOne, problem);
}

}  // namespace maker
