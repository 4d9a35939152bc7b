// libFuzzer target for reading replies of the local model server: splitting
// head from body, the status word and chunked decoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ai/http_reply.h"
#include "common/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kiv::Bytes input(data, data + size);

  // De-chunking only ever drops framing: never more bytes than it was given.
  const auto decoded = kiv::chunked_decode(input);
  if (decoded && decoded->size() > size) std::abort();
  if (!decoded && decoded.error().text() != "bad chunk") std::abort();

  const auto body = kiv::http_reply_body(input);
  if (body) {
    if (body->size() > size) std::abort();
  } else {
    const std::string& text = body.error().text();
    if (text != "no answer" && text != "no status" && text != "bad chunk" &&
        text.rfind("engine ", 0) != 0) {
      std::abort();
    }
  }

  (void)kiv::http_status_of(
      kiv::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
