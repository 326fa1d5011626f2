#include "zuv/base/hash.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zuv/base/encoding.hpp"

namespace zuv {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string hex(const Sha256Digest& digest) { return hex_encode(digest); }

struct HashCase {
  std::string input;
  std::string_view digest;
};

const std::vector<HashCase>& fips_vectors() {
  static const std::vector<HashCase> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  return cases;
}

TEST(Sha256, FipsVectors) {
  for (const auto& c : fips_vectors()) {
    EXPECT_EQ(hex(sha256(c.input)), c.digest) << c.input.size() << " bytes";
    EXPECT_EQ(hex(sha256(bytes_of(c.input))), c.digest) << c.input.size() << " bytes";
  }
}

TEST(Sha256, IncrementalMatchesOneShotAtEverySplit) {
  const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const Sha256Digest expected = sha256(text);
  for (std::size_t split = 0; split <= text.size(); ++split) {
    Sha256 hash;
    hash.update(std::string_view(text).substr(0, split)).update(bytes_of(text.substr(split)));
    EXPECT_EQ(hash.finish(), expected) << "split at " << split;
  }

  Sha256 million;
  const std::string chunk(1000, 'a');
  for (int i = 0; i < 1000; ++i) million.update(chunk);
  EXPECT_EQ(hex(million.finish()), fips_vectors()[3].digest);
}

TEST(Sha256, FinishStartsAFreshHash) {
  Sha256 hash;
  hash.update("unrelated prefix");
  (void)hash.finish();
  hash.update("abc");
  EXPECT_EQ(hex(hash.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(hash.finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, CopiesHashIndependently) {
  Sha256 first;
  first.update("ab");
  Sha256 second = first;
  first.update("c");
  second.update("d");
  EXPECT_EQ(first.finish(), sha256("abc"));
  EXPECT_EQ(second.finish(), sha256("abd"));
}

TEST(HmacSha256, Rfc4231VectorsAndKeyLengthBoundaries) {
  struct Case {
    Bytes key, data;
    std::string_view mac;
  };
  const Case cases[] = {
      {Bytes(20, 0x0b), bytes_of("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {bytes_of("Jefe"), bytes_of("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {*hex_decode("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      // Test case 5 states only the first 128 bits; the rest is the full MAC.
      {Bytes(20, 0x0c), bytes_of("Test With Truncation"),
       "a3b6167473100ee06e0c796c2955552bfa6f7c0a6a8aef8b93f860aab0cd20c5"},
      {Bytes(131, 0xaa), bytes_of("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Bytes(131, 0xaa),
       bytes_of("This is a test using a larger than block-size key and a larger than block-size data. "
                "The key needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      // Empty key and data; a key of exactly one block (used as is) and one byte longer
      // (hashed first). Values from Python's hmac module.
      {Bytes{}, Bytes{}, "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
      {Bytes(64, 'k'), bytes_of("data"), "93244b031118b8060c6619e5900fcf916faefb2d8d020fecb22ae0f62275db08"},
      {Bytes(65, 'k'), bytes_of("data"), "a79b53d0bf1cb4bb00c301979e6e60ef792a435cafabd76ab9e8989bbdef2dff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(hmac_sha256(c.key, c.data)), c.mac) << "key of " << c.key.size() << " bytes";
  }
}

}  // namespace
}  // namespace zuv
