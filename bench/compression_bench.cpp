// The block's codec on game-like data (scripts and texts, pictures, sounds,
// level data, data compressed already), each file compressed alone:
//   - the candidates measured for the choice of codec, through their
//     libraries: zlib level 9, xz (LZMA2) presets 6, 9 and 9e, zstd levels
//     3, 9, 19 and 22, each with its compressed size against the files' size
//     and its compression and decompression speed in memory (best of three);
//   - orvex-pack pack --block of all the files: the block's length (header,
//     index, every file's stored bytes) against `xz -9` and `zstd -19` of the
//     same files, each file alone, by the command-line programs. Both ratios
//     are the figures (below 1: the block is smaller).
#include "payload/block_format.h"

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr int kRounds = 3;

struct Random {
    std::uint32_t v;
    explicit Random(std::uint32_t seed) : v(seed * 2654435761u + 1) {}
    std::uint32_t Next() {
        v = v * 1103515245u + 12345u;
        return v >> 8;
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }
};

void Put16(Bytes& b, int v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Dialogue and script lines from a vocabulary of made-up words, with a few
// words far more frequent than the rest, as in any language.
Bytes Script(std::size_t size, std::uint32_t seed) {
    static const char* const kSyllables[] = {"ka", "ro", "mi", "tel", "an", "dor", "ve", "li", "sun", "gar",
                                             "o", "thi", "en", "bra", "ul", "mor", "is", "qua", "ne", "fa"};
    Random r(seed);
    std::vector<std::string> words;
    for (int i = 0; i < 3000; ++i) {
        std::string w;
        for (int n = 1 + r.Below(3); n > 0; --n) w += kSyllables[r.Below(20)];
        words.push_back(w);
    }
    static const char* const kSpeakers[] = {"Guard", "Mira", "Old Tam", "Captain", "Narrator"};
    std::string text;
    int line = 0;
    while (text.size() < size) {
        if (line % 9 == 0) {
            text += "[scene_" + std::to_string(line / 9) + "]\r\nmusic=track" + std::to_string(r.Below(12)) +
                    ".wav\r\n";
        }
        text += std::string(kSpeakers[r.Below(5)]) + ": ";
        for (int n = 4 + r.Below(14); n > 0; --n) {
            int pick = r.Below(100) < 60 ? r.Below(60) : r.Below(3000);  // frequent words first
            text += words[static_cast<std::size_t>(pick)];
            text += n == 1 ? ".\r\n" : " ";
        }
        ++line;
    }
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

// A 24-bit BMP: shaded shapes over a gradient, with sensor-like noise.
Bytes Picture(int width, int height, std::uint32_t seed) {
    Random r(seed);
    Bytes b = {'B', 'M'};
    std::uint32_t row = static_cast<std::uint32_t>(width * 3 + 3) & ~3u;
    Put32(b, 54 + row * height);
    Put32(b, 0);
    Put32(b, 54);
    Put32(b, 40);
    Put32(b, width);
    Put32(b, height);
    Put16(b, 1);
    Put16(b, 24);
    for (int i = 0; i < 6; ++i) Put32(b, 0);
    struct Disc { double x, y, r; int c[3]; };
    std::vector<Disc> discs;
    for (int i = 0; i < 12; ++i) {
        discs.push_back({static_cast<double>(r.Below(width)), static_cast<double>(r.Below(height)),
                         20.0 + r.Below(180), {r.Below(256), r.Below(256), r.Below(256)}});
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int c[3] = {x * 255 / width, y * 255 / height, 128};
            for (const Disc& d : discs) {
                double dist = std::hypot(x - d.x, y - d.y);
                if (dist < d.r) {
                    double shade = 1.0 - 0.5 * dist / d.r;
                    for (int k = 0; k < 3; ++k) c[k] = static_cast<int>(d.c[k] * shade);
                }
            }
            for (int k = 0; k < 3; ++k) {
                int v = c[k] + r.Below(7) - 3;
                b.push_back(static_cast<std::uint8_t>(std::clamp(v, 0, 255)));
            }
        }
        for (std::uint32_t pad = width * 3; pad < row; ++pad) b.push_back(0);
    }
    return b;
}

// An 8-bit sprite sheet: flat colours, outlines, much transparent space.
Bytes Sprites(int width, int height, std::uint32_t seed) {
    Random r(seed);
    Bytes b(static_cast<std::size_t>(width) * height, 0);
    for (int s = 0; s < 400; ++s) {
        int x0 = r.Below(width - 40), y0 = r.Below(height - 40), w = 8 + r.Below(32), h = 8 + r.Below(32);
        std::uint8_t colour = static_cast<std::uint8_t>(1 + r.Below(255));
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                bool edge = y == y0 || x == x0 || y == y0 + h - 1 || x == x0 + w - 1;
                b[static_cast<std::size_t>(y) * width + x] = edge ? 255 : colour;
            }
        }
    }
    return b;
}

