#include "shell/extension_calls.h"

#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "platform/memory.h"
#include "platform/os_error.h"
#include "shell/body_limits.h"

namespace kiv {
namespace {

namespace messages = page_messages;

std::string region_failure(int error) {
  return messages::kRegionFailure + platform::os_error_text(error);
}

// A native call's region, held until its reply is written into it.
struct HeldRegion {
  std::optional<RegionCache::Loan> loan;
  NativeReply reply;
  platform::SharedRegion& memory() { return loan->entry->region; }

  // The region goes back before the reply leaves, so that it is free when
  // the web process sends it with its next call.
  void send(messages::ReplyKind kind, std::string text, std::uint64_t length) {
    loan.reset();
    reply(kind, std::move(text), length);
  }
};

// Any thread: bytes go into the region, which grows when they do not fit,
// and leave the reply before it is sent, so no more copies live at a time
// than the region's and the page's.
void reply_through(HeldRegion& held, Reply reply) {
  if (auto* json = std::get_if<JsonReply>(&reply)) {
    return held.send(messages::kJson, std::move(json->text), 0);
  }
  if (auto* failure = std::get_if<CommandError>(&reply)) {
    return held.send(messages::kFailure, failure->text(), 0);
  }
  Bytes bytes = std::move(std::get<Bytes>(reply));
  if (auto reserved = held.memory().reserve(bytes.size()); !reserved) {
    return held.send(messages::kFailure, region_failure(reserved.error()), 0);
  }
  if (!bytes.empty()) std::memcpy(held.memory().data(), bytes.data(), bytes.size());
  const std::uint64_t length = bytes.size();
  Bytes().swap(bytes);
  held.send(messages::kBytes, "", length);
}

using HeldVariant = std::unique_ptr<GVariant, decltype(&g_variant_unref)>;

// The bytes of an "ay" where the message holds them, every one of them.
std::string_view bytes_of(GVariant* bytes) {
  gsize length = 0;
  const void* data = g_variant_get_fixed_array(bytes, &length, 1);
  return {static_cast<const char*>(data), length};
}

}  // namespace

void extension_invoke(GVariant* params, std::vector<platform::Fd> fds, RegionCache& regions,
                      Bridge& bridge, const std::string& label, NativeReply reply) {
  if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE(messages::kInvokeType)) ||
      fds.size() != 1) {
    return;
  }
  GVariant* text = nullptr;
  const char* url = nullptr;
  guint64 document = 0;
  gboolean has_raw = FALSE;
  guint64 raw_length = 0;
  g_variant_get(params, "(@ay&stbt)", &text, &url, &document, &has_raw, &raw_length);
  const HeldVariant held_text(text, g_variant_unref);
  if (has_raw && raw_length > kMaxBodyBytes)
    return reply(messages::kFailure, kBodyTooLarge, 0);

  auto held = std::make_shared<HeldRegion>();
  held->reply = std::move(reply);
  auto region = regions.lend(fds[0].release());
  if (!region) return held->send(messages::kFailure, region_failure(region.error()), 0);
  held->loan.emplace(std::move(*region));
  RawBodyReader raw;
  if (has_raw) {
    raw = [held, raw_length]() -> Result<Bytes> {
      if (auto mapped = held->memory().map_at_least(raw_length); !mapped) {
        return std::unexpected(CommandError(region_failure(mapped.error())));
      }
      // The body's buffer is fresh memory: see prefer_huge_pages.
      const std::uint8_t* data = held->memory().data();
      Bytes body;
      body.reserve(raw_length);
      platform::prefer_huge_pages(body.data(), raw_length);
      body.assign(data, data + raw_length);
      return body;
    };
  }
  bridge.handle_native(bytes_of(text), std::move(raw), label, url, document,
                       Responder([held](Reply answer) { reply_through(*held, std::move(answer)); }));
}

void extension_post(GVariant* params, Bridge& bridge, const std::string& label, ScriptSink answer) {
  if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE(messages::kPostType))) {
    return;
  }
  GVariant* text = nullptr;
  const char* url = nullptr;
  guint64 document = 0;
  g_variant_get(params, "(@ay&st)", &text, &url, &document);
  const HeldVariant held_text(text, g_variant_unref);
  bridge.handle_post_message(bytes_of(text), label, url, document, true, std::move(answer));
}

}  // namespace kiv
