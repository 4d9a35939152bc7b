#include "gui/extension_messages.h"

#include <gio/gunixfdlist.h>

#include <cstring>
#include <memory>
#include <optional>

#include "gui/main_thread.h"
#include "gui/main_window.h"
#include "platform/memory.h"
#include "platform/os_error.h"
#include "shell/bridge.h"
#include "shell/region_cache.h"
#include "webext/page_messages.h"

namespace kiv {
namespace {

namespace messages = page_messages;

RegionCache& regions() {
  static RegionCache cache;
  return cache;
}

// A native call's message and region, let go of on the main thread whether
// or not the bridge answered: a dropped call is released unanswered.
struct HeldCall {
  WebKitUserMessage* message = nullptr;
  std::optional<RegionCache::Loan> region;
  platform::SharedRegion& memory() { return region->entry->region; }
  ~HeldCall() {
    main_thread_post([message = message] { g_object_unref(message); });
  }
};

void send_reply(const std::shared_ptr<HeldCall>& held, messages::ReplyKind kind, std::string text,
                std::uint64_t length) {
  main_thread_post([held, kind, text = std::move(text), length] {
    // The region goes back before the page can send it with its next call,
    // whenever the command lets go of its responder.
    held->region.reset();
    webkit_user_message_send_reply(
        held->message,
        webkit_user_message_new(messages::kReply,
                                g_variant_new(messages::kReplyType, kind, text.c_str(), length)));
  });
}

std::string region_failure(int error) {
  return messages::kRegionFailure + platform::os_error_text(error);
}

// Any thread: bytes go into the region, which grows when they do not fit,
// and leave the reply before it is sent, so no more copies live at a time
// than the region's and the page's.
void reply_through(const std::shared_ptr<HeldCall>& held, Reply reply) {
  if (auto* json = std::get_if<JsonReply>(&reply)) {
    return send_reply(held, messages::kJson, std::move(json->text), 0);
  }
  if (auto* failure = std::get_if<CommandError>(&reply)) {
    return send_reply(held, messages::kFailure, failure->text(), 0);
  }
  Bytes bytes = std::move(std::get<Bytes>(reply));
  if (auto reserved = held->memory().reserve(bytes.size()); !reserved) {
    return send_reply(held, messages::kFailure, region_failure(reserved.error()), 0);
  }
  if (!bytes.empty()) std::memcpy(held->memory().data(), bytes.data(), bytes.size());
  const std::uint64_t length = bytes.size();
  Bytes().swap(bytes);
  send_reply(held, messages::kBytes, "", length);
}

void native_call(WebKitUserMessage* message, Bridge& bridge, const std::string& label) {
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(messages::kInvokeType)) || !fds ||
      g_unix_fd_list_get_length(fds) != 1) {
    return;
  }
  const char* text = nullptr;
  const char* url = nullptr;
  gboolean has_raw = FALSE;
  guint64 raw_length = 0;
  g_variant_get(params, "(&s&sbt)", &text, &url, &has_raw, &raw_length);

  auto held = std::make_shared<HeldCall>();
  held->message = WEBKIT_USER_MESSAGE(g_object_ref(message));
  auto region = regions().lend(g_unix_fd_list_get(fds, 0, nullptr));
  if (!region) return send_reply(held, messages::kFailure, region_failure(region.error()), 0);
  held->region.emplace(std::move(*region));
  std::optional<Bytes> raw;
  if (has_raw) {
    if (auto mapped = held->memory().map_at_least(raw_length); !mapped) {
      return send_reply(held, messages::kFailure, region_failure(mapped.error()), 0);
    }
    // The body's buffer is fresh memory: see prefer_huge_pages.
    const std::uint8_t* data = held->memory().data();
    raw.emplace();
    raw->reserve(raw_length);
    platform::prefer_huge_pages(raw->data(), raw_length);
    raw->assign(data, data + raw_length);
  }
  bridge.handle_native(text, std::move(raw), label, url,
                       Responder([held](Reply reply) { reply_through(held, std::move(reply)); }));
}

void post_message(WebKitUserMessage* message, Bridge& bridge, const std::string& label) {
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(messages::kPostType))) return;
  const char* text = nullptr;
  const char* url = nullptr;
  g_variant_get(params, "(&s&s)", &text, &url);
  bridge.handle_post_message(text, label, url, true, [](std::string script) {
    main_thread_post([script = std::move(script)] {
      if (WebKitWebView* target = main_window_view()) {
        webkit_web_view_evaluate_javascript(target, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
      }
    });
  });
}

}  // namespace

bool extension_message_handle(WebKitUserMessage* message, Bridge& bridge,
                              const std::string& label) {
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, messages::kInvoke) == 0) {
    native_call(message, bridge, label);
    return true;
  }
  if (g_strcmp0(name, messages::kPost) == 0) {
    post_message(message, bridge, label);
    return true;
  }
  return false;
}

}  // namespace kiv
