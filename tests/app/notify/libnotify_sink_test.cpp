#include "app/notify/libnotify_sink.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <sstream>
#include <vector>

#include "base/file_io.hpp"
#include "base/unique_fd.hpp"
#include "tests/app/notify/notification_service.hpp"
#include "tests/core/fresh_process.hpp"
#include "tests/core/log/captured_log.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

const std::string kUnavailable = "Desktop notifications are unavailable: ";

// Each case runs in a fresh process: GLib keeps the first session bus it connects to for
// the life of the process.
template <class F>
void with_bus(F&& body) {
  run_in_fresh_process([&] {
    PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    body(bus);
  });
}

TEST(LibnotifySink, ShowsTitleAndBodyUnderTheProgramsName) {
  with_bus([](PrivateBus& bus) {
    FakeNotificationService service(bus.address(), false);
    CapturedLog log;
    LibnotifySink sink({.log = log.sink()});
    sink.show("Tidewell processing done", "照片 a<b>&c.png");
    sink.show("Tidewell processing failed", "bad \xff name");
    sink.wait_idle();
    // The service reads markup, so the file name's own brackets are escaped.
    const std::vector<ReceivedNotification> expected = {
        {"app_tests", "Tidewell processing done", "照片 a&lt;b&gt;&amp;c.png"},
        {"app_tests", "Tidewell processing failed", "bad \uFFFD name"},
    };
    EXPECT_EQ(service.wait_for(2), expected);
    EXPECT_TRUE(log.messages("WARN").empty());
  });
}

TEST(LibnotifySink, CallersNeverWaitForAHungService) {
  with_bus([](PrivateBus& bus) {
    FakeNotificationService service(bus.address(), true);
    CapturedLog log;
    LibnotifySink sink({.log = log.sink(), .queue_capacity = 3});
    sink.show("first", "1");
    // The service holds its answer to the first call, so the sink's thread is stuck in it
    // while these return.
    ASSERT_EQ(service.wait_for(1).size(), 1u);
    for (int i = 2; i <= 10; ++i)
      sink.show("later", std::to_string(i));
    service.release();
    sink.wait_idle();
    const auto received = service.wait_for(4);
    // The call under way and the three that fitted the queue; the rest were dropped.
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[0].body, "1");
    EXPECT_EQ(received[1].body, "2");
    EXPECT_EQ(received[3].body, "4");
    EXPECT_TRUE(log.messages("WARN").empty());
  });
}

// The lines of `text` that speak of notifications.
std::vector<std::string> notification_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("notif") != std::string::npos) out.push_back(line);
  }
  return out;
}

// Standard error of this process goes to a file until the end of the scope.
class CapturedStderr {
 public:
  CapturedStderr()
      : path_(dir_.path() / "stderr"),
        saved_(::dup(STDERR_FILENO)),
        file_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {
    std::fflush(stderr);
    ::dup2(file_.get(), STDERR_FILENO);
  }
  ~CapturedStderr() { restore(); }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  // Ends the capture and returns what was written.
  std::string text() {
    restore();
    return read_file(path_);
  }

 private:
  void restore() {
    if (!saved_) return;
    std::fflush(stderr);
    ::dup2(saved_.get(), STDERR_FILENO);
    saved_ = UniqueFd();
  }

  TempDir dir_;
  std::filesystem::path path_;
  UniqueFd saved_;
  UniqueFd file_;
};

TEST(LibnotifySink, MissingServiceIsLoggedOnce) {
  struct Case {
    const char* name;
    bool with_bus;  // a bus without a notification service, else no bus at all
  };
  for (const Case& c : {Case{"no service on the bus", true}, Case{"no bus", false}}) {
    SCOPED_TRACE(c.name);
    run_in_fresh_process([&] {
      PrivateBus bus;
      if (c.with_bus) {
        if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
      } else {
        // Nowhere to find a session bus: no address, no runtime folder, no display.
        const TempDir empty;
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv("DISPLAY");
        ::setenv("XDG_RUNTIME_DIR", empty.path().c_str(), 1);
      }
      CapturedLog log;
      CapturedStderr err;
      {
        // A day's run of 20 files, each with its notification.
        LibnotifySink sink({.log = log.sink()});
        for (int i = 0; i < 20; ++i)
          sink.show("Tidewell processing done", "x");
        sink.wait_idle();
      }
      const auto warnings = log.messages("WARN");
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_TRUE(warnings[0].starts_with(kUnavailable)) << warnings[0];
      EXPECT_GT(warnings[0].size(), kUnavailable.size());
      // Standard error has one line about it too, not one per file.
      const std::string text = err.text();
      EXPECT_EQ(notification_lines(text).size(), 1u) << text;
    });
  }
}

}  // namespace
}  // namespace tw
