/*
 * Tests the single-instance lock, the socket hand-over and the choice of paths with real files,
 * sockets and threads. JobThread plays the main thread that posted handler jobs run on, and
 * Received records what the handler got. Each test can then claim a receiver, send with
 * second_launch_send, and check both the outcome and the recorded calls. Short timings make
 * timeouts and missing receivers quick to reach. The tests that need a second user fork a child
 * that changes user, and run only as root.
 */
#include "shell/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/local_socket.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Stands in for the main thread: runs posted jobs one at a time, in order.
class JobThread {
 public:
  // thread_ is declared last, so the mutex, queue and stop_ exist before loop starts.
  JobThread() : thread_([this] { loop(); }) {}
  // Jobs already queued still run before the thread ends, because loop returns only on an empty
  // queue.
  ~JobThread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  MainThreadPost post() {
    return [this](std::function<void()> job) {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      changed_.notify_all();
    };
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      // The queue is empty here only when stop_ is set.
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      // The job runs without the lock, so it can post further jobs without blocking on the mutex.
      lock.unlock();
      job();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

// Collects what the handler was given.
struct Received {
  std::mutex mutex;
  std::vector<Forwarded> calls;
  // delay slows the handler, which shows whether the sender's answer waits for it or times out.
  SecondInstanceHandler handler(std::chrono::milliseconds delay = 0ms) {
    return [this, delay](Forwarded forwarded) {
      std::this_thread::sleep_for(delay);
      std::lock_guard lock(mutex);
      calls.push_back(std::move(forwarded));
    };
  }
  std::vector<Forwarded> get() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  // dir_ is declared before paths_, so the paths are built from an existing TempDir.
  SingleInstanceTest() : paths_{(dir_ / "id-sim").string(), (dir_ / "id-sic").string()} {}
  test::TempDir dir_;
  SingleInstancePaths paths_;
  // Declared before the job thread, so that the thread has finished every
  // hand-over job before what the jobs write into is gone.
  Received received_;
  JobThread main_;
};

TEST_F(SingleInstanceTest, FirstClaimListensAndLaterClaimsAreLaterLaunches) {
  auto first = single_instance_claim(paths_, received_.handler(), main_.post());
  ASSERT_TRUE(first.has_value()) << first.error().text();
  ASSERT_NE(*first, nullptr);
  // The test expects null while first holds the lock, even though the second claim comes from this
  // same process.
  auto later = single_instance_claim(paths_, received_.handler(), main_.post());
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(*later, nullptr);

  // Once the first instance is gone, the next launch is the first again,
  // although its socket file is still there.
  first->reset();
  ASSERT_TRUE(std::filesystem::exists(paths_.socket));
  auto next = single_instance_claim(paths_, received_.handler(), main_.post());
  ASSERT_TRUE(next.has_value()) << next.error().text();
  EXPECT_NE(*next, nullptr);
  // The new receiver answers, so it listens at the old path again.
  EXPECT_EQ(second_launch_send(paths_.socket, kSecondLaunchTag, "/f\0a"s),
            SendOutcome::kDelivered);
}

TEST_F(SingleInstanceTest, HandOverReachesTheHandlerAndIsAnsweredAfterIt) {
  // The handler sleeps 300 ms. If kDelivered came before the handler returned, the check below
  // would find no recorded call.
  auto receiver = single_instance_claim(paths_, received_.handler(300ms), main_.post());
  ASSERT_TRUE(receiver.has_value());
  const std::string text = second_launch_text("/home/u", {"/bin/kiv-pdf", "a.pdf", "b.pdf"});
  EXPECT_EQ(second_launch_send(paths_.socket, kSecondLaunchTag, text), SendOutcome::kDelivered);
  // The answer came only after the handler had returned.
  ASSERT_EQ(received_.get().size(), 1u);
  EXPECT_EQ(received_.get()[0], (Forwarded{{"/bin/kiv-pdf", "a.pdf", "b.pdf"}, "/home/u"}));

  // The older form: '|' separates the pieces, and bytes after the NUL are dropped.
  EXPECT_EQ(second_launch_send(paths_.socket, kSecondLaunchOlderTag, "/d|/bin/kiv|c.pdf\0x"s),
            SendOutcome::kDelivered);
  // An unknown tag is answered and changes nothing.
  EXPECT_EQ(second_launch_send(paths_.socket, 7, "/d\0x"s), SendOutcome::kDelivered);
  // Still two calls: the unknown tag added none.
  ASSERT_EQ(received_.get().size(), 2u);
  EXPECT_EQ(received_.get()[1], (Forwarded{{"/bin/kiv", "c.pdf"}, "/d"}));
}

TEST_F(SingleInstanceTest, LargeTextsAndSeveralSendersArriveWhole) {
  auto receiver = single_instance_claim(paths_, received_.handler(), main_.post());
  ASSERT_TRUE(receiver.has_value());
  // With "/dN", "p" and the two NULs the text is 3145751 bytes. The receiver reads it in 49
  // pieces, 48 of 64 KiB and a last one of 23 bytes.
  const std::string long_arg(3 * 1024 * 1024 + 17, 'x');
  std::vector<std::thread> senders;
  // Four senders at once. The receiver serves them one at a time, so some wait, within the default
  // 10 s timeout, while earlier ones are read and handled.
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back([&, i] {
      EXPECT_EQ(second_launch_send(paths_.socket, kSecondLaunchTag,
                                   second_launch_text("/d" + std::to_string(i), {"p", long_arg})),
                SendOutcome::kDelivered);
    });
  }
  for (auto& t : senders) t.join();
  auto calls = received_.get();
  // Each sender was handled once. The order is not fixed, so only the contents are checked.
  ASSERT_EQ(calls.size(), 4u);
  for (const auto& call : calls) {
    ASSERT_EQ(call.args.size(), 2u);
    EXPECT_EQ(call.args[1], long_arg);
  }
}

TEST_F(SingleInstanceTest, NoReceiverEndsTheSearchUnsent) {
  // The lock is held but nobody listens, as while a first instance starts.
  const SecondLaunchTiming quick{5, 10ms, 1000ms};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(second_launch_send(paths_.socket, kSecondLaunchTag, "/d", quick),
            SendOutcome::kNoReceiver);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST_F(SingleInstanceTest, SenderStopsWaitingAfterTheTimeout) {
  // A 300 ms timeout against a handler that sleeps 1500 ms: the sender's deadline passes before
  // any answer.
  const SecondLaunchTiming quick{5, 10ms, 300ms};
  // At the end of the test, the receiver's destructor ends the wait in hand_over, while the
  // handler job still finishes on the job thread before received_ goes.
  auto receiver = single_instance_claim(paths_, received_.handler(1500ms), main_.post(), quick);
  ASSERT_TRUE(receiver.has_value());
  EXPECT_EQ(second_launch_send(paths_.socket, kSecondLaunchTag, "/d\0x"s, quick),
            SendOutcome::kFailed);
}

TEST_F(SingleInstanceTest, BrokenSendersDoNotStopTheReceiver) {
  // The receiver's own 300 ms timeout is what ends its wait on the lying frame.
  const SecondLaunchTiming quick{5, 10ms, 300ms};
  auto receiver = single_instance_claim(paths_, received_.handler(), main_.post(), quick);
  ASSERT_TRUE(receiver.has_value());
  {
    // A header cut short, then a frame that announces more than it sends.
    auto fd = platform::local_connect(paths_.socket);
    ASSERT_TRUE(fd.has_value());
    // Three of the eight header bytes, then the scope ends and fd with it.
    const std::uint8_t partial[] = {0x07, 0x06, 0x00};
    ASSERT_TRUE(platform::local_send_all(*fd, partial, std::chrono::steady_clock::now() + 1s));
  }
  {
    auto fd = platform::local_connect(paths_.socket);
    ASSERT_TRUE(fd.has_value());
    // Tag 1543 (07 06 00 00), then the length 0x7fffffff, then two bytes. The receiver waits for
    // data that never comes, until its deadline.
    const std::uint8_t lying[] = {0x07, 0x06, 0, 0, 0xff, 0xff, 0xff, 0x7f, '/', 'd'};
    ASSERT_TRUE(platform::local_send_all(*fd, lying, std::chrono::steady_clock::now() + 1s));
    // Left open: the receiver gives up at its own timeout.
    EXPECT_EQ(second_launch_send(paths_.socket, kSecondLaunchTag, "/ok\0p"s),
              SendOutcome::kDelivered);
  }
  // Neither broken frame reached the handler.
  ASSERT_EQ(received_.get().size(), 1u);
  EXPECT_EQ(received_.get()[0].folder, "/ok");
}

// Sets $XDG_RUNTIME_DIR (or removes it) for one scope.
class RuntimeDirSetting {
 public:
  // The current value is saved first, so the destructor can put it back.
  explicit RuntimeDirSetting(std::optional<std::string> value) {
    if (const char* saved = std::getenv("XDG_RUNTIME_DIR")) saved_ = saved;
    if (value) {
      ::setenv("XDG_RUNTIME_DIR", value->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  ~RuntimeDirSetting() {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  RuntimeDirSetting(const RuntimeDirSetting&) = delete;
  RuntimeDirSetting& operator=(const RuntimeDirSetting&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Another local user to act as, when this process may become one.
constexpr uid_t kOtherUser = 65534;
// Only root can switch to kOtherUser in the forked child or chown a folder to it.
bool can_act_as_another_user() { return ::geteuid() == 0; }

TEST_F(SingleInstanceTest, ALongHomeFolderStillListens) {
  // Without a runtime folder the socket lies in the data home, whose path may
  // be longer than a socket address holds.
  RuntimeDirSetting no_runtime(std::nullopt);
  KnownFolders folders;
  // A 120-character folder name makes the socket path longer than sun_path can hold, as the
  // assertion below checks.
  folders.data_home = (dir_ / std::string(120, 'h') / ".local/share").string();
  auto paths = single_instance_paths("com.example.kiv", folders);
  ASSERT_TRUE(paths.has_value()) << paths.error().text();
  ASSERT_GT(paths->socket.size(), sizeof(sockaddr_un::sun_path));

  // The claim must still listen at that long path, and a later send must still reach it.
  auto first = single_instance_claim(*paths, received_.handler(), main_.post());
  ASSERT_TRUE(first.has_value()) << first.error().text();
  ASSERT_NE(*first, nullptr);
  EXPECT_TRUE(std::filesystem::is_socket(paths->socket));
  EXPECT_EQ(second_launch_send(paths->socket, kSecondLaunchTag, "/long\0a.pdf"s),
            SendOutcome::kDelivered);
  ASSERT_EQ(received_.get().size(), 1u);
  EXPECT_EQ(received_.get()[0], (Forwarded{{"a.pdf"}, "/long"}));
  auto later = single_instance_claim(*paths, received_.handler(), main_.post());
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(*later, nullptr);
}

TEST_F(SingleInstanceTest, ALaterLaunchSendsNothingToAnotherUsersListener) {
  if (!can_act_as_another_user()) GTEST_SKIP() << "needs to act as a second user";
  // A shared folder, as a runtime folder open to all would be.
  const auto shared = dir_ / "shared";
  std::filesystem::create_directory(shared);
  ASSERT_EQ(::chmod(dir_.str().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string socket_path = (shared / "id-sic").string();

  // The other user's listener counts the bytes it is sent.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed, so a path shorter than sun_path stays NUL-terminated.
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size());
  // The child writes through the pipe twice: once when it listens, then with the number of bytes
  // it received.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t listener = ::fork();
  ASSERT_GE(listener, 0);
  if (listener == 0) {
    // Only system calls from here on: this is the child of a threaded process.
    ::close(report[0]);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // The group is changed before the user, because after setuid the child could no longer change
    // its group.
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0 || fd < 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
      ::_exit(2);
    }
    long received = 0;
    (void)!::write(report[1], &received, sizeof received);  // listening
    pollfd waiting{fd, POLLIN, 0};
    // Waits up to 5 s for a connection. Without one, the child reports 0.
    if (::poll(&waiting, 1, 5000) == 1) {
      const int peer = ::accept(fd, nullptr, nullptr);
      char buffer[4096];
      for (;;) {
        pollfd reading{peer, POLLIN, 0};
        // A 3 s quiet spell ends the count, so a peer that keeps the connection open cannot hold
        // the child.
        if (::poll(&reading, 1, 3000) != 1) break;
        const ssize_t n = ::read(peer, buffer, sizeof buffer);
        if (n <= 0) break;
        received += n;
      }
    }
    (void)!::write(report[1], &received, sizeof received);
    ::_exit(0);
  }
  ::close(report[1]);
  long value = -1;
  // The first report means the child listens, so the send below finds it.
  ASSERT_EQ(::read(report[0], &value, sizeof value), static_cast<ssize_t>(sizeof value));

  const SecondLaunchTiming quick{5, 10ms, 1000ms};
  // The sender connects, finds that the listener's user is not its own, and returns before writing
  // anything.
  EXPECT_EQ(second_launch_send(socket_path, kSecondLaunchTag,
                               second_launch_text("/home/me", {"kiv-pdf", "private.pdf"}), quick),
            SendOutcome::kForeignReceiver);
  ASSERT_EQ(::read(report[0], &value, sizeof value), static_cast<ssize_t>(sizeof value));
  // The second report must be 0: the child read nothing before the connection closed or went
  // quiet.
  EXPECT_EQ(value, 0) << "bytes sent to another user's listener";
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(listener, &status, 0), listener);
  // Exit status 2 would mean the child could not switch user or could not listen.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Each case makes a runtime folder with the given mode and owner and points XDG_RUNTIME_DIR at it.
// It then expects the socket there when used is true, and the fallback under the data home when it
// is false.
TEST(SingleInstancePaths, RuntimeFolderIsUsedOnlyWhenTheUsersOwnAndClosedToOthers) {
  test::TempDir dir;
  KnownFolders folders;
  folders.data_home = dir.str();
  // The fallback path: the data home, the identifier, "run", then identifier plus "-sic".
  const std::string fallback = dir.str() + "/com.example.kiv/run/com.example.kiv-sic";
  struct Case {
    const char* name;
    std::filesystem::perms mode;
    bool other_owner;
    bool used;
  };
  using std::filesystem::perms;
  const Case cases[] = {
      {"private", perms::owner_all, false, true},
      {"readable by others",
       perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
           perms::others_exec,
       false, true},
      {"shared with the sticky bit", perms::all | perms::sticky_bit, false, false},
      {"writable by the group", perms::owner_all | perms::group_all, false, false},
      {"another user's", perms::owner_all, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The other-owner case needs root for chown, so without it the case is skipped.
    if (c.other_owner && !can_act_as_another_user()) continue;
    const auto runtime = dir / "runtime" / c.name;
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, c.mode);
    if (c.other_owner) {
      ASSERT_EQ(::chown(runtime.c_str(), kOtherUser, kOtherUser), 0);
    }
    // Each case's setting is undone when it goes out of scope at the end of that case.
    RuntimeDirSetting setting(runtime.string());
    auto paths = single_instance_paths("com.example.kiv", folders);
    ASSERT_TRUE(paths.has_value()) << paths.error().text();
    EXPECT_EQ(paths->socket, c.used ? runtime.string() + "/com.example.kiv-sic" : fallback);
  }
}

TEST(SingleInstancePaths, UsePrivateFolderWithoutRuntimeDir) {
  test::TempDir dir;
  KnownFolders folders;
  folders.data_home = dir.str();
  // Saved so the end of the test can put it back.
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_value = saved ? saved : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  auto paths = single_instance_paths("com.example.kiv", folders);
  ASSERT_TRUE(paths.has_value()) << paths.error().text();
  EXPECT_EQ(paths->lock, dir.str() + "/com.example.kiv/run/com.example.kiv-sim");
  EXPECT_EQ(paths->socket, dir.str() + "/com.example.kiv/run/com.example.kiv-sic");
  // The fallback folder is made for its owner alone (rwx------).
  EXPECT_EQ(std::filesystem::status(dir / "com.example.kiv/run").permissions(),
            std::filesystem::perms::owner_all);

  // A fallback folder that others may enter is refused, not used.
  std::filesystem::permissions(dir / "com.example.kiv/run", std::filesystem::perms::all);
  // perms::all opens the folder to others, and single_instance_paths then fails instead of using
  // it.
  EXPECT_FALSE(single_instance_paths("com.example.kiv", folders).has_value());

  ::setenv("XDG_RUNTIME_DIR", dir.str().c_str(), 1);
  // With XDG_RUNTIME_DIR set to the temporary folder, the test expects that folder to qualify, and
  // the socket lies right in it.
  paths = single_instance_paths("com.example.kiv", folders);
  ASSERT_TRUE(paths.has_value());
  EXPECT_EQ(paths->socket, dir.str() + "/com.example.kiv-sic");
  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
}  // namespace kiv
