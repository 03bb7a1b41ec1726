/*
 * Turns a launch's arguments, folder and activation token into one JSON object and back. Both
 * directions hold to kMaxHandoverBytes, so what encode_handover returns is short enough for
 * decode_handover to read.
 */
#include "app/shell/handover.hpp"

#include <cerrno>
#include <nlohmann/json.hpp>
#include <string>

#include "base/error.hpp"

namespace tw {

namespace {

std::string encode(const std::vector<std::string>& args, const std::string& cwd,
                   const std::string& token) {
  const nlohmann::json j = {{"args", args}, {"cwd", cwd}, {"token", token}};
  // Bytes that are not UTF-8, which a Linux argument or path may hold, become U+FFFD; by default
  // dump would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string encode_handover(const Handover& handover) {
  const std::string& token = handover.activation_token;
  // A part left out is an empty string, not a missing member, since decode_handover needs all
  // three. With --background as the one argument the bare message takes 45 bytes, which leaves 467
  // for folder and token.
  for (std::string text : {encode(handover.args, handover.cwd, token),
                           encode(handover.args, {}, token), encode(handover.args, {}, {})})
    if (text.size() <= kMaxHandoverBytes) return text;
  throw Error::from_errno(E2BIG).context(
      "The arguments are too long to hand over to the running instance (" +
      std::to_string(encode(handover.args, {}, {}).size()) + " bytes; a hand-over holds at most " +
      std::to_string(kMaxHandoverBytes) + ")");
}

std::optional<Handover> decode_handover(std::string_view text) {
  if (text.size() > kMaxHandoverBytes) return std::nullopt;
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto args = j.find("args");
  const auto cwd = j.find("cwd");
  const auto token = j.find("token");
  if (args == j.end() || !args->is_array() || cwd == j.end() || !cwd->is_string() ||
      token == j.end() || !token->is_string())
    return std::nullopt;
  Handover h;
  for (const auto& a : *args) {
    // One argument of another type voids the whole message.
    if (!a.is_string()) return std::nullopt;
    h.args.push_back(a.get<std::string>());
  }
  h.cwd = cwd->get<std::string>();
  h.activation_token = token->get<std::string>();
  return h;
}

}  // namespace tw
