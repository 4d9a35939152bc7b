#include "shell/bridge.h"

#include <cstring>
#include <memory>

#include "common/json.h"
#include "platform/random.h"
#include "shell/command_table.h"
#include "shell/http_text.h"
#include "shell/invoke_key.h"
#include "shell/ipc_request.h"
#include "shell/page_names.h"
#include "shell/post_message.h"
#include "shell/url.h"

namespace kiv {
namespace {

IpcResponse bare_response(int status, std::string content_type, Bytes body) {
  IpcResponse response;
  response.status = status;
  if (!content_type.empty()) response.headers.emplace_back("Content-Type", content_type);
  response.content_type = std::move(content_type);
  response.headers.emplace_back("Access-Control-Allow-Origin", "*");
  response.headers.emplace_back("Access-Control-Expose-Headers", std::string(kReplyStatusHeader));
  response.body = std::move(body);
  return response;
}

IpcResponse text_response(int status, std::string_view text) {
  return bare_response(status, "text/plain", Bytes(text.begin(), text.end()));
}

// Every reply to a call has status 200; the reply-status header tells success
// from failure.
IpcResponse reply_response(Reply reply) {
  std::string status = "ok";
  IpcResponse response;
  if (auto* json = std::get_if<JsonReply>(&reply)) {
    response = bare_response(200, "application/json", Bytes(json->text.begin(), json->text.end()));
  } else if (auto* bytes = std::get_if<Bytes>(&reply)) {
    response = bare_response(200, "application/octet-stream", std::move(*bytes));
  } else {
    const std::string text = json_text(Json(std::get<CommandError>(reply).text()));
    response = bare_response(200, "application/json", Bytes(text.begin(), text.end()));
    status = "error";
  }
  response.headers.emplace_back(std::string(kReplyStatusHeader), status);
  return response;
}

// The reply's value as JSON text: raw bytes become an array of numbers.
std::string reply_value_text(const Reply& reply) {
  if (auto* json = std::get_if<JsonReply>(&reply)) return json->text;
  if (auto* bytes = std::get_if<Bytes>(&reply)) {
    std::string out;
    out.reserve(bytes->size() * 4 + 2);
    out += '[';
    for (std::uint8_t byte : *bytes) {
      if (byte >= 100) out += static_cast<char>('0' + byte / 100);
      if (byte >= 10) out += static_cast<char>('0' + byte / 10 % 10);
      out += static_cast<char>('0' + byte % 10);
      out += ',';
    }
    if (out.size() > 1) out.pop_back();
    out += ']';
    return out;
  }
  return json_text(Json(std::get<CommandError>(reply).text()));
}

// A call from the message channel or the native road whose key has matched:
// its command is copied out of the text now.
Bridge::Call call_of(const PostMessageForm& form, std::string window_label, std::string page_url,
                     std::uint64_t document) {
  Bridge::Call call;
  call.cmd = form.cmd.value();
  call.callback = form.callback;
  call.error = form.error;
  call.window_label = std::move(window_label);
  call.page_url = std::move(page_url);
  call.document = document;
  return call;
}

std::string page_object() { return "window." + std::string(kPageObject); }

std::string run_callback_script(std::uint32_t id, const std::string& value) {
  return page_object() + ".runCallback(" + std::to_string(id) + ", " + value + ");";
}

}  // namespace

BodyReader body_of(Bytes bytes) {
  return [bytes = std::move(bytes)](std::size_t limit) mutable -> std::optional<Bytes> {
    if (bytes.size() > limit) return std::nullopt;
    return std::move(bytes);
  };
}

HeaderWalk headers_of(Headers headers) {
  return [headers = std::move(headers)](const HeaderVisit& visit) {
    for (const auto& [name, value] : headers.entries()) visit(name, value);
  };
}

Bridge::Bridge(App& app, const GrantTable& grants, std::string invoke_key)
    : app_(app), grants_(grants), invoke_key_(std::move(invoke_key)) {}

void Bridge::handle_ipc(IpcRequest request, IpcResponder respond) {
  if (request.method == "OPTIONS") {
    IpcResponse response = bare_response(200, "", {});
    response.headers.emplace_back("Access-Control-Allow-Headers", "*");
    return respond(std::move(response));
  }
  if (request.method != "POST")
    return respond(text_response(405, "only POST and OPTIONS are allowed"));
  if (!request.webview_alive)
    return respond(text_response(500, "failed to acquire webview reference"));
  auto call = ipc_request_read(std::move(request));
  if (!call) return respond(text_response(500, call.error()));
  Responder responder([respond](Reply reply) { respond(reply_response(std::move(reply))); });
  // The headers and the body come last: a request without the key or the
  // grants has them never copied or read, however large or deep they are.
  if (!key_matches(call->key) || !granted(call->call, responder)) return;
  call->call.headers = ipc_headers_copy(*call);
  // The channel-data command, the one that needs no grant, reads no body.
  if (call->call.cmd != kChannelDataCommand) {
    auto body = ipc_body_read(*call);
    if (!body) return respond(text_response(500, body.error()));
    call->call.body = std::move(*body);
  }
  dispatch(std::move(call->call), std::move(responder));
}

void Bridge::handle_post_message(std::string_view text, std::string window_label,
                                 std::string page_url, std::uint64_t document, bool webview_alive,
                                 ScriptSink run_script) {
  if (!webview_alive) return;
  auto console_error = [&run_script](const std::string& failure) {
    run_script("console.error(" + json_text(Json(failure)) + ");");
  };
  auto form = post_message_read(text);
  if (!form) return console_error(form.error());
  // Nothing of the text is copied before the key has matched.
  if (!key_matches(form->key)) return;
  Call call = call_of(*form, std::move(window_label), std::move(page_url), document);
  const bool direct = form->custom_protocol_blocked || call.cmd == kChannelDataCommand;
  const std::uint32_t callback = call.callback;
  const std::uint32_t error = call.error;
  Responder responder([this, direct, callback, error, document, run_script](Reply reply) {
    if (std::holds_alternative<CommandError>(reply)) {
      return run_script(run_callback_script(error, reply_value_text(reply)));
    }
    const auto* json = std::get_if<JsonReply>(&reply);
    const bool structured = !json || json->text.starts_with('{') || json->text.starts_with('[');
    if (direct || !structured) {
      return run_script(run_callback_script(callback, reply_value_text(reply)));
    }
    // Objects, arrays and bytes wait on the native side until the
    // document that asked fetches them; the script reaches it alone.
    const std::uint32_t id = store_channel_data(std::move(reply), document);
    const std::string bridge = page_object();
    run_script(bridge + ".invoke(" + json_text(Json(std::string(kChannelDataCommand))) +
               ", {}, {headers: {" + json_text(Json(std::string(kChannelIdHeader))) + ": \"" +
               std::to_string(id) + "\"}}).then(function (v) { " + bridge + ".runCallback(" +
               std::to_string(callback) + ", v); }, function (e) { " + bridge + ".runCallback(" +
               std::to_string(error) + ", e); });");
  });
  // As on the custom protocol, the headers and the payload come last: a
  // call without the key or the grants has them never built.
  if (!granted(call, responder)) return;
  if (auto taken = post_message_take(text, *form, call); !taken) {
    return console_error(taken.error());
  }
  dispatch(std::move(call), std::move(responder));
}

void Bridge::handle_native(std::string_view text, RawBodyReader raw, std::string window_label,
                           std::string page_url, std::uint64_t document, Responder respond) {
  auto form = post_message_read(text);
  if (!form) return respond.send(CommandError(form.error()));
  if (!key_matches(form->key)) return;
  Call call = call_of(*form, std::move(window_label), std::move(page_url), document);
  // As on the custom protocol, the body comes last; the channel-data
  // command reads none.
  if (!granted(call, respond)) return;
  if (auto taken = post_message_take(text, *form, call); !taken) {
    return respond.send(CommandError(taken.error()));
  }
  if (raw && call.cmd != kChannelDataCommand) {
    auto body = raw();
    if (!body) return respond.send(std::move(body.error()));
    call.body = std::move(*body);
  }
  dispatch(std::move(call), std::move(respond));
}

bool Bridge::key_matches(std::string_view key) const { return invoke_key_equal(key, invoke_key_); }

// Only as much of the page's key is read as the launch's key is long, and a
// byte more: a longer one is wrong whatever follows.
bool Bridge::key_matches(const JsonString& key) const {
  return key_matches(key.prefix(invoke_key_.size() + 1));
}

bool Bridge::granted(const Call& call, const Responder& responder) {
  if (call.cmd != kChannelDataCommand) {
    auto page = url_parse(call.page_url);
    if (!page || !grant_check(grants_, call.cmd, *page, call.window_label, call.window_label)) {
      responder.send(CommandError("Command " + call.cmd + " not allowed by ACL"));
      return false;
    }
  }
  return true;
}

void Bridge::dispatch(Call call, Responder responder) {
  if (call.cmd == kChannelDataCommand) {
    return responder.send(fetch_channel_data(call.headers, call.document));
  }
  if (call.cmd.starts_with("plugin:")) {
    // The program registers no page-reachable services of its own.
    std::string_view rest = std::string_view(call.cmd).substr(7);
    const std::string service(rest.substr(0, rest.find('|')));
    return responder.send(CommandError("plugin " + service + " not found"));
  }
  const std::string name = call.cmd;
  CommandCall command{std::move(call.cmd), std::move(call.body), std::move(call.headers), &app_,
                      responder};
  if (!command_dispatch(std::move(command))) {
    responder.send(CommandError("Command " + name + " not found"));
  }
}

std::uint32_t Bridge::store_channel_data(Reply reply, std::uint64_t document) {
  std::lock_guard lock(channel_mutex_);
  if (channel_data_.size() >= kChannelDataKept) {
    auto oldest = channel_data_.begin();
    for (auto it = channel_data_.begin(); it != channel_data_.end(); ++it) {
      if (it->second.stored < oldest->second.stored) oldest = it;
    }
    channel_data_.erase(oldest);
  }
  // A number that tells nothing of other calls.
  std::uint32_t id = 0;
  do {
    std::uint8_t bytes[sizeof id];
    platform::os_random(bytes);
    std::memcpy(&id, bytes, sizeof id);
  } while (channel_data_.contains(id));
  channel_data_.emplace(id, ChannelData{document, channel_stores_++, std::move(reply)});
  return id;
}

Reply Bridge::fetch_channel_data(const Headers& headers, std::uint64_t document) {
  auto value = headers.find(kChannelIdHeader);
  auto id = value && visible_ascii(*value) ? parse_u32(*value) : std::nullopt;
  if (!id) return CommandError("missing channel id header");
  std::lock_guard lock(channel_mutex_);
  // Another document's data is not there for this one.
  auto found = channel_data_.find(*id);
  if (found == channel_data_.end() || document == 0 || found->second.document != document) {
    return CommandError("data not found");
  }
  Reply reply = std::move(found->second.reply);
  channel_data_.erase(found);
  return reply;
}

}  // namespace kiv
