/*
 * Keeps one instance per identifier. The first launch takes an exclusive file lock and listens on
 * a local socket from its own thread, and a later launch connects, sends one frame and waits for
 * the answer. The receiving thread reads each frame within a deadline, decodes it and posts the
 * handler to the main thread, answering only once the handler has returned. Receiver and thread
 * share State, whose mutex guards stopping. The destructor sets stopping before shutting the
 * listener, so the blocked accept returns and the thread can be joined.
 */
#include "shell/single_instance.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/local_socket.h"
#include "platform/os_error.h"
#include "platform/session_dir.h"

namespace kiv {
namespace {

using platform::Deadline;

// A frame is the tag and the data length, each 32 bits little-endian, then
// the data; the answer is the 32-bit value 1.
constexpr std::size_t kHeaderBytes = 8;
// The sender treats any other answer as a failure.
constexpr std::uint32_t kAnswer = 1;
// Data is read at most 64 KiB at a time, so a frame that announces a huge length but sends little
// costs only what arrived.
constexpr std::size_t kReadPiece = 64 * 1024;

// Byte i holds bits 8i to 8i+7, so 1543 is written as 07 06 00 00.
void put_u32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The inverse of put_u32: bytes 07 06 00 00 read back as 1543.
std::uint32_t get_u32(const std::uint8_t* in) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
  return value;
}

Deadline deadline_after(std::chrono::milliseconds span) {
  return std::chrono::steady_clock::now() + span;
}

}  // namespace

// Shared by the receiver and its thread. The thread holds a raw pointer, which stays valid because
// the destructor joins the thread before state_ can be released.
struct SecondLaunchReceiver::State {
  platform::Fd lock;
  platform::Fd listener;
  SecondInstanceHandler handler;
  MainThreadPost post;
  SecondLaunchTiming timing;
  std::thread thread;

  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;

  void serve();
  void serve_one(platform::LocalPeer peer);
  // Runs the handler on the main thread and waits until it returned; false
  // when the receiver stopped meanwhile.
  bool hand_over(Forwarded forwarded);
};

void SecondLaunchReceiver::State::serve() {
  for (;;) {
    // Blocks until a sender connects or the destructor's local_shutdown wakes it. Stopping is
    // checked after every return, so a peer accepted during shutdown is dropped.
    auto peer = platform::local_accept(listener);
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
    }
    if (!peer) {
      // Running out of descriptors is passing; anything else means the
      // socket is gone.
      if (peer.error() == EMFILE || peer.error() == ENFILE || peer.error() == ENOMEM) {
        // The pause keeps the loop from spinning while no descriptor is free.
        std::this_thread::sleep_for(timing.pause);
        continue;
      }
      return;
    }
    // Hand-overs are served one by one on this thread, so a second sender waits until the one
    // before is answered.
    serve_one(std::move(*peer));
  }
}

void SecondLaunchReceiver::State::serve_one(platform::LocalPeer peer) {
  if (peer.uid != platform::current_user()) return;
  // One deadline covers both header and data, so a sender that trickles bytes is cut off after
  // timing.timeout in all.
  const Deadline deadline = deadline_after(timing.timeout);
  std::array<std::uint8_t, kHeaderBytes> header{};
  auto got = platform::local_recv_full(peer.fd, header, deadline);
  // A short header, from a peer that closed early or a passed deadline, ends this peer without an
  // answer.
  if (!got || *got != header.size()) return;
  const std::uint32_t tag = get_u32(header.data());
  const std::uint32_t length = get_u32(header.data() + 4);
  // The buffer grows with what actually arrives, not with the announced length.
  std::string data;
  // Example: a frame announcing 0x7fffffff bytes but sending 2 grows data to 64 KiB only, and the
  // read then fails at the deadline.
  while (data.size() < length) {
    const std::size_t piece = std::min<std::size_t>(kReadPiece, length - data.size());
    const std::size_t old = data.size();
    data.resize(old + piece);
    auto read = platform::local_recv_full(
        peer.fd, {reinterpret_cast<std::uint8_t*>(data.data()) + old, piece}, deadline);
    // A read cut short leaves the peer unanswered, so its sender reports kFailed.
    if (!read || *read != piece) return;
  }
  // An unknown tag decodes to nothing. The handler is skipped, but the peer still gets the answer.
  if (auto forwarded = second_launch_decode(tag, data)) {
    // When the receiver stops during the hand-over, the peer gets no answer.
    if (!hand_over(std::move(*forwarded))) return;
  }
  std::array<std::uint8_t, 4> answer{};
  put_u32(answer.data(), kAnswer);
  (void)platform::local_send_all(peer.fd, answer, deadline_after(timing.timeout));
}

