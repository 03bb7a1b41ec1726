/*
 * Finds the running program's file, tells whether this user may replace it, and swaps a new one
 * in. A ProgramStaging goes through one sequence: the constructor creates a hidden sibling, write
 * appends to it, and install renames it over the program. Until that rename succeeds the
 * destructor deletes the sibling, so an exception on the way leaves the old program untouched.
 */
#include "app/update/program_file.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/error.hpp"
#include "core/log/log.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

// Eight random bytes as 16 hexadecimal digits, plus one place for the terminator. sodium_init may
// be called again and then returns 1, so only a negative result is a failure.
std::string random_hex() {
  if (sodium_init() < 0) throw Error("libsodium could not be initialised");
  unsigned char bytes[8];
  randombytes_buf(bytes, sizeof(bytes));
  char hex[sizeof(bytes) * 2 + 1];
  sodium_bin2hex(hex, sizeof(hex), bytes, sizeof(bytes));
  return hex;
}

}  // namespace

InstallCalls InstallCalls::system() {
  return {[](int fd) { return ::fsync(fd); },
          [](const char* from, const char* to) { return ::rename(from, to); }};
}

fs::path own_program_path() {
  char* resolved = ::realpath("/proc/self/exe", nullptr);
  if (!resolved) throw Error::from_errno(errno).context("Failed to find the program's own file");
  fs::path path(resolved);
  std::free(resolved);
  return path;
}

fs::path installed_mark(const fs::path& program) {
  // The install rules' layout, from the program's folder to the mark (../share/tidewell/installed).
  return program.parent_path() / TIDEWELL_INSTALLED_MARK;
}

bool installed_program(const fs::path& program) {
  struct stat mark {};
  return ::stat(installed_mark(program).c_str(), &mark) == 0;
}

bool can_replace_program(const fs::path& program) {
  if (installed_program(program)) return false;
  // The rename itself needs write access to the folder; asking for the file's as well leaves a
  // read-only program alone.
  return ::access(program.c_str(), W_OK) == 0 && ::access(program.parent_path().c_str(), W_OK) == 0;
}

ProgramStaging::ProgramStaging(const fs::path& program, std::uint64_t max_bytes)
    : program_(program), max_bytes_(max_bytes) {
  // A hidden name of our own beside the program: the rename stays inside one file system.
  path_ = program.parent_path() / ("." + program.filename().string() + ".update-" + random_hex());
  // O_EXCL refuses a name that already exists instead of opening it. The descriptor is readable
  // too, so that the content can be verified through it, and the file is not executable before
  // install.
  fd_ = UniqueFd(::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd_) throw Error::from_errno(errno).context("Failed to create " + path_.string());
}

ProgramStaging::~ProgramStaging() {
  if (!installed_) ::unlink(path_.c_str());
}

void ProgramStaging::write(std::string_view bytes) {
  // Tested before writing, so a chunk that crosses the limit is refused whole: with a limit of 100
  // and 90 written, 10 bytes pass and 11 throw.
  if (written_ + bytes.size() > max_bytes_)
    throw Error("The update is larger than " + std::to_string(max_bytes_) + " bytes");
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error::from_errno(errno).context("Failed to write " + path_.string());
    }
    // One call may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
    written_ += static_cast<std::uint64_t>(n);
  }
}

void ProgramStaging::install(const InstallCalls& calls) {
  const auto fail = [&](const std::string& what) { return Error::from_errno(errno).context(what); };
  if (::fchmod(fd_.get(), 0755) != 0)
    throw fail("Failed to make " + path_.string() + " executable");
  // The content must reach the disk before the rename, or a power cut could leave the program's
  // name on an incomplete file.
  if (calls.fsync(fd_.get()) != 0) throw fail("Failed to write " + path_.string() + " to the disk");
  if (calls.rename(path_.c_str(), program_.c_str()) != 0)
    throw fail("Failed to replace " + program_.string());
  // From here the temporary name is gone and the destructor has nothing to remove. Later failures
  // are logged, not thrown, because a throw would mean an unchanged program to the caller.
  installed_ = true;
  UniqueFd folder(::open(program_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The new program is in place and runs at the next start; only the rename's durability
  // across a power cut is in doubt.
  if (!folder || calls.fsync(folder.get()) != 0)
    log_line("WARN",
             fail("Failed to write the folder of " + program_.string() + " to the disk").full());
}

}  // namespace tw
