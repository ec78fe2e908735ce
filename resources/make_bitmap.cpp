// Generates the status window's picture: a 320 x 240 uncompressed bitmap
// with a 256-colour palette (a dusk landscape: sky, sun, two mountain ridges
// and a lake). Integer arithmetic only, so every machine writes the same
// bytes.
//
//   make_bitmap OUT.bmp          writes the picture
//   make_bitmap --check REF.bmp  exits 1 unless REF holds exactly the picture
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kColours = 256;
constexpr int kHorizon = 168;  // first row of the lake

// Palette layout: ramps of 32 entries each.
constexpr int kSkyFirst = 0, kSkyCount = 96;
constexpr int kSunFirst = 96, kSunCount = 32;
constexpr int kFarFirst = 128, kFarCount = 32;
constexpr int kNearFirst = 160, kNearCount = 32;
constexpr int kWaterFirst = 192, kWaterCount = 32;
constexpr int kStarFirst = 224, kStarCount = 32;

struct Rgb { int r, g, b; };

Rgb Mix(Rgb a, Rgb b, int num, int den) {
    return {a.r + (b.r - a.r) * num / den, a.g + (b.g - a.g) * num / den,
            a.b + (b.b - a.b) * num / den};
}

// A ramp through three colours: a at 0, b in the middle, c at the end.
void Ramp3(std::vector<Rgb>& pal, int first, int count, Rgb a, Rgb b, Rgb c) {
    int half = count / 2;
    for (int i = 0; i < count; ++i) {
        pal[first + i] = i < half ? Mix(a, b, i, half) : Mix(b, c, i - half, count - 1 - half);
    }
}

std::vector<Rgb> MakePalette() {
    std::vector<Rgb> pal(kColours);
    Ramp3(pal, kSkyFirst, kSkyCount, {8, 10, 38}, {92, 40, 112}, {250, 152, 64});
    Ramp3(pal, kSunFirst, kSunCount, {255, 170, 60}, {255, 214, 110}, {255, 250, 214});
    Ramp3(pal, kFarFirst, kFarCount, {46, 28, 72}, {104, 58, 110}, {150, 92, 124});
    Ramp3(pal, kNearFirst, kNearCount, {10, 8, 22}, {26, 20, 44}, {58, 40, 70});
    Ramp3(pal, kWaterFirst, kWaterCount, {6, 12, 40}, {52, 40, 96}, {214, 128, 72});
    Ramp3(pal, kStarFirst, kStarCount, {120, 120, 150}, {200, 200, 220}, {255, 255, 255});
    return pal;
}

// Small deterministic generator for the ridges and the stars.
struct Lcg {
    std::uint32_t state;
    int Next(int range) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(range));
    }
};