bool SecondLaunchReceiver::State::hand_over(Forwarded forwarded) {
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  // Done is shared with the posted job, so the job can still set it after hand_over returned early
  // on stopping.
  auto done = std::make_shared<Done>();
  // The job holds its own copy of the handler and the shared Done, not State, so it touches
  // nothing of the receiver when it runs late.
  post([handler = handler, forwarded = std::move(forwarded), done]() mutable {
    handler(std::move(forwarded));
    std::lock_guard lock(done->mutex);
    done->done = true;
    done->changed.notify_all();
  });
  // The sender waits for the handler, however long it takes; only stopping
  // the receiver ends the wait early.
  std::unique_lock lock(done->mutex);
  while (!done->done) {
    // Wakes at least every 100 ms to look at stopping, because the destructor never notifies
    // done->changed.
    done->changed.wait_for(lock, std::chrono::milliseconds(100));
    // mutex is taken while done->mutex is held. No shown code takes the two in the other order.
    std::lock_guard stop_lock(mutex);
    if (stopping) return false;
  }
  return true;
}

SecondLaunchReceiver::SecondLaunchReceiver(std::shared_ptr<State> state)
    : state_(std::move(state)) {}

SecondLaunchReceiver::~SecondLaunchReceiver() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  // Shutting the listener wakes the thread blocked in local_accept. stopping is already set, so
  // serve returns instead of retrying.
  platform::local_shutdown(state_->listener);
  // Joining before state_ is released keeps the thread's raw pointer valid.
  if (state_->thread.joinable()) state_->thread.join();
}

Result<SingleInstancePaths> single_instance_paths(const std::string& identifier,
                                                  const KnownFolders& folders) {
  // With data_home "/h" and identifier "id" the parent is "/h/id", and the tests show session_dir
  // adding "run" under it when no runtime folder qualifies.
  const std::string parent =
      folders.data_home ? *folders.data_home + "/" + identifier : std::string();
  auto dir = platform::session_dir(parent, "run");
  if (!dir) return fail("no folder for the single-instance lock: " + platform::os_error_text(dir.error()));
  // For identifier "id" in folder "/r": lock "/r/id-sim" and socket "/r/id-sic".
  return SingleInstancePaths{*dir + "/" + identifier + "-sim", *dir + "/" + identifier + "-sic"};
}

Result<std::unique_ptr<SecondLaunchReceiver>> single_instance_claim(
    const SingleInstancePaths& paths, SecondInstanceHandler handler, MainThreadPost post,
    SecondLaunchTiming timing) {
  auto lock = platform::lock_file_exclusive(paths.lock);
  if (!lock) {
    // Only EWOULDBLOCK counts as a lock held elsewhere; any other error is a failure.
    if (lock.error() == EWOULDBLOCK) return nullptr;
    return fail("cannot lock " + paths.lock + ": " + platform::os_error_text(lock.error()));
  }
  // Only the lock holder gets here. The tests show that a socket file left by a gone instance does
  // not stop it from listening.
  auto listener = platform::local_listen(paths.socket);
  if (!listener) {
    return fail("cannot listen at " + paths.socket + ": " +
                platform::os_error_text(listener.error()));
  }
  auto state = std::make_shared<SecondLaunchReceiver::State>();
  state->lock = std::move(*lock);
  state->listener = std::move(*listener);
  state->handler = std::move(handler);
  state->post = std::move(post);
  state->timing = timing;
  // The thread starts last, once every field it reads is set.
  state->thread = std::thread([raw = state.get()] { raw->serve(); });
  return std::make_unique<SecondLaunchReceiver>(std::move(state));
}

SendOutcome second_launch_send(const std::string& socket_path, std::uint32_t tag,
                               std::string_view data, SecondLaunchTiming timing) {
  platform::Fd fd;
  // Up to tries connects, with a pause after each miss. The defaults of 40 × 25 ms give a first
  // instance that is still starting about one second to begin listening.
  for (int attempt = 0; attempt < timing.tries && !fd; ++attempt) {
    if (auto connected = platform::local_connect(socket_path)) {
      fd = std::move(*connected);
    } else {
      std::this_thread::sleep_for(timing.pause);
    }
  }
  if (!fd) return SendOutcome::kNoReceiver;
  // The paths of a later launch's PDFs are the user's business: they go only
  // to a listener of the same user.
  const auto listener_user = platform::local_peer_user(fd);
  // A listener whose user cannot be told counts as foreign too.
  if (!listener_user || *listener_user != platform::current_user()) {
    return SendOutcome::kForeignReceiver;
  }
  // The length field is 32 bits, so longer data is refused before anything is sent.
  if (data.size() > UINT32_MAX) return SendOutcome::kFailed;

  // One deadline covers sending the frame and reading the answer, so the handler's time counts
  // against it. A 1500 ms handler against a 300 ms timeout gives kFailed.
  const Deadline deadline = deadline_after(timing.timeout);
  std::vector<std::uint8_t> frame(kHeaderBytes + data.size());
  put_u32(frame.data(), tag);
  put_u32(frame.data() + 4, static_cast<std::uint32_t>(data.size()));
  std::copy(data.begin(), data.end(), frame.begin() + kHeaderBytes);
  if (!platform::local_send_all(fd, frame, deadline)) return SendOutcome::kFailed;
  std::array<std::uint8_t, 4> answer{};
  auto got = platform::local_recv_full(fd, answer, deadline);
  if (!got || *got != answer.size() || get_u32(answer.data()) != kAnswer) {
    return SendOutcome::kFailed;
  }
  return SendOutcome::kDelivered;
}

}  // namespace kiv