// A 16-bit stereo WAV: notes with harmonics and decay, and a little noise.
Bytes Sound(double seconds, std::uint32_t seed) {
    Random r(seed);
    const int rate = 44100;
    const std::uint32_t frames = static_cast<std::uint32_t>(seconds * rate);
    Bytes b = {'R', 'I', 'F', 'F'};
    Put32(b, 36 + frames * 4);
    for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<std::uint8_t>(c));
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, 2);
    Put32(b, rate);
    Put32(b, rate * 4);
    Put16(b, 4);
    Put16(b, 16);
    for (char c : std::string("data")) b.push_back(static_cast<std::uint8_t>(c));
    Put32(b, frames * 4);
    double frequency = 220.0, phase = 0.0;
    std::uint32_t noteEnd = 0, noteStart = 0;
    for (std::uint32_t i = 0; i < frames; ++i) {
        if (i >= noteEnd) {
            frequency = 110.0 * std::pow(2.0, r.Below(36) / 12.0);
            noteStart = i;
            noteEnd = i + rate / 4 + static_cast<std::uint32_t>(r.Below(rate / 2));
        }
        phase += 2 * M_PI * frequency / rate;
        double decay = std::exp(-3.0 * (i - noteStart) / rate);
        double v = decay * (std::sin(phase) + 0.4 * std::sin(2 * phase) + 0.2 * std::sin(3 * phase));
        int left = static_cast<int>(9000 * v) + r.Below(200) - 100;
        int right = static_cast<int>(8000 * v) + r.Below(200) - 100;
        Put16(b, left);
        Put16(b, right);
    }
    return b;
}

// A level: a tile map of 16-bit tiles in runs, then entity records.
Bytes Level(int width, int height, std::uint32_t seed) {
    Random r(seed);
    Bytes b = {'L', 'V', 'L', '1'};
    Put32(b, static_cast<std::uint32_t>(width));
    Put32(b, static_cast<std::uint32_t>(height));
    int tile = 1;
    for (int i = 0; i < width * height; ++i) {
        if (r.Below(12) == 0) tile = 1 + r.Below(300);
        Put16(b, tile);
    }
    for (int e = 0; e < 20000; ++e) {
        Put16(b, r.Below(64));                     // kind
        Put32(b, static_cast<std::uint32_t>(r.Below(width * 32)));
        Put32(b, static_cast<std::uint32_t>(r.Below(height * 32)));
        Put16(b, r.Below(4) * 90);                 // facing
        Put32(b, r.Below(10) == 0 ? static_cast<std::uint32_t>(r.Below(100000)) : 0);  // script id
    }
    return b;
}

// Data compressed already: packed with zlib (an archive of the game's
// own), and noise, as in pictures and music in lossy formats.
Bytes Compressed(std::size_t size, std::uint32_t seed) {
    Bytes plain = Script(size * 3, seed);
    uLongf length = compressBound(static_cast<uLong>(plain.size()));
    Bytes packed(length);
    compress2(packed.data(), &length, plain.data(), static_cast<uLong>(plain.size()), 6);
    packed.resize(length);
    Random r(seed + 1);
    while (packed.size() < size) packed.push_back(static_cast<std::uint8_t>(r.Next()));
    packed.resize(size);
    return packed;
}

