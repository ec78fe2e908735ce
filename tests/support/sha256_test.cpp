// SHA-256 through the system (CNG under Wine, libcrypto on the host): the
// published test vectors, whole and fed in pieces, and the hex helpers.
#include "base/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace orvex;

namespace {

std::string Hex(const Sha256Digest& digest) {
    char hex[kSha256HexLength + 1];
    Sha256ToHex(digest, hex);
    return hex;
}

}  // namespace

TEST(Sha256, KnownDigestsWholeAndInPieces) {
    struct Row { std::string input; const char* digest; };
    const Row rows[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input.substr(0, 20));
        Sha256Digest whole{};
        ASSERT_TRUE(Sha256Of(row.input.data(), row.input.size(), &whole));
        EXPECT_EQ(row.digest, Hex(whole));
        // Pieces of every length around the 64-byte block, and empty updates.
        for (std::size_t piece : {1u, 63u, 64u, 65u, 4096u}) {
            SCOPED_TRACE(piece);
            Sha256 hash;
            ASSERT_TRUE(hash.Ok());
            for (std::size_t at = 0; at < row.input.size(); at += piece) {
                hash.Update(row.input.data() + at, std::min(piece, row.input.size() - at));
                hash.Update("", 0);
            }
            Sha256Digest pieces{};
            ASSERT_TRUE(hash.Final(&pieces));
            EXPECT_EQ(whole, pieces);
        }
    }
}

TEST(Sha256, FinishedHashTakesNothingMore) {
    Sha256 hash;
    hash.Update("abc", 3);
    Sha256Digest digest{};
    ASSERT_TRUE(hash.Final(&digest));
    hash.Update("d", 1);
    EXPECT_FALSE(hash.Ok());
    EXPECT_FALSE(hash.Final(&digest));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", Hex(digest));

    // Reset starts over, also in the middle of a hash.
    hash.Reset();
    ASSERT_TRUE(hash.Ok());
    hash.Update("xyz", 3);
    hash.Reset();
    hash.Update("", 0);
    ASSERT_TRUE(hash.Final(&digest));
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", Hex(digest));
}

TEST(Sha256, HexReadsOnlyWholeDigests) {
    const std::string good = "BA7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    Sha256Digest digest{};
    ASSERT_TRUE(Sha256FromHex(good.data(), good.size(), &digest));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", Hex(digest));

    const std::string bad[] = {good.substr(1), good + "0", good.substr(0, 63) + "g", good.substr(0, 63) + " ", ""};
    for (const std::string& text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Sha256FromHex(text.data(), text.size(), &digest));
    }
}
