// Tests of the program's MD5: reference vectors and updates in pieces.
#include <gtest/gtest.h>

#include <algorithm>

#include "Md5Hash.h"

namespace {

// Compares hex digests with fixed MD5 values, then checks two properties of the hash object that
// callers rely on. Reading a digest must not end the message, so more bytes can follow it. Cutting
// the input into pieces must not change the result, whatever the block boundaries. The three tests
// share no state, and each builds its own hashes.
TEST(Md5Hash, MatchesTheReferenceVectors) {
    const struct {
        std::string input;
        const char* hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Around the padding boundary: 55 bytes fit one final block, 56 need two.
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
        // UTF-8 bytes are hashed as they are.
        {"\xE6\xAD\x8C", "f45782691b09bf13cde255a98d32e010"},
    };
    for (const auto& c : cases) {
        Md5Hash hash(c.input);
        EXPECT_EQ(hash.toHexString(), c.hex) << "length " << c.input.size();
    }
}

TEST(Md5Hash, DigestLeavesTheRunningHashUntouched) {
    Md5Hash hash("abc");
    EXPECT_EQ(hash.toHexString(), "900150983cd24fb0d6963f7d28e17f72");
    // The second read would differ if making the digest had put its padding into the running
    // state.
    EXPECT_EQ(hash.toHexString(), "900150983cd24fb0d6963f7d28e17f72");
    const std::string more = "defghijklmnopqrstuvwxyzab";
    hash.update(more.data(), more.size());
    EXPECT_EQ(hash.toHexString(), "78c852c9829c7fb59fc45b81df4bb897");  // "abc" + more
    const auto& digest = hash.digest();
    // Bytes come in the order of the hex text, which starts with 78 and ends with 97.
    EXPECT_EQ(digest[0], 0x78);
    EXPECT_EQ(digest[15], 0x97);
}

TEST(Md5Hash, UpdateInPiecesEqualsOneUpdate) {
    const std::string text(200, 'x');
    Md5Hash whole(text);
    Md5Hash pieces;
    // Pieces of 7 do not line up with MD5's 64-byte blocks: the tenth covers bytes 63 to 69,
    // across the first boundary. The last holds only 4 bytes, since 200 is 28 * 7 + 4.
    for (size_t i = 0; i < text.size(); i += 7)
        pieces.update(text.data() + i, std::min<size_t>(7, text.size() - i));
    EXPECT_EQ(pieces.toHexString(), whole.toHexString());
}

}  // namespace
