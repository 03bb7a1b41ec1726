/*
 * Reads minisign key and signature files and checks an open file against them with libsodium. Both
 * parsers split the text into an exact number of lines, decode the base64 ones to an exact length
 * and cut the bytes into fixed fields. `verify_minisign` then compares the key ids, checks the
 * signature over the file's content, and last the global signature that ties the comment to it.
 * Success is a plain return; every failure is thrown.
 */
#include "app/update/minisign.hpp"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include "base/error.hpp"

namespace tw {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The static runs sodium_init once, even with several threads. It returns 0 or, when already
// initialised, 1, so only a negative value is a failure.
void sodium_ready() {
  static const int ready = sodium_init();
  if (ready < 0) throw Error("libsodium could not be initialised");
}

// The file's lines; each must end in a line feed except that the last one may lack it.
std::vector<std::string_view> lines_of(std::string_view text, std::size_t expected,
                                       std::string_view what) {
  // The views point into `text`, which must outlive them.
  std::vector<std::string_view> lines;
  // "a\nb\n" and "a\nb" both give two lines; an extra line feed at the end adds an empty line and
  // so fails the count. A carriage return stays part of its line.
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  if (lines.size() != expected)
    throw Error(std::string(what) + " has " + std::to_string(lines.size()) + " lines, expected " +
                std::to_string(expected));
  return lines;
}

// Copies N bytes without looking at the length of `bytes`; the callers take them from text that
// `decode_exact` has already measured.
template <std::size_t N>
void take(std::array<unsigned char, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

std::string decode_exact(std::string_view line, std::size_t length, std::string_view what) {
  auto bytes = with_context(std::string("Invalid ") + std::string(what),
                            [&] { return decode_base64(line); });
  if (bytes.size() != length)
    throw Error("Invalid " + std::string(what) + ": " + std::to_string(bytes.size()) +
                " bytes, expected " + std::to_string(length));
  return bytes;
}

void read_all(int fd, std::size_t max_bytes,
              const std::function<void(const unsigned char*, std::size_t)>& chunk) {
  std::vector<unsigned char> buffer(1 << 16);
  off_t offset = 0;
  std::size_t total = 0;
  for (;;) {
    // Reads from offset 0 without using or moving the descriptor's own position, so earlier reads
    // or writes through `fd` don't matter. The file must be seekable.
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error::from_errno(errno).context("Failed to read the update file");
    }
    if (n == 0) return;
    total += static_cast<std::size_t>(n);
    // Tested before the piece is handed on, so `chunk` never receives more than `max_bytes` in
    // total.
    if (total > max_bytes)
      throw Error("The update file is larger than " + std::to_string(max_bytes) + " bytes");
    chunk(buffer.data(), static_cast<std::size_t>(n));
    offset += n;
  }
}

}  // namespace

std::string decode_base64(std::string_view text) {
  sodium_ready();
  if (text.size() % 4 != 0)
    throw Error("base64 text of " + std::to_string(text.size()) +
                " characters is not a multiple of 4");
  // Room for the most the text can hold; padding makes it less, as "QQ==" reserves 3 bytes and
  // yields 1.
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at a foreign character without reporting an error, so
  // success also requires that the end of the text was reached.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    throw Error("not base64");
  out.resize(length);
  return out;
}

std::string key_id_text(const std::array<unsigned char, 8>& key_id) {
  // minisign prints the id as a little-endian number.
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  // From the last byte to the first: 01 02 03 04 05 06 07 08 prints as 0807060504030201.
  for (auto i = key_id.size(); i-- > 0;) {
    text += digits[key_id[i] >> 4];
    text += digits[key_id[i] & 15];
  }
  return text;
}

MinisignPublicKey parse_minisign_public_key(std::string_view file_text) {
  return with_context("Invalid minisign public key", [&] {
    const auto lines = lines_of(file_text, 2, "the key file");
    if (!lines[0].starts_with(kUntrusted)) throw Error("no untrusted comment line");
    // 2 bytes of algorithm, 8 of key id and 32 of Ed25519 key.
    const auto bytes = decode_exact(lines[1], 42, "key line");
    if (bytes.compare(0, 2, "Ed") != 0) throw Error("unknown key algorithm");
    MinisignPublicKey key;
    take(key.key_id, std::string_view(bytes).substr(2, 8));
    take(key.key, std::string_view(bytes).substr(10, 32));
    return key;
  });
}

MinisignSignature parse_minisign_signature(std::string_view file_text) {
  return with_context("Invalid minisign signature", [&] {
    const auto lines = lines_of(file_text, 4, "the signature file");
    if (!lines[0].starts_with(kUntrusted)) throw Error("no untrusted comment line");
    if (!lines[2].starts_with(kTrusted)) throw Error("no trusted comment line");
    // 2 bytes of algorithm, 8 of key id and 64 of signature.
    const auto bytes = decode_exact(lines[1], 74, "signature line");
    MinisignSignature sig;
    // The case of the second letter decides what was signed: "Ed" the file itself, "ED" its
    // BLAKE2b hash.
    if (bytes.compare(0, 2, "Ed") == 0)
      sig.prehashed = false;
    else if (bytes.compare(0, 2, "ED") == 0)
      sig.prehashed = true;
    else
      throw Error("unknown signature algorithm");
    take(sig.key_id, std::string_view(bytes).substr(2, 8));
    take(sig.signature, std::string_view(bytes).substr(10, 64));
    // The prefix is cut off because the global signature covers only the text after it.
    sig.trusted_comment = lines[2].substr(kTrusted.size());
    take(sig.global_signature, decode_exact(lines[3], 64, "global signature line"));
    return sig;
  });
}

void verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, int fd,
                     std::size_t max_bytes) {
  sodium_ready();
  // A different key is named before the file is read. Matching ids prove nothing by themselves;
  // the signature checks below decide.
  if (signature.key_id != key.key_id)
    throw Error("The update is signed with key " + key_id_text(signature.key_id) +
                ", not with the trusted key " + key_id_text(key.key_id));
  bool good = false;
  if (signature.prehashed) {
    crypto_generichash_state state;
    // Unkeyed and 64 bytes long, as minisign hashes; another length would make every prehashed
    // signature fail.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    read_all(fd, max_bytes, [&](const unsigned char* data, std::size_t n) {
      crypto_generichash_update(&state, data, n);
    });
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, hash, sizeof(hash));
    good = crypto_sign_verify_detached(signature.signature.data(), hash, sizeof(hash),
                                       key.key.data()) == 0;
  } else {
    // The signature covers the content itself and libsodium takes it in one piece, so up to
    // `max_bytes` are held in memory.
    std::vector<unsigned char> bytes;
    read_all(fd, max_bytes, [&](const unsigned char* data, std::size_t n) {
      bytes.insert(bytes.end(), data, data + n);
    });
    good = crypto_sign_verify_detached(signature.signature.data(), bytes.data(), bytes.size(),
                                       key.key.data()) == 0;
  }
  if (!good) throw Error("The update's signature does not match its content");
  // The signed message is the 64 signature bytes followed directly by the comment, so a comment
  // moved over from another signature fails.
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    throw Error("The signature's trusted comment has been altered");
}

}  // namespace tw
