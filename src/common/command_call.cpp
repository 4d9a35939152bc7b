#include "common/command_call.h"

#include <string>

namespace kiv {
namespace {

enum class Kind { kText, kNumber, kOptionalNumber };

// How the JSON reader describes a value it did not expect.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string:
      return "string " + json_text(value);
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + json_text(value) + "`";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::unexpected<CommandError> arg_failure(const CommandCall& call, std::string_view key,
                                          const std::string& inner) {
  return fail("invalid args `" + std::string(key) + "` for command `" + call.name + "`: " + inner);
}

// The member for the key: the value, or none when absent (or the body is no object).
Result<const Json*> member(const CommandCall& call, std::string_view key) {
  if (std::holds_alternative<Bytes>(call.body)) {
    return arg_failure(
        call, key,
        "command " + call.name + " expected a value for key " + std::string(key) +
            " but the IPC call used a bytes payload");
  }
  const Json& body = std::get<Json>(call.body);
  if (!body.is_object()) return nullptr;
  // Keys match byte for byte; ordered_json::find compares exactly.
  const auto it = body.find(std::string(key));
  return it == body.end() ? nullptr : &*it;
}

std::unexpected<CommandError> missing(const CommandCall& call, std::string_view key) {
  return arg_failure(call, key, "command " + call.name + " missing required key " + std::string(key));
}

Result<std::uint64_t> as_number(const CommandCall& call, std::string_view key, const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    if (value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return arg_failure(call, key,
                       "invalid value: " + describe(value) + ", expected u64");
  }
  return arg_failure(call, key, "invalid type: " + describe(value) + ", expected u64");
}

}  // namespace

Result<std::string> arg_text(const CommandCall& call, std::string_view key) {
  auto found = member(call, key);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr) return missing(call, key);
  const Json& value = **found;
  if (!value.is_string()) {
    return arg_failure(call, key, "invalid type: " + describe(value) + ", expected a string");
  }
  return value.get<std::string>();
}

Result<std::uint64_t> arg_number(const CommandCall& call, std::string_view key) {
  auto found = member(call, key);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr) return missing(call, key);
  return as_number(call, key, **found);
}

Result<std::optional<std::uint64_t>> arg_optional_number(const CommandCall& call,
                                                         std::string_view key) {
  auto found = member(call, key);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr || (*found)->is_null()) return std::optional<std::uint64_t>();
  auto number = as_number(call, key, **found);
  if (!number) return std::unexpected(number.error());
  return std::optional<std::uint64_t>(*number);
}

const Bytes* raw_body(const CommandCall& call) { return std::get_if<Bytes>(&call.body); }

}  // namespace kiv
