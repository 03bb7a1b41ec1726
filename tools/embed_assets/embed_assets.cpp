// Turns the page build (a folder) into a C++ source file holding the asset table: every file
// compressed with brotli at quality 11, and the policy hashes of the page scripts.
//
//   embed_assets <build folder> <output.cpp> <script name>...
//
// The script names, in order, are the build's entry and chunk names ("main" stands for
// assets/main-<hash>.js); their hashes enter the policy in that order. Every script of the
// build must be named, so a script the policy would not list fails the build here.

#include <brotli/encode.h>
#include <sodium.h>
#include <stdint.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

// "'sha256-" + base64 of the digest + "'", the form a content security policy lists.
std::string script_hash(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

std::string cpp_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

struct File {
  std::string path;  // "/assets/main-abc.js"
  std::string served;
};

std::vector<File> scan(const fs::path& root) {
  std::vector<File> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory()) continue;
    if (!entry.is_regular_file())
      throw std::runtime_error("not a regular file: " + entry.path().string());
    files.push_back(
        {"/" + entry.path().lexically_relative(root).generic_string(), read_all(entry.path())});
  }
  // Byte order, so the same build always gives the same source.
  std::sort(files.begin(), files.end(),
            [](const File& a, const File& b) { return a.path < b.path; });
  if (std::none_of(files.begin(), files.end(),
                   [](const File& f) { return f.path == "/index.html"; }))
    throw std::runtime_error("the build has no index.html");
  return files;
}

bool is_script(const std::string& path) {
  return path.size() > 3 && path.ends_with(".js");
}

// The build's script named `name`: assets/<name>-<hash>.js, exactly one. The build gives
// every file an 8-character hash, which may itself contain "-".
const File& script_named(const std::vector<File>& files, const std::string& name) {
  constexpr std::size_t kHashLength = 8;
  const File* found = nullptr;
  const std::string prefix = "/assets/" + name + "-";
  for (const auto& file : files) {
    if (!is_script(file.path) || !file.path.starts_with(prefix)) continue;
    if (file.path.size() != prefix.size() + kHashLength + 3)
      continue;  // "main-x" is not "main-extra-x"
    if (found) throw std::runtime_error("more than one script named " + name);
    found = &file;
  }
  if (!found) throw std::runtime_error("the build has no script named " + name);
  return *found;
}

std::string generate(const std::vector<File>& files, const std::vector<std::string>& script_names) {
  std::vector<std::string> hashes;
  std::vector<const File*> listed;
  for (const auto& name : script_names) {
    const File& file = script_named(files, name);
    if (std::find(listed.begin(), listed.end(), &file) != listed.end())
      throw std::runtime_error("script named twice: " + name);
    listed.push_back(&file);
    hashes.push_back(script_hash(file.served));
  }
  for (const auto& file : files)
    if (is_script(file.path) && std::find(listed.begin(), listed.end(), &file) == listed.end())
      throw std::runtime_error("script not named on the command line: " + file.path);

  std::ostringstream out;
  out << "// Generated by embed_assets from the page build. Do not edit.\n"
      << "#include \"app/assets/asset_table.hpp\"\n\n"
      << "namespace tw {\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string stored = compress(files[i].served);
    out << "// " << files[i].path << ": " << files[i].served.size() << " bytes served\n"
        << "constexpr unsigned char kFile" << i << "[] = {";
    for (std::size_t b = 0; b < stored.size(); ++b) {
      out << (b % 16 == 0 ? "\n    " : " ")
          << static_cast<unsigned>(static_cast<unsigned char>(stored[b])) << ",";
    }
    out << "\n};\n\n";
  }
  out << "constexpr AssetEntry kFiles[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i)
    out << "    {" << cpp_string(files[i].path) << ", kFile" << i << "},\n";
  out << "};\n\nconstexpr std::string_view kScriptHashes[] = {\n";
  for (const auto& hash : hashes)
    out << "    " << cpp_string(hash) << ",\n";
  // No page carries an inline script, so no page adds hashes of its own.
  out << "};\n\nconstexpr PageHashes kPages[] = {\n";
  for (const auto& file : files)
    if (file.path.ends_with(".html")) out << "    {" << cpp_string(file.path) << ", {}},\n";
  out << "};\n\n}  // namespace\n\n"
      << "AssetTable embedded_assets() noexcept { return AssetTable(kFiles, kScriptHashes, "
         "kPages); }\n\n"
      << "}  // namespace tw\n";
  return out.str();
}

void write_output(const fs::path& path, const std::string& text) {
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + temp.string());
  }
  fs::rename(temp, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: embed_assets <build folder> <output.cpp> <script name>...\n");
    return 2;
  }
  try {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    const std::vector<std::string> names(argv + 3, argv + argc);
    write_output(argv[2], generate(scan(argv[1]), names));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "embed_assets: %s\n", e.what());
    return 1;
  }
  return 0;
}
