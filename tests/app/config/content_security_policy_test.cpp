/*
 * Pins the content security policy word for word and checks the functions that take it apart, join
 * it again and complete it for a page. parse_csp() yields named directives with their sources,
 * format_csp() turns them back into text, and complete_csp() works from policy text to policy
 * text.
 */
#include "app/config/content_security_policy.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace tw {
namespace {

TEST(ContentSecurityPolicy, IsTheLinuxTextWithSchemeSources) {
  EXPECT_EQ(kContentSecurityPolicy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' asset: data:; media-src 'self' asset:; connect-src 'self' ipc:; "
            "font-src 'self' data:; object-src 'none'; base-uri 'self'");
  const auto directives = parse_csp(kContentSecurityPolicy);
  std::vector<std::string> names;
  for (const auto& d : directives)
    names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"default-src", "script-src", "style-src", "img-src",
                                             "media-src", "connect-src", "font-src", "object-src",
                                             "base-uri"}));
  // Nothing reaches a loopback web origin.
  EXPECT_EQ(std::string_view(kContentSecurityPolicy).find("localhost"), std::string_view::npos);
  // The constant is already in the form format_csp() writes, so the round trip must give back the
  // same text.
  EXPECT_EQ(format_csp(directives), kContentSecurityPolicy);
}

TEST(ContentSecurityPolicy, ParsingToleratesLooseSeparators) {
  // Empty pieces between semicolons vanish and runs of spaces collapse, while "b" stays as a
  // directive without sources.
  const auto directives = parse_csp(" a  x y ;;b;c z; ");
  ASSERT_EQ(directives.size(), 3u);
  EXPECT_EQ(directives[0].sources, (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(directives[1].sources.empty());
  EXPECT_EQ(format_csp(directives), "a x y; b; c z");
}

TEST(ContentSecurityPolicy, CompletionAddsOnlyWhatThePageNeeds) {
  const struct {
    const char* policy;
    // Nonces are given bare, "5" becoming 'nonce-5' in the result, while hashes arrive as
    // finished, quoted sources.
    std::vector<std::string> script_nonces, style_nonces, hashes;
    // Additions bring in 'self' where it is absent and keep what was there, even 'none'. With no
    // style-src to extend, a new one is appended after default-src; with nothing to add, the text
    // is unchanged.
    const char* expected;
  } cases[] = {
      {"script-src 'self'; style-src 'self' 'unsafe-inline'",
       {},
       {},
       {},
       "script-src 'self'; style-src 'self' 'unsafe-inline'"},
      {"script-src 'self'", {}, {}, {"'sha256-h'"}, "script-src 'self' 'sha256-h'"},
      {"script-src 'none'",
       {"1"},
       {},
       {"'sha256-h'"},
       "script-src 'none' 'self' 'nonce-1' 'sha256-h'"},
      {"default-src 'self'",
       {},
       {"5", "6"},
       {},
       "default-src 'self'; style-src 'self' 'nonce-5' 'nonce-6'"},
      {"style-src 'unsafe-inline'", {}, {"5"}, {}, "style-src 'unsafe-inline' 'self' 'nonce-5'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(complete_csp(c.policy, c.script_nonces, c.style_nonces, c.hashes), c.expected)
        << c.policy;
}

}  // namespace
}  // namespace tw