struct GameFile {
    std::string name;
    Bytes data;
};

std::vector<GameFile> GameFiles() {
    std::vector<GameFile> files;
    files.push_back({"dialogue.txt", Script(3 << 20, 1)});
    files.push_back({"quests.ini", Script(1 << 20, 2)});
    files.push_back({"credits.txt", Script(200000, 3)});
    for (int i = 0; i < 3; ++i) files.push_back({"title" + std::to_string(i) + ".bmp", Picture(1024, 768, 10 + i)});
    files.push_back({"sprites.pal", Sprites(2048, 1024, 20)});
    for (int i = 0; i < 3; ++i) files.push_back({"music" + std::to_string(i) + ".wav", Sound(12.0, 30 + i)});
    for (int i = 0; i < 2; ++i) files.push_back({"level" + std::to_string(i) + ".map", Level(512, 512, 40 + i)});
    files.push_back({"sounds.pak", Compressed(4 << 20, 50)});
    files.push_back({"movie.ogv", Compressed(3 << 20, 51)});
    return files;
}

double Seconds(const std::function<void()>& work) {
    double best = 1e30;
    for (int i = 0; i < kRounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

struct Codec {
    std::string name;
    std::function<Bytes(const Bytes&)> compress;
    std::function<Bytes(const Bytes&, std::size_t)> decompress;
};

Bytes ZlibCompress(const Bytes& in) {
    uLongf length = compressBound(static_cast<uLong>(in.size()));
    Bytes out(length);
    if (compress2(out.data(), &length, in.data(), static_cast<uLong>(in.size()), 9) != Z_OK) std::abort();
    out.resize(length);
    return out;
}

Bytes ZlibDecompress(const Bytes& in, std::size_t size) {
    Bytes out(size);
    uLongf length = static_cast<uLongf>(size);
    if (uncompress(out.data(), &length, in.data(), static_cast<uLong>(in.size())) != Z_OK) std::abort();
    return out;
}

Bytes XzCompress(const Bytes& in, std::uint32_t preset) {
    Bytes out(lzma_stream_buffer_bound(in.size()));
    std::size_t pos = 0;
    if (lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC64, nullptr, in.data(), in.size(), out.data(), &pos,
                                out.size()) != LZMA_OK) {
        std::abort();
    }
    out.resize(pos);
    return out;
}

Bytes XzDecompress(const Bytes& in, std::size_t size) {
    Bytes out(size);
    std::uint64_t limit = UINT64_MAX;
    std::size_t inPos = 0, outPos = 0;
    if (lzma_stream_buffer_decode(&limit, 0, nullptr, in.data(), &inPos, in.size(), out.data(), &outPos,
                                  out.size()) != LZMA_OK) {
        std::abort();
    }
    return out;
}

// zstd as the block writes it: the level, the window at most 8 MiB.
Bytes ZstdCompress(const Bytes& in, int level) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, payload::kBlockWindowLog);
    Bytes out(ZSTD_compressBound(in.size()));
    std::size_t n = ZSTD_compress2(context, out.data(), out.size(), in.data(), in.size());
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(n)) std::abort();
    out.resize(n);
    return out;
}

Bytes ZstdDecompress(const Bytes& in, std::size_t size) {
    Bytes out(size);
    std::size_t n = ZSTD_decompress(out.data(), out.size(), in.data(), in.size());
    if (ZSTD_isError(n) || n != size) std::abort();
    return out;
}