// Ridge heights by midpoint displacement over kWidth + 1 points.
std::vector<int> MakeRidge(std::uint32_t seed, int low, int high, int roughness) {
    const int n = 512;  // power of two above kWidth
    std::vector<int> h(n + 1, 0);
    Lcg rng{seed};
    h[0] = low + rng.Next(high - low);
    h[n] = low + rng.Next(high - low);
    int amplitude = (high - low) * roughness / 2;
    for (int step = n; step > 1; step /= 2) {
        for (int i = step / 2; i < n; i += step) {
            int mid = (h[i - step / 2] + h[i + step / 2]) / 2;
            int jitter = amplitude > 0 ? rng.Next(2 * amplitude + 1) - amplitude : 0;
            mid += jitter;
            if (mid < low) mid = low;
            if (mid > high) mid = high;
            h[i] = mid;
        }
        amplitude = amplitude * 3 / 5;
    }
    h.resize(kWidth + 1);
    return h;
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

constexpr int kSunX = 226, kSunY = 104, kSunRadius = 30;

int SkyIndex(int x, int y) {
    int index = kSkyFirst + y * (kSkyCount - 1) / (kHorizon - 1);
    // A glow around the sun lifts the sky toward the horizon colours.
    int dx = x - kSunX, dy = y - kSunY;
    int d2 = dx * dx + dy * dy;
    const int glow = 90;
    if (d2 < glow * glow) {
        int lift = (glow * glow - d2) * 20 / (glow * glow);
        index += lift;
    }
    // Ordered dithering between neighbouring ramp steps keeps the gradient smooth.
    static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    int fraction = (y * (kSkyCount - 1) * 16 / (kHorizon - 1)) % 16;
    if (kBayer[y & 3][x & 3] < fraction) ++index;
    return Clamp(index, kSkyFirst, kSkyFirst + kSkyCount - 1);
}

int SunIndex(int x, int y) {
    int dx = x - kSunX, dy = y - kSunY;
    int d2 = dx * dx + dy * dy;
    if (d2 > kSunRadius * kSunRadius) return -1;
    // Brighter toward the centre; three dark bands across the lower half.
    int band = y - kSunY;
    if (band > 4 && (band % 7) < 2) return -1;
    int index = kSunFirst + (kSunCount - 1) - d2 * (kSunCount - 1) / (kSunRadius * kSunRadius);
    return Clamp(index, kSunFirst, kSunFirst + kSunCount - 1);
}

int MountainIndex(const std::vector<int>& ridge, int x, int y, int first, int count) {
    if (y < ridge[x]) return -1;
    // Slopes facing the sun are lit, the others fall into shade; both fade
    // toward the foot of the mountain.
    int left = ridge[x > 3 ? x - 4 : 0], right = ridge[x < kWidth - 4 ? x + 4 : kWidth];
    int toward_sun = x < kSunX ? left - right : right - left;
    int depth = y - ridge[x];
    int shade = count / 2 + Clamp(toward_sun * 2, -count / 2, count / 2 - 1) - depth / 4;
    return first + Clamp(shade, 0, count - 1);
}

int WaterIndex(int x, int y) {
    int depth = y - kHorizon;  // 0 at the shore
    int index = kWaterFirst + (kWaterCount - 1) * 2 / 3 - depth * 20 / (kHeight - kHorizon);
    // The sun's reflection: shimmering stripes that widen toward the viewer.
    int dx = x - kSunX;
    if (dx < 0) dx = -dx;
    int reach = 10 + depth / 2;
    if (dx < reach && ((y * 3 + x / 5) % 5) < 2) {
        index = kWaterFirst + kWaterCount - 1 - dx * 8 / reach;
    } else if ((y + (x / 9) * 2) % 11 == 0) {
        index += 4;  // ripples
    }
    return Clamp(index, kWaterFirst, kWaterFirst + kWaterCount - 1);
}

std::vector<std::uint8_t> MakePixels() {
    std::vector<int> far = MakeRidge(0x5eed1234u, 92, 140, 2);
    std::vector<int> near = MakeRidge(0x0badf00du, 132, 164, 2);
    std::vector<std::uint8_t> px(kWidth * kHeight);  // top row first
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            int index;
            if (y >= kHorizon) {
                index = WaterIndex(x, y);
            } else if ((index = MountainIndex(near, x, y, kNearFirst, kNearCount)) >= 0) {
            } else if ((index = MountainIndex(far, x, y, kFarFirst, kFarCount)) >= 0) {
            } else if ((index = SunIndex(x, y)) >= 0) {
            } else {
                index = SkyIndex(x, y);
            }
            px[y * kWidth + x] = static_cast<std::uint8_t>(index);
        }
    }
    // Stars in the dark upper sky.
    Lcg rng{0x57a125u};
    for (int i = 0; i < 90; ++i) {
        int x = rng.Next(kWidth), y = rng.Next(70);
        int bright = rng.Next(kStarCount);
        if (px[y * kWidth + x] < kSkyFirst + 40) {
            px[y * kWidth + x] = static_cast<std::uint8_t>(kStarFirst + bright);
        }
    }
    return px;
}

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

std::vector<std::uint8_t> MakeBitmapFile() {
    const std::uint32_t header = 14 + 40 + kColours * 4;
    const std::uint32_t image = kWidth * kHeight;  // rows of 320 bytes need no padding
    std::vector<std::uint8_t> out;
    out.reserve(header + image);
    // BITMAPFILEHEADER
    out.push_back('B');
    out.push_back('M');
    Put32(out, header + image);
    Put32(out, 0);
    Put32(out, header);
    // BITMAPINFOHEADER: 8 bits per pixel, BI_RGB (uncompressed), bottom-up.
    Put32(out, 40);
    Put32(out, kWidth);
    Put32(out, kHeight);
    Put16(out, 1);
    Put16(out, 8);
    Put32(out, 0);
    Put32(out, image);
    Put32(out, 2835);  // 72 dots per inch
    Put32(out, 2835);
    Put32(out, kColours);
    Put32(out, 0);
    for (const Rgb& c : MakePalette()) {
        out.push_back(static_cast<std::uint8_t>(c.b));
        out.push_back(static_cast<std::uint8_t>(c.g));
        out.push_back(static_cast<std::uint8_t>(c.r));
        out.push_back(0);
    }
    std::vector<std::uint8_t> px = MakePixels();
    for (int y = kHeight - 1; y >= 0; --y) {
        out.insert(out.end(), px.begin() + y * kWidth, px.begin() + (y + 1) * kWidth);
    }
    return out;
}

bool ReadWhole(const char* path, std::vector<std::uint8_t>& data) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::uint8_t buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::uint8_t> bmp = MakeBitmapFile();
    if (argc == 3 && std::strcmp(argv[1], "--check") == 0) {
        std::vector<std::uint8_t> ref;
        if (!ReadWhole(argv[2], ref)) {
            std::fprintf(stderr, "make_bitmap: cannot read %s\n", argv[2]);
            return 1;
        }
        if (ref != bmp) {
            std::fprintf(stderr, "make_bitmap: %s differs from the generated picture\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_bitmap OUT.bmp | make_bitmap --check REF.bmp\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::fprintf(stderr, "make_bitmap: cannot create %s\n", argv[1]);
        return 1;
    }
    bool ok = std::fwrite(bmp.data(), 1, bmp.size(), f) == bmp.size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        std::fprintf(stderr, "make_bitmap: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
