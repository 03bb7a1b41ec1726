/*
 * Checks minisign verification from end to end: a test signer makes key and signature texts, the
 * parsers turn them into values, and verify_minisign() judges an open file against them. Outcomes
 * are compared as text, so that one refusal is told from another by its reason. The test of
 * malformed files stops at the parsers, and the last one bounds how large a file may be for an
 * unhashed signature.
 */
#include "app/update/minisign.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "tests/app/update/test_signer.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

// The bytes in an open file, as the updater verifies its download.
UniqueFd file_with(const TempDir& dir, std::string_view content) {
  const auto path = dir.path() / "program";
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  EXPECT_EQ(::write(fd.get(), content.data(), content.size()),
            static_cast<ssize_t>(content.size()));
  // The write leaves the offset at the end of the file, so a verifier given this descriptor cannot
  // simply read on from where it stands.
  return fd;
}

// What verifying `signature_file` of `content` against the signer's key says.
std::string verify(const TestSigner& signer, std::string_view content,
                   const std::string& signature_file) {
  // Declared before the descriptor, so the file is closed before the TempDir is destroyed.
  TempDir dir;
  const auto fd = file_with(dir, content);
  // Parsing sits inside the try as well, so the returned text may also be a parser's refusal.
  try {
    verify_minisign(parse_minisign_public_key(signer.public_key_file()),
                    parse_minisign_signature(signature_file), fd.get(), 1 << 20);
    return "ok";
  } catch (const Error& e) {
    return e.full();
  }
}

