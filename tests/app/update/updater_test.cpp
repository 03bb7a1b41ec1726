/*
 * Runs the updater against a real https server on the loopback address, from the check for a newer
 * version to the replaced program file. The fixture holds the release in manifest_ and files_, and
 * the handler that serve installs reads them anew at each request, so a test changes what is
 * offered by assigning to them. Tests that need a misbehaving server put in another handler, which
 * stays until serve or the next handler replaces it. Failures are judged by the text of the Error,
 * and after a failed install also by the program's content and the files beside it.
 */
#include "app/update/updater.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "tests/app/ai/chat_server.hpp"
#include "tests/app/update/test_signer.hpp"
#include "tests/core/engine/scoped_mount.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// An update server on 127.0.0.1 over https with a certificate of its own, serving a manifest
// at /latest.json and programs under /files/, and a program that the updater may replace.
class UpdaterTest : public ::testing::Test {
 protected:
  // The certificate is made once for the whole suite, while each test gets a server, folder and
  // signing key of its own.
  static void SetUpTestSuite() {
    certs_ = new TempDir;
    // The address has to be in subjectAltName, since that is where a TLS client looks for an IP.
    // With -nodes the key has no passphrase, so the server can load it unattended.
    const std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key().string() + "' -out '" + cert().string() + "' 2>/dev/null";
    // A failure is only remembered here; SetUp then skips each test.
    have_cert_ = std::system(make.c_str()) == 0;
  }
  static void TearDownTestSuite() { delete certs_; }
  static fs::path cert() { return certs_->path() / "cert.pem"; }
  static fs::path key() { return certs_->path() / "key.pem"; }

  void SetUp() override {
    if (!have_cert_) GTEST_SKIP() << "openssl could not make a certificate";
    // Has to come before serve_release, because the manifest contains the server's own base
    // address.
    server_ = std::make_unique<ChatServer>(cert().string(), key().string());
    fs::create_directories(dir_.path() / "bin");
    program_ = dir_.path() / "bin" / "tidewell";
    std::ofstream(program_) << "old program";
    fs::permissions(program_, fs::perms(0755));
    serve_release("1.3.0", new_program_);
  }

  // The server's answers: `manifest` at /latest.json, `files` by path.
  void serve() {
    // Captures the fixture and not the texts, so a later change to manifest_ takes effect without
    // another call of serve.
    server_->handle([this](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/latest.json") return res.set_content(manifest_, "application/json");
      if (const auto found = files_.find(req.path); found != files_.end())
        return res.set_content(found->second, "application/octet-stream");
      res.status = 404;
    });
  }

  std::string url(const std::string& path) const { return server_->base("https") + path; }

  // The signature is the whole signature file in base64, filed under the platform this build
  // reports. The signature text is not checked, so a test can pass an empty or foreign one.
  json manifest_for(const std::string& version, const std::string& signature_file,
                    const std::string& path = "/files/tidewell") const {
    return {{"version", version},
            {"notes", "Notes"},
            {"platforms",
             {{std::string(update_platform()),
               {{"url", url(path)}, {"signature", to_base64(signature_file)}}}}}};
  }

  // Signs exactly the content it serves and puts the normal handler back, which also undoes what
  // an earlier case did to the server.
  void serve_release(const std::string& version, const std::string& content) {
    manifest_ = manifest_for(version, signer_.signature_file(content)).dump();
    files_["/files/tidewell"] = content;
    serve();
  }

  UpdaterConfig config() const {
    UpdaterConfig c;
    c.endpoint = url("/latest.json");
    c.pubkey = signer_.pubkey_setting();
    // The certificate is self-signed, so it serves as its own authority; without it the updater
    // has no reason to accept the server.
    c.ca_file = cert();
    c.current_version = "1.2.3";
    c.program = program_;
    return c;
  }

