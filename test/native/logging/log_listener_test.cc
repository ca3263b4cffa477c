/*
 * Checks that removing a log listener on behalf of one dispatcher leaves a listener installed with
 * another in place. The installed listener and the logger's callback are shared by the whole
 * process, so each test reads AudioLogGetCallback to see whether forwarding is on and uninstalls
 * its listener before it ends.
 */
#include "logging/log_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace {

using voice::IAudioAddonLogListener;
using voice::InstallLogListener;
using voice::JsDispatcherRef;
using voice::JsThreadDispatcher;
using voice::UninstallLogListener;
using voice::UninstallLogListenerOf;

struct Silent final : IAudioAddonLogListener {
  void OnLog(AudioLogLevel, const std::string&, const std::string&, const std::string&) override {}
};

// In each round one thread tears down another environment's listener while a second installs
// this one's; forwarding must be on afterwards every time. Nothing is logged meanwhile.
TEST(LogListener, TearingDownAnotherEnvironmentsListenerNeverSwitchesOffOneJustInstalled) {
  const int32_t level = AudioLogGetLevel();
  AudioLogSetLevel(AUDIO_LOG_NONE);
  auto anchor = std::make_shared<int>(0);
  // Stands for another environment's dispatcher; only its address is compared.
  JsDispatcherRef other(anchor, reinterpret_cast<JsThreadDispatcher*>(anchor.get()));
  auto mine = std::make_shared<Silent>();
  auto theirs = std::make_shared<Silent>();
  int broken = 0;
  for (int i = 0; i < 3000; ++i) {
    InstallLogListener({theirs, other});
    std::atomic<int> ready{0};
    // Each thread spins until both have arrived, so that the uninstall and the install overlap as
    // closely as possible.
    auto gate = [&ready] {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
    };
    std::thread teardown([&] {
      gate();
      UninstallLogListenerOf(other.get());
    });
    std::thread install([&] {
      gate();
      InstallLogListener({mine, JsDispatcherRef()});
    });
    teardown.join();
    install.join();
    // Either order must end with the bridge set: teardown first removes theirs before mine
    // arrives, while install first leaves an entry whose dispatcher does not match other.
    if (AudioLogGetCallback() != voice::AudioLogCallbackBridge) ++broken;
    UninstallLogListener();
  }
  AudioLogSetLevel(level);
  EXPECT_EQ(broken, 0);
}

TEST(LogListener, UninstallOfAnotherEnvironmentLeavesTheCurrentListener) {
  auto anchor = std::make_shared<int>(0);
  // This is the address of an int, so it must never be dereferenced as a dispatcher.
  JsDispatcherRef other(anchor, reinterpret_cast<JsThreadDispatcher*>(anchor.get()));
  auto mine = std::make_shared<Silent>();
  InstallLogListener({mine, JsDispatcherRef()});
  // The current entry has an empty dispatcher ref, so nothing matches and an empty entry comes
  // back.
  EXPECT_EQ(UninstallLogListenerOf(other.get()).listener, nullptr);
  EXPECT_EQ(AudioLogGetCallback(), voice::AudioLogCallbackBridge);
  EXPECT_EQ(UninstallLogListener().listener, mine);
  EXPECT_EQ(AudioLogGetCallback(), nullptr);
}

}  // namespace
