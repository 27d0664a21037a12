/*
 * Checks tavrin::Sha256, which takes a message in pieces, against fixed digests, and sha256_of_fd,
 * which hashes an open file, against OpenSSL's result for the same bytes. The descriptor tests
 * also pin down that the file offset is left alone and that a failed read throws.
 */
#include "core/sha256.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "support/hex_digest.h"
#include "support/temp_dir.h"

namespace {

struct Vector {
  const char* name;
  std::string bytes;
  const char* digest;
};

class Sha256Vectors : public ::testing::TestWithParam<Vector> {};

TEST_P(Sha256Vectors, GiveThePublishedDigestWhateverThePieces) {
  const Vector& v = GetParam();
  // The first size hands over the message in one call; 63 is one less than SHA-256's 64-byte
  // block, so the pieces drift across block boundaries; 4096 covers 64 blocks at once. For the
  // empty message the inner loop never runs, so the digest is taken without any update.
  for (const std::size_t piece : {v.bytes.size() + 1, std::size_t{1}, std::size_t{63}, std::size_t{4096}}) {
    tavrin::Sha256 digest;
    for (std::size_t at = 0; at < v.bytes.size(); at += piece) {
      ASSERT_TRUE(digest.update(v.bytes.data() + at, std::min(piece, v.bytes.size() - at)));
    }
    EXPECT_EQ(digest.hex_digest(), v.digest) << "in pieces of " << piece;
  }
}

// "two_blocks" is 56 bytes long: with the padding byte and the 8-byte length it needs 65, one more
// than a block holds.
INSTANTIATE_TEST_SUITE_P(
    Published, Sha256Vectors,
    ::testing::Values(Vector{"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                      Vector{"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                      Vector{"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                             "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
                      Vector{"million_a", std::string(1'000'000, 'a'),
                             "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Sha256OfFd, HashesTheWholeFileWithoutMovingTheOffset) {
  const testing_support::TempDir dir;
  std::string bytes;
  // The pattern repeats every 251 bytes, a prime, so blocks read twice, skipped or swapped would
  // change the digest.
  for (int i = 0; i < 700'000; ++i) bytes += static_cast<char>(i * 7 % 251);  // several read blocks
  testing_support::write_file(dir / "file", bytes);
  const int fd = ::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // An offset other than 0 shows both halves of the rule: the hash must still start at byte 0, and
  // the offset must be 5 afterwards.
  ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);

  EXPECT_EQ(tavrin::sha256_of_fd(fd), testing_support::hex_digest(EVP_sha256(), bytes));
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 5);
  ::close(fd);
}

TEST(Sha256OfFd, UnreadableDescriptorThrows) {
  const testing_support::TempDir dir;
  // Write-only mode makes reads fail even for root, which file permissions would not.
  const int fd = ::open((dir / "file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_THROW(tavrin::sha256_of_fd(fd), std::system_error);
  ::close(fd);
}

}  // namespace
