/*
 * Wraps JSON text as a reply and lets a responder deliver at most one reply.
 */
#include "common/reply.h"

namespace kiv {

Reply json_reply(const Json& value) { return JsonReply{json_text(value)}; }

void Responder::send(Reply reply) const {
  // The atomic exchange lets only the first send through; a default responder has no state and
  // drops every reply.
  if (!state_ || state_->sent.exchange(true)) return;
  state_->sink(std::move(reply));
}

}  // namespace kiv
