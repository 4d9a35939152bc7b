#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/app.h"
#include "common/headers.h"
#include "common/reply.h"
#include "shell/grants.h"
#include "shell/json_scanner.h"

namespace kiv {

// Reads a request's body when asked, at most `limit` bytes: the bytes, or
// none when the body is longer. Asked at most once, on the main thread,
// before the request is answered.
using BodyReader = std::function<std::optional<Bytes>(std::size_t limit)>;

// A reader of a body already in memory.
BodyReader body_of(Bytes bytes);

// Shows each of a request's headers to `visit`, name and value, in arrival
// order, where the web view keeps them: nothing is copied to look at them.
// Called only while the request is handled, on the main thread.
using HeaderVisit = std::function<void(std::string_view name, std::string_view value)>;
using HeaderWalk = std::function<void(const HeaderVisit& visit)>;

// A walk over headers already in memory.
HeaderWalk headers_of(Headers headers);

// Reads the raw body of a native-road call out of its shared memory when
// asked: the bytes, or the failure the page receives. Asked at most once, and
// only for a call that may have its body.
using RawBodyReader = std::function<Result<Bytes>()>;

// A request of the "ipc" URI scheme as the web view hands it over.
struct IpcRequest {
  std::string method;         // "POST", "OPTIONS", ...
  std::string url;            // ipc://localhost/<command as a URI component>
  HeaderWalk headers;         // as received, "Origin" included; none: no headers
  BodyReader body;            // read only once the request may have it; none: no body
  std::string window_label;   // the label of the calling window and its web view
  std::string page_url;       // the URL the web view shows; the grant check itself uses "Origin"
  bool webview_alive = true;  // false once the web view that owns the scheme is gone
};

// The answer to one "ipc" request.
struct IpcResponse {
  int status = 200;
  std::string content_type;  // also among the headers as "Content-Type"
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;
};

using IpcResponder = std::function<void(IpcResponse)>;
// Runs a script text in the calling page without awaiting its result.
using ScriptSink = std::function<void(std::string)>;

// The native side of the page bridge: checks a page's call (invoke key, origin,
// grants) and hands it to the command table, then carries the one reply back.
// Calls arrive on the main thread; responders and script sinks may be called
// later from any thread, and the GUI adapter moves them to the main thread.
class Bridge {
 public:
  Bridge(App& app, const GrantTable& grants, std::string invoke_key);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Answers a custom-scheme request through `respond`, exactly once, except
  // that a request with a wrong invoke key is dropped: `respond` is released
  // without being called. Of the headers only those the checks need are
  // looked up, and none is copied until the key and the grants have passed;
  // headers beyond kMaxHeaderBytes are refused first. The body is read only
  // after the headers, the key and the grants have passed, and only up to
  // kMaxBodyBytes.
  void handle_ipc(IpcRequest request, IpcResponder respond);

  // Handles a text from the page's message channel, posted by the document
  // `document` (a number the web-process extension gives each document, never
  // 0). Answers by one script through `run_script` (none for a dropped
  // request), meant for that document alone. No string of the text is
  // copied before the key has matched, and the headers and the payload are
  // built only after the form, the key and the grants have passed.
  void handle_post_message(std::string_view text, std::string window_label, std::string page_url,
                           std::uint64_t document, bool webview_alive, ScriptSink run_script);

  // Handles a call of the native road from the document `document`: the
  // message-channel form, with the raw body read by `raw`, when there is one,
  // in place of its payload. Answers through `respond` once with the
  // command's own reply, a form that cannot be read as a failure with its
  // text; a call with a wrong key is dropped with its payload and body
  // unread, a call without the grants refused so.
  void handle_native(std::string_view text, RawBodyReader raw, std::string window_label,
                     std::string page_url, std::uint64_t document, Responder respond);

  const std::string& invoke_key() const { return invoke_key_; }

  // One checked call on its way to a command, from either road.
  struct Call {
    std::string cmd;
    Body body;
    Headers headers;
    std::string page_url;
    std::string window_label;
    std::uint32_t callback = 0;
    std::uint32_t error = 0;
    std::uint64_t document = 0;  // the calling document; 0 on the custom protocol
  };

  // Channel data waits for the document that asked for it, and a document
  // that has gone never fetches it: only the newest this many wait.
  static constexpr std::size_t kChannelDataKept = 16;

 private:
  // Whether a key a page gave is the launch's; a call with another is
  // dropped unanswered.
  bool key_matches(std::string_view key) const;
  bool key_matches(const JsonString& key) const;
  // Whether a call with the key may go on to its command: one the grants do
  // not allow is refused through `responder`.
  bool granted(const Call& call, const Responder& responder);
  void dispatch(Call call, Responder responder);
  Reply fetch_channel_data(const Headers& headers, std::uint64_t document);
  std::uint32_t store_channel_data(Reply reply, std::uint64_t document);

  struct ChannelData {
    std::uint64_t document;
    std::uint64_t stored;  // order of storing, to let the oldest go first
    Reply reply;
  };

  App& app_;
  const GrantTable& grants_;
  const std::string invoke_key_;
  std::mutex channel_mutex_;
  std::uint64_t channel_stores_ = 0;
  std::map<std::uint32_t, ChannelData> channel_data_;
};

}  // namespace kiv
