// Game-like content for the block benchmarks, made on the fly from a seed:
// level text, pictures, sounds and data that is already compressed, in the
// mix a content update carries. Deterministic; each kind compresses about
// as its real counterpart does (text best, compressed data not at all).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bench {

enum class GameKind { kText, kPicture, kSound, kCompressed };

constexpr const char* GameKindFolder(GameKind kind) {
    return kind == GameKind::kText ? "levels" : kind == GameKind::kPicture ? "pictures"
                                                : kind == GameKind::kSound ? "sounds" : "packed";
}

// Fills data[0, n) with the bytes at offset of a file of kind and seed, so
// that a file may be made in pieces.
class GameData {
public:
    GameData(GameKind kind, std::uint32_t seed) : kind_(kind), state_(seed * 2654435761u + 1) {}

    void Fill(std::uint8_t* data, std::size_t n) {
        switch (kind_) {
        case GameKind::kText: FillText(data, n); break;
        case GameKind::kPicture: FillPicture(data, n); break;
        case GameKind::kSound: FillSound(data, n); break;
        case GameKind::kCompressed: FillRandom(data, n); break;
        }
    }

private:
    std::uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }

    // Lines of a level script: words of a small vocabulary and numbers.
    void FillText(std::uint8_t* data, std::size_t n) {
        static const char* const kWords[] = {"spawn", "enemy", "door", "key", "light", "trigger", "wall",
                                             "floor", "torch", "chest", "gold", "guard", "path", "water",
                                             "bridge", "gate", "if", "then", "wait", "sound"};
        for (std::size_t i = 0; i < n; ++i) {
            if (word_ == nullptr || *word_ == '\0') {
                std::uint32_t r = Next();
                if (r % 9 == 0) {
                    wordBuffer_[0] = static_cast<char>('0' + r % 10);
                    wordBuffer_[1] = static_cast<char>('0' + (r >> 8) % 10);
                    wordBuffer_[2] = r % 5 == 0 ? '\n' : ' ';
                    wordBuffer_[3] = '\0';
                    word_ = wordBuffer_;
                } else {
                    word_ = kWords[(r >> 4) % (sizeof kWords / sizeof *kWords)];
                    pendingBlank_ = true;
                }
            }
            if (*word_ != '\0') {
                data[i] = static_cast<std::uint8_t>(*word_++);
            }
            if (*word_ == '\0' && pendingBlank_ && i + 1 < n) {
                data[++i] = ' ';
                pendingBlank_ = false;
            }
        }
    }

    // 24-bit pixels: smooth gradients with a little noise.
    void FillPicture(std::uint8_t* data, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i, ++position_) {
            std::uint32_t x = static_cast<std::uint32_t>(position_ / 3 % 1024), y = static_cast<std::uint32_t>(position_ / 3072);
            std::uint32_t channel = static_cast<std::uint32_t>(position_ % 3);
            std::uint32_t base = (x * (channel + 1) + y * (3 - channel)) / 8;
            data[i] = static_cast<std::uint8_t>(base + (Next() & 7));
        }
    }

    // 16-bit samples: two tones and noise.
    void FillSound(std::uint8_t* data, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i, ++position_) {
            if (position_ % 2 == 0) {
                std::uint32_t t = static_cast<std::uint32_t>(position_ / 2);
                int a = static_cast<int>((t * 7) % 200) - 100, b = static_cast<int>((t * 3) % 160) - 80;
                sample_ = static_cast<std::int16_t>(a * 90 + b * 60 + static_cast<int>(Next() % 512) - 256);
                data[i] = static_cast<std::uint8_t>(sample_ & 0xff);
            } else {
                data[i] = static_cast<std::uint8_t>((sample_ >> 8) & 0xff);
            }
        }
    }

    void FillRandom(std::uint8_t* data, std::size_t n) {
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            std::uint32_t r = Next();
            std::memcpy(data + i, &r, 4);
        }
        for (; i < n; ++i) data[i] = static_cast<std::uint8_t>(Next());
    }

    GameKind kind_;
    std::uint32_t state_;
    std::uint64_t position_ = 0;
    const char* word_ = nullptr;
    char wordBuffer_[4] = {};
    bool pendingBlank_ = false;
    std::int16_t sample_ = 0;
};

}  // namespace bench
