/*
 * Pins what the updater accepts as a manifest: JSON text and a platform name go in, and the
 * matching entry comes out together with the shared fields, or an Error that gives the reason. The
 * refusal cases start from one valid manifest and spoil one thing at a time, so that the message
 * can be traced to that change. Dates have a table of their own, covering form, ranges and leap
 * seconds.
 */
#include "app/update/manifest.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace tw {
namespace {

using nlohmann::json;

// Holds a second platform so that picking the right entry is tested too. It has to stay valid as
// it stands, because each refusal case counts on its own change being the only thing wrong.
json full_manifest() {
  return {
      {"version", "1.2.0"},
      {"notes", "Faster AVIF.\nFixes."},
      {"pub_date", "2026-12-01T10:00:00Z"},
      {"platforms",
       {{"linux-x86_64", {{"url", "https://example.org/tidewell-1.2.0"}, {"signature", "c2ln"}}},
        {"windows-x86_64", {{"url", "https://example.org/x.msi"}, {"signature", "c2ln"}}}}}};
}

TEST(UpdateManifest, ReadsOursForThisPlatform) {
  const auto m = parse_update_manifest(full_manifest().dump(), "linux-x86_64");
  EXPECT_EQ(m.version_text, "1.2.0");
  EXPECT_EQ(m.version, *parse_version("1.2.0"));
  EXPECT_EQ(m.notes, "Faster AVIF.\nFixes.");
  EXPECT_EQ(m.date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(m.url, "https://example.org/tidewell-1.2.0");
  EXPECT_EQ(m.signature, "c2ln");

  // Both fields may be left out and then come back empty, but one that is present with a wrong
  // type is refused, as the next test shows.
  json minimal = full_manifest();
  minimal.erase("notes");
  minimal.erase("pub_date");
  const auto bare = parse_update_manifest(minimal.dump(), "linux-x86_64");
  EXPECT_FALSE(bare.notes);
  EXPECT_FALSE(bare.date);
}

TEST(UpdateManifest, AnythingElseIsRefused) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    std::string expected;
  };
  // Returns a reference into the case's own manifest, so that an erase or assignment through it
  // changes what is dumped and parsed.
  const auto entry = [](json& m) -> json& { return m["platforms"]["linux-x86_64"]; };
  // Unknown keys are refused at both levels, not skipped, so adding a field to the manifest makes
  // programs that do not know it reject the whole update.
  const Case cases[] = {
      {"version missing", [](json& m) { m.erase("version"); }, "missing `version`"},
      {"version a number", [](json& m) { m["version"] = 1.2; }, "`version` is not a string"},
      {"version with a leading zero", [](json& m) { m["version"] = "01.2.0"; },
       "`01.2.0` is not a version"},
      {"version of two numbers", [](json& m) { m["version"] = "1.2"; }, "`1.2` is not a version"},
      {"notes not text", [](json& m) { m["notes"] = json::array(); }, "`notes` is not a string"},
      {"date in another form", [](json& m) { m["pub_date"] = "1 Dec 2026"; },
       "`pub_date` is not an RFC 3339 time"},
      {"unknown key", [](json& m) { m["channel"] = "beta"; },
       "unknown key `channel` in the manifest"},
      {"platforms missing", [](json& m) { m.erase("platforms"); }, "missing `platforms`"},
      {"no entry for this platform", [](json& m) { m["platforms"].erase("linux-x86_64"); },
       "no entry for linux-x86_64"},
      {"entry not an object", [](json& m) { m["platforms"]["linux-x86_64"] = "x"; },
       "the entry for linux-x86_64 is not an object"},
      {"url missing", [&](json& m) { entry(m).erase("url"); }, "missing `url`"},
      {"plain http download", [&](json& m) { entry(m)["url"] = "http://example.org/t"; },
       "the download address is not https"},
      {"file download", [&](json& m) { entry(m)["url"] = "file:///usr/bin/sh"; },
       "the download address is not https"},
      {"empty signature", [&](json& m) { entry(m)["signature"] = ""; }, "the signature is empty"},
      {"unknown key in the entry", [&](json& m) { entry(m)["with_elevated_task"] = true; },
       "unknown key `with_elevated_task` in the entry for linux-x86_64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json m = full_manifest();
    c.change(m);
    try {
      parse_update_manifest(m.dump(), "linux-x86_64");
      // Reached only when nothing was thrown; ADD_FAILURE records the failure and goes on, so the
      // remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.full(), "Invalid update manifest: " + c.expected);
    }
  }
  // Valid JSON that is no object, cut-off text and 30000 nested arrays all have to end as an
  // Error, not as the JSON library's own exception or an exhausted stack.
  const std::string deep = std::string(30000, '[') + std::string(30000, ']');
  for (const std::string& text : {std::string(), std::string("[]"), std::string("{\"version\":"),
                                  std::string("null"), deep}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse_update_manifest(text, "linux-x86_64"), Error);
  }
}

