/*
 * The extension's invoke and post messages go to the bridge. Each message is wrapped in a shared
 * holder that every reply callback copies. Only the first reply is sent, on the main thread, and
 * whichever owner releases the holder last has the message unreferenced there too. Invoke calls
 * also receive the message's file descriptors and one region cache shared by the whole process.
 */
#include "gui/extension_messages.h"

#include <gio/gunixfdlist.h>

#include <atomic>
#include <memory>
#include <vector>

#include "gui/main_thread.h"
#include "shell/extension_calls.h"
#include "shell/region_cache.h"
#include "webext/page_messages.h"

namespace kiv {
namespace {

namespace messages = page_messages;

// A function-local static, built on first use and shared by every invoke call.
RegionCache& regions() {
  static RegionCache cache;
  return cache;
}

// A message of the extension that waits for its answer, let go of on the
// main thread whether or not it was answered: a dropped call is released
// unanswered, and the web process learns so.
struct HeldMessage {
  explicit HeldMessage(WebKitUserMessage* m) : message(WEBKIT_USER_MESSAGE(g_object_ref(m))) {}
  ~HeldMessage() {
    main_thread_post([message = message] { g_object_unref(message); });
  }
  WebKitUserMessage* message;
  std::atomic<bool> answered{false};
};

// Any thread; the first answer counts.
void answer(const std::shared_ptr<HeldMessage>& held, const char* name, GVariant* params) {
  // The exchange lets the first caller win across threads; a later reply's params are sunk and
  // freed so a floating GVariant does not leak.
  if (held->answered.exchange(true)) {
    g_variant_unref(g_variant_ref_sink(params));
    return;
  }
  // The job captures `held`, so the message stays referenced until the reply is sent; the new user
  // message takes the floating params.
  main_thread_post([held, name, params] {
    webkit_user_message_send_reply(held->message, webkit_user_message_new(name, params));
  });
}

std::vector<platform::Fd> descriptors_of(WebKitUserMessage* message) {
  std::vector<platform::Fd> fds;
  GUnixFDList* list = webkit_user_message_get_fd_list(message);
  const int count = list ? g_unix_fd_list_get_length(list) : 0;
  // g_unix_fd_list_get duplicates each descriptor, so the list keeps its own.
  for (int i = 0; i < count; ++i) fds.emplace_back(g_unix_fd_list_get(list, i, nullptr));
  return fds;
}

}  // namespace

bool extension_message_handle(WebKitUserMessage* message, Bridge& bridge,
                              const std::string& label) {
  const char* name = webkit_user_message_get_name(message);
  GVariant* params = webkit_user_message_get_parameters(message);
  if (g_strcmp0(name, messages::kInvoke) == 0) {
    auto held = std::make_shared<HeldMessage>(message);
    extension_invoke(params, descriptors_of(message), regions(), bridge, label,
                     [held](messages::ReplyKind kind, std::string text, std::uint64_t length) {
                       answer(held, messages::kReply,
                              g_variant_new(messages::kReplyType, kind, text.c_str(),
                                            static_cast<guint64>(length)));
                     });
    return true;
  }
  if (g_strcmp0(name, messages::kPost) == 0) {
    auto held = std::make_shared<HeldMessage>(message);
    extension_post(params, bridge, label, [held](std::string script) {
      answer(held, messages::kScript, g_variant_new(messages::kScriptType, script.c_str()));
    });
    return true;
  }
  return false;
}

}  // namespace kiv
