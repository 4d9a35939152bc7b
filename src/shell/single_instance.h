#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_error.h"
#include "common/known_folders.h"
#include "shell/second_launch_message.h"

namespace kiv {

// Runs the function on the main thread later; never waits for it.
using MainThreadPost = std::function<void(std::function<void()>)>;

// Called on the main thread once per hand-over, with the forwarded arguments
// and folder.
using SecondInstanceHandler = std::function<void(Forwarded)>;

// The lock file (identifier + "-sim") and the socket (identifier + "-sic"), in
// $XDG_RUNTIME_DIR, else in a private folder under the local data home.
struct SingleInstancePaths {
  std::string lock;
  std::string socket;
};
Result<SingleInstancePaths> single_instance_paths(const std::string& identifier,
                                                  const KnownFolders& folders);

struct SecondLaunchTiming {
  int tries = 40;                                   // looks for a listening receiver
  std::chrono::milliseconds pause{25};              // after each miss
  std::chrono::milliseconds timeout{10000};         // for one whole hand-over
};

// The first instance's side. It holds the lock and listens on its own thread;
// each hand-over is read, passed to the handler on the main thread, and
// answered 1 once the handler has returned. One hand-over at a time, in the
// order they connect. Senders of another user are closed unanswered.
// Destruction stops listening; the program itself keeps it to the end.
class SecondLaunchReceiver {
 public:
  ~SecondLaunchReceiver();
  SecondLaunchReceiver(const SecondLaunchReceiver&) = delete;
  SecondLaunchReceiver& operator=(const SecondLaunchReceiver&) = delete;

  struct State;
  explicit SecondLaunchReceiver(std::shared_ptr<State> state);

 private:
  std::shared_ptr<State> state_;
};

// Takes the lock. When another process holds it, answers null: this is a
// later launch. Otherwise listens and answers the receiver. Fails when the
// lock or the socket cannot be made; the text says which and why.
Result<std::unique_ptr<SecondLaunchReceiver>> single_instance_claim(
    const SingleInstancePaths& paths, SecondInstanceHandler handler, MainThreadPost post,
    SecondLaunchTiming timing = {});

enum class SendOutcome {
  kDelivered,        // the receiver answered 1
  kNoReceiver,       // nobody listened in any of the tries
  kForeignReceiver,  // another user's process listened; nothing was sent
  kFailed,           // it broke off or timed out on the way
};

// The later launch's side: looks for the receiver (tries × pause), checks
// that it runs as this user, sends one frame (tag, length, data) and waits
// for the answer, all within the timeout.
SendOutcome second_launch_send(const std::string& socket_path, std::uint32_t tag,
                               std::string_view data, SecondLaunchTiming timing = {});

}  // namespace kiv