  // The text for the case without a failure matches no expected message, so an unexpected success
  // fails the caller's comparison.
  std::string check_failure(Updater& updater) {
    try {
      updater.check();
      return "no failure";
    } catch (const Error& e) {
      return e.full();
    }
  }

  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(program_.parent_path()))
      if (e.path() != program_) names.push_back(e.path().filename().string());
    return names;
  }

  inline static TempDir* certs_ = nullptr;
  inline static bool have_cert_ = false;
  TempDir dir_;
  fs::path program_;
  TestSigner signer_;
  std::unique_ptr<ChatServer> server_;
  std::string manifest_;
  std::map<std::string, std::string> files_;
  // 21 bytes of script, 100000 of filler and a newline make 100022 bytes. The truncated download
  // below depends on this size.
  const std::string new_program_ = "#!/bin/sh\necho 1.3.0\n" + std::string(100000, '#') + "\n";
};

TEST_F(UpdaterTest, OffersOnlyVersionsAboveTheRunningOne) {
  // A pre-release of a higher version counts as newer: 1.3.0-beta is above 1.2.3. A pre-release of
  // the running version is below it, and build metadata makes 1.2.3+build.9 equal to it, so
  // neither is offered.
  struct Case {
    const char* offered;
    bool expected;
  };
  // The running version is 1.2.3.
  const Case cases[] = {{"1.2.4", true},  {"1.3.0-beta", true},     {"2.0.0", true},
                        {"1.2.3", false}, {"1.2.3+build.9", false}, {"1.2.3-beta", false},
                        {"1.2.2", false}, {"0.9.7", false}};
  Updater updater(config());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    manifest_ = manifest_for(c.offered, signer_.signature_file(new_program_)).dump();
    const auto offer = updater.check();
    ASSERT_EQ(offer.has_value(), c.expected);
    if (offer) {
      EXPECT_EQ(offer->manifest.version_text, c.offered);
      // The handle has to find the same offer again, not just some offer.
      ASSERT_TRUE(updater.offer(offer->rid));
      EXPECT_EQ(updater.offer(offer->rid)->manifest.version_text, c.offered);
    }
  }
  // Each offer has its own handle; the latest eight stay valid.
  manifest_ = manifest_for("1.2.4", signer_.signature_file(new_program_)).dump();
  const auto first = updater.check();
  ASSERT_TRUE(first);
  std::uint64_t last = first->rid;
  // Seven more checks make eight offers in all, so the first is still among the latest eight. The
  // single check further down is the ninth and pushes it out, while the one held in `last` stays.
  for (int i = 0; i < 7; ++i)
    last = updater.check()->rid;
  EXPECT_NE(first->rid, last);
  EXPECT_TRUE(updater.offer(first->rid));
  updater.check();
  EXPECT_FALSE(updater.offer(first->rid));
  EXPECT_TRUE(updater.offer(last));
  EXPECT_FALSE(updater.offer(last + 100));
}

