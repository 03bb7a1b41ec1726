#pragma once

#include <string>

#include "core/script/file_info.hpp"

namespace tw::test {

// What the script tests hand to on_file and the message a script stopped by its time limit ends with.
inline const FileInfo kJpegFile{"/in/a.jpg", "a.jpg", "a", "jpg", 1};
inline const FileInfo kPngFile{"/in/a.png", "a.png", "a", "png", 1};
inline const std::string kTimeTimeout =
    "runtime error: Script execution timed out (time limit exceeded)";

}  // namespace tw::test
