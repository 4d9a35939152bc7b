#include "shell/post_message.h"

#include <vector>

#include "shell/http_text.h"
#include "shell/invoke_key.h"
#include "shell/page_json.h"
#include "shell/page_names.h"

namespace kiv {
namespace {

using Fail = std::unexpected<std::string>;

// A header value may hold any byte but the controls (tab allowed) and DEL.
bool header_value_valid(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::expected<std::string, std::string> text_member(const Json& value, std::string_view name) {
  if (!value.is_string())
    return Fail("invalid type for `" + std::string(name) + "`: expected a string");
  return value.get<std::string>();
}

std::expected<std::uint32_t, std::string> number_member(const Json& value, std::string_view name) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFFFFFFull) {
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
      value.get<std::int64_t>() <= 0xFFFFFFFFll) {
    return static_cast<std::uint32_t>(value.get<std::int64_t>());
  }
  return Fail("invalid type for `" + std::string(name) + "`: expected a 32-bit unsigned integer");
}

// "options": missing or null means none; "headers" an object of texts, a later
// name (in any letter case) replacing an earlier one.
std::expected<void, std::string> read_options(const Json* options, PostMessageCall& out) {
  if (!options || options->is_null()) return {};
  if (!options->is_object()) return Fail("invalid type for `options`: expected an object");
  if (auto blocked = options->find("customProtocolIpcBlocked"); blocked != options->end()) {
    if (!blocked->is_boolean()) {
      return Fail("invalid type for `customProtocolIpcBlocked`: expected a boolean");
    }
    out.custom_protocol_blocked = blocked->get<bool>();
  }
  auto headers = options->find("headers");
  if (headers == options->end()) return {};
  if (!headers->is_object()) return Fail("invalid type for `headers`: expected an object");
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [name, value] : headers->items()) {
    if (!http_token(name)) return Fail("invalid HTTP header name");
    if (!value.is_string())
      return Fail("invalid type for header `" + name + "`: expected a string");
    const std::string text = value.get<std::string>();
    if (!header_value_valid(text)) return Fail("invalid HTTP header value");
    bool replaced = false;
    for (auto& entry : entries) {
      if (ascii_iequals(entry.first, name)) {
        entry.second = text;
        replaced = true;
      }
    }
    if (!replaced) entries.emplace_back(name, text);
  }
  for (auto& [name, value] : entries) out.call.headers.add(std::move(name), std::move(value));
  return {};
}

}  // namespace

std::expected<PostMessageCall, std::string> post_message_read(std::string_view text,
                                                              std::string_view invoke_key) {
  if (text.size() > kMaxMessageTextBytes) {
    return Fail("message larger than " + std::to_string(kMaxMessageTextBytes >> 20) + " MiB");
  }
  // The payload is read past first: a page without the key must not make the
  // program build whatever it sends there.
  auto skimmed = page_json_skim(text, "payload", 3);
  if (!skimmed) return Fail(std::move(skimmed.error()));
  Json& form = skimmed->value;

  const Json *cmd = nullptr, *callback = nullptr, *error = nullptr, *payload = nullptr,
             *options = nullptr, *key = nullptr;
  if (form.is_object()) {
    auto get = [&](std::string_view name) -> const Json* {
      auto found = form.find(std::string(name));
      return found == form.end() ? nullptr : &*found;
    };
    cmd = get("cmd");
    callback = get("callback");
    error = get("error");
    payload = get("payload");
    options = get("options");
    key = get(kKeyField);
    for (auto [member, name] : {std::pair{cmd, std::string_view("cmd")},
                                {callback, "callback"},
                                {error, "error"},
                                {payload, "payload"},
                                {key, kKeyField}}) {
      if (!member) return Fail("missing field `" + std::string(name) + "`");
    }
  } else if (form.is_array()) {
    if (form.size() != 6)
      return Fail("invalid length " + std::to_string(form.size()) +
                  ", expected an array of 6 elements");
    cmd = &form[0];
    callback = &form[1];
    error = &form[2];
    payload = &form[3];
    options = &form[4];
    key = &form[5];
  } else {
    return Fail("expected an object or an array of 6 elements");
  }

  PostMessageCall out;
  auto name = text_member(*cmd, "cmd");
  if (!name) return Fail(name.error());
  out.call.cmd = std::move(*name);
  auto cb = number_member(*callback, "callback");
  if (!cb) return Fail(cb.error());
  out.call.callback = *cb;
  auto err = number_member(*error, "error");
  if (!err) return Fail(err.error());
  out.call.error = *err;
  if (auto read = read_options(options, out); !read) return Fail(read.error());
  auto key_text = text_member(*key, kKeyField);
  if (!key_text) return Fail(key_text.error());
  out.call.key = std::move(*key_text);
  if (!invoke_key_equal(out.call.key, invoke_key)) return out;

  if (skimmed->left_out_too_deep) return Fail(std::string(kJsonTooDeep));
  auto whole = page_json_parse(text);
  if (!whole) return Fail(std::move(whole.error()));
  Json& read_payload = whole->is_object() ? (*whole)["payload"] : (*whole)[3];
  out.call.body = std::move(read_payload);
  return out;
}

}  // namespace kiv