TEST_F(UpdaterTest, CheckFailures) {
  // Each `arrange` sets the server up on its own, since the handler of the case before is still in
  // place. `expected` is only the end of the message, as the start is the same for all cases.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;  // the end of the message
  };
  const Case cases[] = {
      {"redirect, not followed",
       [&] {
         server_->handle([&](const httplib::Request&, httplib::Response& res) {
           res.status = 302;
           res.set_header("Location", url("/elsewhere.json"));
         });
       },
       "the server answered with status 302"},
      {"redirect carrying a newer manifest",
       [&] {
         // The body is a manifest that would be accepted with status 200, so only the status can
         // be the reason for the refusal.
         server_->handle([&](const httplib::Request&, httplib::Response& res) {
           res.status = 302;
           res.set_header("Location", url("/elsewhere.json"));
           res.set_content(manifest_for("9.0.0", signer_.signature_file(new_program_)).dump(),
                           "application/json");
         });
       },
       "the server answered with status 302"},
      {"another success status carrying a newer manifest",
       [&] {
         // 203 is a success too, yet only the status separates this answer from a good one.
         server_->reply(203, manifest_for("9.0.0", signer_.signature_file(new_program_)).dump());
       },
       "the server answered with status 203"},
      {"no manifest", [&] { server_->reply(404, "not here"); },
       "the server answered with status 404"},
      {"huge manifest with its length", [&] { server_->reply(200, std::string(10 << 20, ' ')); },
       "the answer is larger than 65536 bytes"},
      {"huge manifest without a length",
       [&] {
         // Without a length up front, the limit can only be noticed while receiving. The provider
         // would send 64 blocks of 4096, 262144 bytes in all and four times the limit.
         server_->handle([](const httplib::Request&, httplib::Response& res) {
           res.set_chunked_content_provider("application/json",
                                            [](size_t, httplib::DataSink& sink) {
                                              const std::string block(4096, ' ');
                                              // Stops writing once the client has hung up, which
                                              // is expected here.
                                              for (int i = 0; i < 64 && sink.is_writable(); ++i)
                                                sink.write(block.data(), block.size());
                                              // Ends the chunked answer; without it the provider
                                              // would be called again for more.
                                              sink.done();
                                              return true;
                                            });
         });
       },
       "the answer is larger than 65536 bytes"},
      {"not JSON", [&] { server_->reply(200, "<html>"); }, "Invalid update manifest: not JSON"},
      {"a date as long as the manifest may be",
       [&] {
         auto m = manifest_for("9.0.0", signer_.signature_file(new_program_));
         // The 25000 digits keep the manifest below 65536 bytes, so the size limit doesn't step
         // in. The time is wrong only at its very end, where the offset lacks a digit.
         m["pub_date"] = "2026-12-01T10:00:00." + std::string(25000, '1') + "+01:0";
         manifest_ = m.dump();
         serve();
       },
       "Invalid update manifest: `pub_date` is not an RFC 3339 time"},
      {"downgrade in a strange spelling",
       [&] {
         // Refused as malformed, and not quietly passed over as an older version.
         manifest_ = manifest_for("01.2", signer_.signature_file(new_program_)).dump();
         serve();
       },
       "Invalid update manifest: `01.2` is not a version"},
  };
  // One updater goes through all cases, so a failed check must not spoil the next one.
  Updater updater(config());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto failure = check_failure(updater);
    EXPECT_TRUE(failure.starts_with("Failed to check for updates: ")) << failure;
    EXPECT_TRUE(failure.ends_with(c.expected)) << failure;
  }
  // A server whose certificate nobody vouches for is not asked.
  serve();
  auto untrusting = config();
  untrusting.ca_file.clear();
  const auto requests = server_->requests().size();
  Updater stranger(untrusting);
  EXPECT_TRUE(
      check_failure(stranger).starts_with("Failed to check for updates: Failed to download"));
  // The count is unchanged, so the connection ended before any request was sent.
  EXPECT_EQ(server_->requests().size(), requests);
}

