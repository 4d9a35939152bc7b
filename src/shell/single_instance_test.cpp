#include "shell/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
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
  JobThread() : thread_([this] { loop(); }) {}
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
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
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
  EXPECT_EQ(second_launch_send(paths_.socket, kSecondLaunchTag, "/f\0a"s),
            SendOutcome::kDelivered);
}

TEST_F(SingleInstanceTest, HandOverReachesTheHandlerAndIsAnsweredAfterIt) {
  auto receiver = single_instance_claim(paths_, received_.handler(300ms), main_.post());
  ASSERT_TRUE(receiver.has_value());
  const std::string text = second_launch_text("/home/u", {"/bin/kiv-pdf", "a.pdf", "b.pdf"});
  EXPECT_EQ(second_launch_send(paths_.socket, kSecondLaunchTag, text), SendOutcome::kDelivered);
  // The answer came only after the handler had returned.
  ASSERT_EQ(received_.get().size(), 1u);
  EXPECT_EQ(received_.get()[0], (Forwarded{{"/bin/kiv-pdf", "a.pdf", "b.pdf"}, "/home/u"}));

  EXPECT_EQ(second_launch_send(paths_.socket, kSecondLaunchOlderTag, "/d|/bin/kiv|c.pdf\0x"s),
            SendOutcome::kDelivered);
  // An unknown tag is answered and changes nothing.
  EXPECT_EQ(second_launch_send(paths_.socket, 7, "/d\0x"s), SendOutcome::kDelivered);
  ASSERT_EQ(received_.get().size(), 2u);
  EXPECT_EQ(received_.get()[1], (Forwarded{{"/bin/kiv", "c.pdf"}, "/d"}));
}

TEST_F(SingleInstanceTest, LargeTextsAndSeveralSendersArriveWhole) {
  auto receiver = single_instance_claim(paths_, received_.handler(), main_.post());
  ASSERT_TRUE(receiver.has_value());
  const std::string long_arg(3 * 1024 * 1024 + 17, 'x');
  std::vector<std::thread> senders;
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back([&, i] {
      EXPECT_EQ(second_launch_send(paths_.socket, kSecondLaunchTag,
                                   second_launch_text("/d" + std::to_string(i), {"p", long_arg})),
                SendOutcome::kDelivered);
    });
  }
  for (auto& t : senders) t.join();
  auto calls = received_.get();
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
  const SecondLaunchTiming quick{5, 10ms, 300ms};
  auto receiver = single_instance_claim(paths_, received_.handler(1500ms), main_.post(), quick);
  ASSERT_TRUE(receiver.has_value());
  EXPECT_EQ(second_launch_send(paths_.socket, kSecondLaunchTag, "/d\0x"s, quick),
            SendOutcome::kFailed);
}

TEST_F(SingleInstanceTest, BrokenSendersDoNotStopTheReceiver) {
  const SecondLaunchTiming quick{5, 10ms, 300ms};
  auto receiver = single_instance_claim(paths_, received_.handler(), main_.post(), quick);
  ASSERT_TRUE(receiver.has_value());
  {
    // A header cut short, then a frame that announces more than it sends.
    auto fd = platform::local_connect(paths_.socket);
    ASSERT_TRUE(fd.has_value());
    const std::uint8_t partial[] = {0x07, 0x06, 0x00};
    ASSERT_TRUE(platform::local_send_all(*fd, partial, std::chrono::steady_clock::now() + 1s));
  }
  {
    auto fd = platform::local_connect(paths_.socket);
    ASSERT_TRUE(fd.has_value());
    const std::uint8_t lying[] = {0x07, 0x06, 0, 0, 0xff, 0xff, 0xff, 0x7f, '/', 'd'};
    ASSERT_TRUE(platform::local_send_all(*fd, lying, std::chrono::steady_clock::now() + 1s));
    // Left open: the receiver gives up at its own timeout.
    EXPECT_EQ(second_launch_send(paths_.socket, kSecondLaunchTag, "/ok\0p"s),
              SendOutcome::kDelivered);
  }
  ASSERT_EQ(received_.get().size(), 1u);
  EXPECT_EQ(received_.get()[0].folder, "/ok");
}

TEST(SingleInstancePaths, UsePrivateFolderWithoutRuntimeDir) {
  test::TempDir dir;
  KnownFolders folders;
  folders.data_home = dir.str();
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_value = saved ? saved : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  auto paths = single_instance_paths("com.example.kiv", folders);
  ASSERT_TRUE(paths.has_value()) << paths.error().text();
  EXPECT_EQ(paths->lock, dir.str() + "/com.example.kiv/run/com.example.kiv-sim");
  EXPECT_EQ(paths->socket, dir.str() + "/com.example.kiv/run/com.example.kiv-sic");
  EXPECT_EQ(std::filesystem::status(dir / "com.example.kiv/run").permissions(),
            std::filesystem::perms::owner_all);

  // A fallback folder that others may enter is refused, not used.
  std::filesystem::permissions(dir / "com.example.kiv/run", std::filesystem::perms::all);
  EXPECT_FALSE(single_instance_paths("com.example.kiv", folders).has_value());

  ::setenv("XDG_RUNTIME_DIR", dir.str().c_str(), 1);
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
