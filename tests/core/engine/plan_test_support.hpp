#pragma once

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "core/engine/file_job.hpp"
#include "core/script/host_table.hpp"
#include "core/store/task.hpp"
#include "imaging/decoded_image.hpp"
#include "imaging/encode.hpp"
#include "imaging/output_format.hpp"
#include "tests/fixtures_dir.hpp"
#include "tests/temp_dir.hpp"

namespace tw {

namespace plan_test {

namespace fs = std::filesystem;

inline fs::path fixture(const std::string& name) {
  return fs::path(TIDEWELL_FIXTURES) / "decode" / name;
}

// A picture of noise that no encoder squeezes below a few kilobytes.
inline std::string noise_webp(std::uint32_t side) {
  DecodedImage image = allocate_image(side, side, PixelLayout::Rgb8);
  std::uint32_t state = 12345;
  for (auto& byte : image.pixels) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  const EncodedImage encoded = encode_image(image, OutputFormat::WebP, 100, std::nullopt);
  return std::string(encoded.bytes.begin(), encoded.bytes.end());
}

// A watch folder "in" and an output folder "out" in a fresh temporary folder.
struct Workspace {
  TempDir root;
  fs::path watch = root.path() / "in";
  fs::path output = root.path() / "out";

  Workspace() { fs::create_directories(watch); }

  Task task(bool output_is_watch = false) const {
    Task t;
    t.name = "photos";
    t.watch = watch;
    t.output = output_is_watch ? watch : output;
    return t;
  }

  // Places a file below the root: a fixture's bytes, or the text itself.
  fs::path put(const std::string& relative, const std::string& bytes) const {
    const fs::path path = root.path() / relative;
    fs::create_directories(path.parent_path());
    write_file(path, bytes);
    return path;
  }

  // Every file below the root, relative to it, sorted; the folder "db" is left out.
  std::vector<std::string> tree() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
      std::string relative = entry.path().lexically_relative(root.path()).generic_string();
      if (entry.is_regular_file() && !relative.starts_with("db/")) files.push_back(relative);
    }
    std::sort(files.begin(), files.end());
    return files;
  }
};

inline std::string script_returning(const std::string& plan) {
  return "function on_file(f)\n  return " + plan + "\nend\n";
}

// Host services whose clock answers the n-th call with n seconds after the epoch, so a script
// can tell its first run (kestrane.now().s == 0) from later ones.
inline HostServices counting_clock() {
  auto calls = std::make_shared<std::atomic<int>>(0);
  HostServices services;
  services.clock = [calls] { return timespec{calls->fetch_add(1), 0}; };
  return services;
}

}  // namespace plan_test

}  // namespace tw
