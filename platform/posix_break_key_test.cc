// The break key's signal actions and mask: watch() takes the signals over,
// and restore() gives them back once, so that a later restore cannot undo
// what someone set after the watch ended.

#include <gtest/gtest.h>

#include <csignal>

#include "platform/native_break_key.h"
#include "testing/memory_terminal.h"

namespace varnock {
namespace {

void set_after_the_watch(int /*signal*/) {}

void (*handler_of(int signal))(int) {
  struct sigaction now = {};
  sigaction(signal, nullptr, &now);
  return now.sa_handler;
}

TEST(PosixBreakKeyTest, RestoreGivesTheSignalsBackOnce) {
  MemoryTerminal terminal;
  NativeBreakKey key(terminal);
  struct sigaction before_watch = {};
  sigaction(SIGTERM, nullptr, &before_watch);

  key.watch();
  EXPECT_NE(handler_of(SIGTERM), before_watch.sa_handler);
  key.restore();
  EXPECT_EQ(handler_of(SIGTERM), before_watch.sa_handler);

  struct sigaction later = {};
  later.sa_handler = set_after_the_watch;
  sigemptyset(&later.sa_mask);
  sigaction(SIGTERM, &later, nullptr);
  key.restore();
  EXPECT_EQ(handler_of(SIGTERM), &set_after_the_watch);
  sigaction(SIGTERM, &before_watch, nullptr);
}

bool blocked(int signal) {
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

// A caller that blocked the end signals gets them blocked again: the watch
// takes them only for its own time.
TEST(PosixBreakKeyTest, RestoreGivesTheSignalMaskBack) {
  MemoryTerminal terminal;
  NativeBreakKey key(terminal);
  sigset_t hang_up;
  sigemptyset(&hang_up);
  sigaddset(&hang_up, SIGHUP);
  sigset_t callers{};
  sigprocmask(SIG_BLOCK, &hang_up, &callers);

  key.watch();
  EXPECT_FALSE(blocked(SIGHUP));
  key.restore();
  EXPECT_TRUE(blocked(SIGHUP));
  sigprocmask(SIG_SETMASK, &callers, nullptr);
}

}  // namespace
}  // namespace varnock