bool Write(const fs::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

int main() {
    std::vector<GameFile> files = GameFiles();
    std::uint64_t total = 0;
    fs::create_directories("files");
    std::printf("game-like files, each compressed alone:\n");
    for (const GameFile& f : files) {
        total += f.data.size();
        if (!Write(fs::path("files") / f.name, f.data)) return 1;
    }
    std::printf("  %zu files, %.1f MiB\n\n", files.size(), total / 1048576.0);

    const std::vector<Codec> codecs = {
        {"zlib 9", ZlibCompress, ZlibDecompress},
        {"xz 6", [](const Bytes& b) { return XzCompress(b, 6); }, XzDecompress},
        {"xz 9", [](const Bytes& b) { return XzCompress(b, 9); }, XzDecompress},
        {"xz 9e", [](const Bytes& b) { return XzCompress(b, 9 | LZMA_PRESET_EXTREME); }, XzDecompress},
        {"zstd 3", [](const Bytes& b) { return ZstdCompress(b, 3); }, ZstdDecompress},
        {"zstd 9", [](const Bytes& b) { return ZstdCompress(b, 9); }, ZstdDecompress},
        {"zstd 19", [](const Bytes& b) { return ZstdCompress(b, 19); }, ZstdDecompress},
        {"zstd 22", [](const Bytes& b) { return ZstdCompress(b, 22); }, ZstdDecompress},
    };
    std::printf("%-8s %12s %7s %12s %12s   per kind (compressed / size): text, pictures, sounds, levels, "
                "compressed\n",
                "codec", "bytes", "ratio", "pack MB/s", "unpack MB/s");
    for (const Codec& codec : codecs) {
        std::uint64_t packed = 0;
        std::uint64_t kindSize[5] = {}, kindPacked[5] = {};
        std::vector<Bytes> outputs;
        double packTime = 0, unpackTime = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            Bytes out;
            // Compression is slow at the high levels: one round.
            auto start = std::chrono::steady_clock::now();
            out = codec.compress(files[i].data);
            packTime += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            unpackTime += Seconds([&] { codec.decompress(out, files[i].data.size()); });
            if (codec.decompress(out, files[i].data.size()) != files[i].data) return 1;
            packed += out.size();
            int kind = i < 3 ? 0 : i < 7 ? 1 : i < 10 ? 2 : i < 12 ? 3 : 4;
            kindSize[kind] += files[i].data.size();
            kindPacked[kind] += out.size();
        }
        std::printf("%-8s %12llu %7.3f %12.1f %12.1f  ", codec.name.c_str(), static_cast<unsigned long long>(packed),
                    static_cast<double>(packed) / total, total / packTime / 1e6, total / unpackTime / 1e6);
        for (int k = 0; k < 5; ++k) std::printf(" %.3f", static_cast<double>(kindPacked[k]) / kindSize[k]);
        std::printf("\n");
    }

    // The packer's block against the command-line programs, each file alone.
    std::printf("\norvex-pack pack --block against xz -9 and zstd -19 of each file alone:\n");
    std::string args;
    for (const GameFile& f : files) args += " " + Quote("files/" + f.name);
    if (!Run(Quote(ORVEX_PACK_EXE) + " pack --block --stub " + Quote(ORVEX_STUB_EXE) + " -o block.exe" + args)) {
        std::fprintf(stderr, "compression_bench: orvex-pack pack failed\n");
        return 1;
    }
    std::uint64_t block = fs::file_size("block.exe") - fs::file_size(ORVEX_STUB_EXE);
    std::uint64_t xz = 0, zstd = 0;
    for (const GameFile& f : files) {
        std::string path = Quote("files/" + f.name);
        if (!Run("xz -9 -k -f " + path) || !Run("zstd -19 -q -f " + path + " -o " + Quote("files/" + f.name + ".zst"))) {
            std::fprintf(stderr, "compression_bench: xz or zstd failed (scripts/deps.sh bench installs them)\n");
            return 1;
        }
        xz += fs::file_size("files/" + f.name + ".xz");
        zstd += fs::file_size("files/" + f.name + ".zst");
    }
    std::printf("  block %llu bytes (header, index and data), xz -9 %llu, zstd -19 %llu\n",
                static_cast<unsigned long long>(block), static_cast<unsigned long long>(xz),
                static_cast<unsigned long long>(zstd));
    std::printf("  ratio block / xz -9: %.3f   ratio block / zstd -19: %.3f\n", static_cast<double>(block) / xz,
                static_cast<double>(block) / zstd);
    return 0;
}