TEST(UpdateManifest, DatesAreCheckedByFormAndRangeWhateverTheirLength) {
  // A long date must not take the program down: the server decides its length.
  const std::string many_digits(25000, '7');
  struct Case {
    std::string date;
    bool accepted;
  };
  // The three accepted leap seconds are one instant: 15:59:60-08:00, and 05:29:60+05:30 on the
  // next day, are both 23:59:60 UTC on 31 December. 23:59:60+01:00 is 22:59:60 UTC and is refused,
  // so second 60 can be judged only with the offset known. February 29 needs the full leap-year
  // rule: 2000 passes, 1900 does not. The NUL case states its length, 21, because a plain literal
  // would end after 20 characters.
  const Case cases[] = {
      {"2026-12-01T10:00:00Z", true},
      {"2026-12-01t10:00:00z", true},
      {"2026-12-01 10:00:00+01:30", true},
      {"2026-12-01T10:00:00.5-08:00", true},
      {"2026-12-01T10:00:00." + many_digits + "Z", true},
      {"2026-12-01T10:00:00." + many_digits + "x", false},
      {"2026-12-01T10:00:00Z" + many_digits, false},
      {many_digits, false},
      {"2026-12-01T10:00:00", false},
      {"2026-12-01T10:00:00.Z", false},
      {"2026-12-01T10:00Z", false},
      {"2026-12-1T10:00:00Z", false},
      {"26-12-01T10:00:00Z", false},
      {"2026/12/01T10:00:00Z", false},
      {"2026-12-01X10:00:00Z", false},
      {"2026-12-01T10:00:00+0100", false},
      {"2026-12-01T10:00:00+01:0", false},
      {"2026-12-01T10:00:00Z ", false},
      {" 2026-12-01T10:00:00Z", false},
      {std::string("2026-12-01T10:00:00Z\0", 21), false},
      {"\u0662\u0660\u0662\u0666-12-01T10:00:00Z", false},
      {"", false},
      // Each field within its range.
      {"2026-13-01T10:00:00Z", false},
      {"2026-00-01T10:00:00Z", false},
      {"2026-12-00T10:00:00Z", false},
      {"2026-12-31T10:00:00Z", true},
      {"2026-12-32T10:00:00Z", false},
      {"2026-04-30T10:00:00Z", true},
      {"2026-04-31T10:00:00Z", false},
      {"2026-02-28T10:00:00Z", true},
      {"2026-02-29T10:00:00Z", false},
      {"2026-02-30T10:00:00Z", false},
      {"2024-02-29T10:00:00Z", true},
      {"2000-02-29T10:00:00Z", true},
      {"1900-02-29T10:00:00Z", false},
      {"2026-12-01T23:59:59Z", true},
      {"2026-12-01T24:00:00Z", false},
      {"2026-12-01T10:60:00Z", false},
      {"2026-12-01T10:00:61Z", false},
      {"2026-12-01T10:00:99Z", false},
      // A leap second: the last second of a UTC day, in any offset.
      {"2016-12-31T23:59:60Z", true},
      {"2016-12-31T15:59:60-08:00", true},
      {"2017-01-01T05:29:60+05:30", true},
      {"2016-12-31T23:58:60Z", false},
      {"2016-12-31T10:00:60Z", false},
      {"2016-12-31T23:59:60+01:00", false},
      {"2026-12-01T10:00:00+23:59", true},
      {"2026-12-01T10:00:00-23:59", true},
      {"2026-12-01T10:00:00+24:00", false},
      {"2026-12-01T10:00:00+99:99", false},
      {"2026-12-01T10:00:00+01:60", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date.substr(0, 40));
    json m = full_manifest();
    // dump() escapes a NUL, so the 21-character date reaches the parser whole.
    m["pub_date"] = c.date;
    if (c.accepted) {
      // The date comes back as written, not normalised: a lower-case t and z stay lower-case.
      EXPECT_EQ(parse_update_manifest(m.dump(), "linux-x86_64").date, c.date);
    } else {
      try {
        parse_update_manifest(m.dump(), "linux-x86_64");
        ADD_FAILURE() << "accepted";
      } catch (const Error& e) {
        EXPECT_EQ(e.full(), "Invalid update manifest: `pub_date` is not an RFC 3339 time");
      }
    }
  }
}

}  // namespace
}  // namespace tw