TEST(Minisign, SignaturesMadeByLibsodium) {
  const TestSigner signer;
  const std::string content = "#!/bin/sh\necho new program\n";
  TestSigner other;
  other.key_id() = const_cast<TestSigner&>(signer).key_id();  // same id, another key
  using Parts = TestSigner::Parts;
  struct Case {
    const char* name;
    std::function<std::string()> signature_file;
    std::string_view content;
    std::string expected;
  };
  const std::string altered = "#!/bin/sh\necho evil program\n";
  const Case cases[] = {
      {"pure Ed25519 over the file", [&] { return signer.signature_file(content, false); }, content,
       "ok"},
      {"Ed25519 over the BLAKE2b-512 hash", [&] { return signer.signature_file(content, true); },
       content, "ok"},
      {"empty file", [&] { return signer.signature_file("", true); }, "", "ok"},
      {"tampered file, prehashed", [&] { return signer.signature_file(content, true); }, altered,
       "The update's signature does not match its content"},
      {"tampered file, pure", [&] { return signer.signature_file(content, false); }, altered,
       "The update's signature does not match its content"},
      {"prehashed signature relabelled as pure",
       [&] {
         Parts p = signer.sign_parts(content, true);
         // "ED" becomes "Ed": the label now calls for a check over the file itself, while the
         // signature was made over its hash.
         p.algorithm_and_id[1] = 'd';
         return TestSigner::file_of(p);
       },
       content, "The update's signature does not match its content"},
      {"tampered trusted comment",
       [&] {
         Parts p = signer.sign_parts(content, true);
         // The global signature covers the file signature and this comment, so the file still
         // verifies but the new comment does not.
         p.trusted_comment = "timestamp:1765000000\tfile:tidewell-1.0.0";
         return TestSigner::file_of(p);
       },
       content, "The signature's trusted comment has been altered"},
      {"tampered global signature",
       [&] {
         Parts p = signer.sign_parts(content, true);
         p.global[5] ^= 1;
         return TestSigner::file_of(p);
       },
       content, "The signature's trusted comment has been altered"},
      {"another key under the trusted key's id",
       [&] { return other.signature_file(content, true); }, content,
       "The update's signature does not match its content"},
      {"wrong key id",
       [&] {
         Parts p = signer.sign_parts(content, true);
         // Bytes 0 and 1 are the algorithm, so index 2 is the first byte of the key id; flipping
         // one bit makes it differ whatever the id was.
         p.algorithm_and_id[2] ^= 0x40;
         return TestSigner::file_of(p);
       },
       content, "The update is signed with key "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto said = verify(signer, c.content, c.signature_file());
    // Success must match in full. A refusal is matched by its beginning, since the wrong-id
    // message goes on with ids that this table leaves open.
    if (c.expected == "ok")
      EXPECT_EQ(said, "ok");
    else
      EXPECT_TRUE(said.starts_with(c.expected)) << said;
  }
}

TEST(Minisign, KeyIdIsNamedAsMinisignPrintsIt) {
  TestSigner signer;
  // The id is stored lowest byte first and printed highest first, so these bytes read
  // 0123456789ABCDEF. Leading zeros are kept: the stranger's id of 1 fills 16 digits.
  signer.key_id() = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
  TestSigner stranger;
  stranger.key_id() = {1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(verify(signer, "x", stranger.signature_file("x")),
            "The update is signed with key 0000000000000001, not with the trusted key "
            "0123456789ABCDEF");
}

TEST(Minisign, MalformedFilesAreRefused) {
  const TestSigner signer;
  const auto good_sig = signer.sign_parts("x", true);
  // 42 bytes make 56 base64 characters without padding. The two "not base64" key lines keep that
  // length, so only their characters are wrong.
  const auto key_b64 = to_base64(signer.key_line_bytes());
  struct Case {
    const char* name;
    std::string key_file;
    std::string signature_file;
    std::string expected;
  };
  const auto sig_with = [&](std::string line1, std::string line3) {
    return "untrusted comment: c\n" + line1 + "\ntrusted comment: t\n" + line3 + "\n";
  };
  // 2 bytes of algorithm, 8 of id and 64 of signature make 74, hence 100 characters with one '='
  // at the end; dropping it leaves the 99 of the padding case. 75 bytes also encode to 100
  // characters, so there only the decoded length gives the error away.
  const auto sig_line = to_base64(good_sig.algorithm_and_id + good_sig.signature);
  const auto global_line = to_base64(good_sig.global);
  const Case cases[] = {
      {"key line not base64", "untrusted comment: k\n" + std::string(56, '*') + "\n", "",
       "Invalid minisign public key: Invalid key line: not base64"},
      {"key line with a stray character", "untrusted comment: k\n" + key_b64.substr(0, 55) + " \n",
       "", "Invalid minisign public key: Invalid key line: not base64"},
      {"key line too short", "untrusted comment: k\n" + to_base64(std::string(41, 'E')) + "\n", "",
       "Invalid minisign public key: Invalid key line: 41 bytes, expected 42"},
      {"key of another algorithm",
       "untrusted comment: k\n" + to_base64("Xx" + signer.key_line_bytes().substr(2)) + "\n", "",
       "Invalid minisign public key: unknown key algorithm"},
      {"key file without its comment", key_b64 + "\n", "",
       "Invalid minisign public key: the key file has 1 lines, expected 2"},
      {"key comment not a comment", "comment: k\n" + key_b64 + "\n", "",
       "Invalid minisign public key: no untrusted comment line"},
      {"signature line too long", "", sig_with(to_base64(std::string(75, 'E')), global_line),
       "Invalid minisign signature: Invalid signature line: 75 bytes, expected 74"},
      {"signature line without padding", "",
       sig_with(sig_line.substr(0, sig_line.size() - 1), global_line),
       "Invalid minisign signature: Invalid signature line: base64 text of 99 characters is not "
       "a multiple of 4"},
      {"signature of another algorithm", "",
       sig_with(to_base64("Ex" + good_sig.algorithm_and_id.substr(2) + good_sig.signature),
                global_line),
       "Invalid minisign signature: unknown signature algorithm"},
      {"global signature cut short", "", sig_with(sig_line, to_base64(std::string(63, 'g'))),
       "Invalid minisign signature: Invalid global signature line: 63 bytes, expected 64"},
      {"trusted comment missing", "",
       "untrusted comment: c\n" + sig_line + "\n" + global_line + "\n",
       "Invalid minisign signature: the signature file has 3 lines, expected 4"},
      {"extra blank line", "", sig_with(sig_line, global_line) + "\n",
       "Invalid minisign signature: the signature file has 5 lines, expected 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // An empty text means that the case is about the other file, so only the filled one is
      // parsed.
      if (!c.key_file.empty()) parse_minisign_public_key(c.key_file);
      if (!c.signature_file.empty()) parse_minisign_signature(c.signature_file);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.full(), c.expected);
    }
  }
}

TEST(Minisign, UnhashedSignatureReadsNoMoreThanTheCap) {
  const TestSigner signer;
  const std::string content(5000, 'p');
  EXPECT_EQ(verify(signer, content, signer.signature_file(content, false)), "ok");
  TempDir dir;
  const auto fd = file_with(dir, content);
  try {
    // The same content passed above under a larger cap, so the refusal comes from the size: 5000
    // bytes against 4096. Plain Ed25519 needs the whole message at hand, which is why its reading
    // is capped.
    verify_minisign(parse_minisign_public_key(signer.public_key_file()),
                    parse_minisign_signature(signer.signature_file(content, false)), fd.get(),
                    4096);
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.full(), "The update file is larger than 4096 bytes");
  }
}

}  // namespace
}  // namespace tw