TEST_F(UpdaterTest, APlainHttpEndpointIsNeverAsked) {
  // The same valid, newer release, served without TLS.
  ChatServer plain;
  // The signature and version are good, so plain http is the only thing to object to.
  plain.reply(200, manifest_for("9.0.0", signer_.signature_file(new_program_)).dump());
  auto c = config();
  c.endpoint = plain.base("http") + "/latest.json";
  Updater updater(c);
  const auto failure = check_failure(updater);
  EXPECT_TRUE(
      failure.starts_with("Failed to check for updates: Failed to download " + c.endpoint + ": "))
      << failure;
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(UpdaterTest, DownloadReportsProgressVerifiesAndInstalls) {
  for (const bool with_length : {true, false}) {
    SCOPED_TRACE(with_length ? "with a length" : "chunked");
    // The first round has installed the new program, so the second needs the old content back to
    // prove anything.
    std::ofstream(program_) << "old program";
    // Only the program is sent differently in the second round; the manifest still comes from
    // manifest_.
    if (!with_length)
      server_->handle([&](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/latest.json") return res.set_content(manifest_, "application/json");
        res.set_chunked_content_provider("application/octet-stream",
                                         [&](size_t, httplib::DataSink& sink) {
                                           sink.write(new_program_.data(), new_program_.size());
                                           sink.done();
                                           return true;
                                         });
      });
    Updater updater(config());
    const auto offer = updater.check();
    ASSERT_TRUE(offer);
    std::vector<std::string> events;
    std::uint64_t received = 0;
    DownloadEvents sink;
    sink.started = [&](std::optional<std::uint64_t> length) {
      // A chunked answer has no length to report, so the second round expects a bare "Started".
      events.push_back(length ? "Started " + std::to_string(*length) : "Started");
    };
    sink.progress = [&](std::uint64_t n) {
      // How many pieces arrive depends on the transfer, so a run of progress calls is noted once.
      // This needs `started` to have come first, as `events` must not be empty here.
      if (events.back() != "Progress") events.push_back("Progress");
      // Each call brings the size of a new piece, not a running total, so the sum must come to the
      // full 100022.
      received += n;
    };
    sink.finished = [&] { events.push_back("Finished"); };
    updater.download_and_install(*offer, sink);
    const auto started =
        with_length ? "Started " + std::to_string(new_program_.size()) : std::string("Started");
    EXPECT_EQ(events, (std::vector<std::string>{started, "Progress", "Finished"}));
    EXPECT_EQ(received, new_program_.size());
    EXPECT_EQ(read_file(program_), new_program_);
    EXPECT_EQ(fs::status(program_).permissions(), fs::perms(0755));
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(UpdaterTest, ABadDownloadNeverReplacesTheProgram) {
  // A second signer with its own random key and key id, unknown to the configuration.
  TestSigner stranger;
  struct Case {
    const char* name;
    // Gets the configuration before the updater is built from it, so a case may change either the
    // server or the limits.
    std::function<void(UpdaterConfig&)> arrange;
    std::string expected;  // the end of the message
  };
  const Case cases[] = {
      {"signed for other content",
       [&](UpdaterConfig&) {
         // The file served stays the same; the signature is genuine and from the right key, but
         // for a shorter script.
         manifest_ =
             manifest_for("1.3.0", signer_.signature_file("#!/bin/sh\necho 1.3.0\n")).dump();
       },
       "The update's signature does not match its content"},
      {"signed by another key",
       [&](UpdaterConfig&) {
         manifest_ = manifest_for("1.3.0", stranger.signature_file(new_program_)).dump();
       },
       ", not with the trusted key " + key_id_text(signer_.key_id())},
      {"signature not base64",
       [&](UpdaterConfig&) {
         // The manifest is built first and the entry overwritten, because manifest_for would turn
         // any text into valid base64.
         auto m = manifest_for("1.3.0", "");
         m["platforms"][std::string(update_platform())]["signature"] = "%%%%";
         manifest_ = m.dump();
       },
       "not base64"},
      {"larger than the cap", [&](UpdaterConfig& c) { c.max_download_bytes = 4096; },
       "the answer is larger than 4096 bytes"},
      {"truncated",
       [&](UpdaterConfig&) {
         server_->handle([&](const httplib::Request& req, httplib::Response& res) {
           if (req.path == "/latest.json") return res.set_content(manifest_, "application/json");
           // Announces 100022 bytes but sends 50011 at offset 0. The next call returns false,
           // which closes the connection with the other 50011 still due.
           res.set_content_provider(new_program_.size(), "application/octet-stream",
                                    [&](size_t offset, size_t, httplib::DataSink& sink) {
                                      if (offset > 0) return false;  // hangs up half-way
                                      sink.write(new_program_.data(), new_program_.size() / 2);
                                      return true;
                                    });
         });
       },
       "transfer closed with 50011 bytes remaining to read"},
      {"redirected",
       [&](UpdaterConfig&) {
         server_->handle([&](const httplib::Request& req, httplib::Response& res) {
           if (req.path == "/latest.json") return res.set_content(manifest_, "application/json");
           res.status = 301;
           res.set_header("Location", url("/other"));
         });
       },
       "the server answered with status 301"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the manifest and the handler before each case, so that `arrange` starts from a good
    // release.
    serve_release("1.3.0", new_program_);
    auto conf = config();
    c.arrange(conf);
    Updater updater(conf);
    const auto offer = updater.check();
    // All these releases are still offered: the check alone doesn't find the faults, the install
    // has to.
    ASSERT_TRUE(offer);
    try {
      // No callbacks are given, so the updater has to cope with empty ones.
      updater.download_and_install(*offer, {});
      ADD_FAILURE() << "installed";
    } catch (const Error& e) {
      EXPECT_TRUE(e.full().starts_with("Failed to install version 1.3.0: ")) << e.full();
      EXPECT_TRUE(e.full().ends_with(c.expected)) << e.full();
    }
    EXPECT_EQ(read_file(program_), "old program");
    EXPECT_TRUE(leftovers().empty());
  }
}

// [why this user may not replace the program]
TEST_F(UpdaterTest, AProgramThisUserCannotReplaceIsNeverOffered) {
  struct Case {
    const char* what;
    // Returns the program's path, or nothing, with the reason in `skip`, when the case can't be
    // set up on this machine.
    std::function<std::optional<fs::path>(std::string& skip)> place;
  };
  // Keeps a mount alive after `place` has returned, as the updater needs it during the checks.
  std::vector<std::optional<ScopedMount>> mounts;  // of the case under way
  const Case cases[] = {
      {"a read-only folder",
       [&](std::string& skip) -> std::optional<fs::path> {
         const auto seen = dir_.path() / "system-bin";
         fs::create_directories(seen);
         std::string why;
         // The entry is added even when the mount fails; its emptiness is what is tested here.
         if (!mounts.emplace_back(ScopedMount::read_only_bind(program_.parent_path(), seen, why))) {
           skip = "cannot bind-mount read-only: " + why;
           return std::nullopt;
         }
         return seen / "tidewell";
       }},
      // Installed by the package manager, and run by root, who may write the file.
      {"an installed prefix",
       [&](std::string&) -> std::optional<fs::path> {
         // The mark belongs to the prefix, one level above bin. It stays in dir_ once written, and
         // system-bin has the same prefix, so this case has to come after the read-only one.
         const auto mark = dir_.path() / "share" / "tidewell" / "installed";
         fs::create_directories(mark.parent_path());
         std::ofstream(mark) << "installed";
         return program_;
       }},
  };
  std::string skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the mount of the case before.
    mounts.clear();
    std::string skip;
    const auto program = c.place(skip);
    if (!program) {
      // One case that can't run doesn't stop the others; the test reports itself as skipped only
      // at the end.
      skipped += std::string(c.what) + ": " + skip + "; ";
      continue;
    }
    auto conf = config();
    conf.program = *program;
    std::vector<std::string> warnings;
    conf.note = [&](const std::string& text) { warnings.push_back(text); };
    Updater updater(conf);
    EXPECT_FALSE(updater.check());
    // The second check is there for the count below: the reason is noted once per updater, not at
    // each check.
    EXPECT_FALSE(updater.check());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(conf.program.string()), std::string::npos) << warnings[0];
    // The program's place is judged before the network is used, so the server sees no request.
    EXPECT_TRUE(server_->requests().empty());
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST_F(UpdaterTest, OneDownloadAtATimeAndStopEndsIt) {
  Updater updater(config());
  const auto offer = updater.check();
  ASSERT_TRUE(offer);
  DownloadEvents events;
  bool refused = false;
  // Runs while the first download is under way, which makes the overlap certain without a second
  // thread or any waiting. The nested call must be refused with an error, and the stop that
  // follows must then end the outer download.
  events.started = [&](std::optional<std::uint64_t>) {
    try {
      updater.download_and_install(*offer, {});
    } catch (const Error& e) {
      refused = e.full() == "An update is already being downloaded";
    }
    updater.stop();
  };
  try {
    updater.download_and_install(*offer, events);
    // Reached only if the outer call returns normally, which would mean that the stop was ignored.
    ADD_FAILURE() << "installed after stop";
  } catch (const Error&) {
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(read_file(program_), "old program");
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace tw
