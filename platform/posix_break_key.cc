#include <unistd.h>

#include <array>
#include <csignal>
#include <cstddef>
#include <iterator>

#include "platform/native_break_key.h"
#include "platform/posix_terminal.h"

namespace varnock {
namespace {

// Shared with the signal handler, which may touch nothing else.
volatile std::sig_atomic_t g_break_requested = 0;

constexpr int kFirstExitStatusForSignals = 128;

void note_break_key(int /*signal*/) { g_break_requested = 1; }

// Ended from outside: the terminal's modes and the cursor come back, then
// the process goes with the status a shell gives a signal. Every byte
// written so far is already in the page file, so the kernel's close of the
// files loses nothing. Only async-signal-safe calls.
void end_on_signal(int signal) {
  put_back_terminal_in_signal_handler();
  _exit(kFirstExitStatusForSignals + signal);
}

struct HandledSignal {
  int signal;
  void (*handler)(int);
};

void set_handler(int signal, void (*handler)(int), struct sigaction* saved) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // While one of them runs, the others wait: the end on a signal is not
  // interrupted halfway by a second one.
  for (const int other : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, other);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, saved);
}

// The signals the run handles itself: the break key, the keys and signals
// that must not stop it, and the ends from outside.
const HandledSignal kHandledSignals[] = {
    {SIGINT, note_break_key},
    {SIGQUIT, SIG_IGN},
    {SIGTSTP, SIG_IGN},
    {SIGTERM, end_on_signal},
    {SIGHUP, end_on_signal},
    // A reader of standard error that went away must not end the run, and
    // a file size limit is a full disk (error 61), not a killed process.
    {SIGPIPE, SIG_IGN},
    {SIGXFSZ, SIG_IGN},
};
constexpr std::size_t kHandledSignalCount = std::size(kHandledSignals);

// What the handled signals did before watch(), in the order they are set,
// and the signal mask. There is one break key per process, as there is one
// set of signal actions.
std::array<struct sigaction, kHandledSignalCount> g_saved_actions{};
sigset_t g_saved_mask{};

}  // namespace

void NativeBreakKey::watch() {
  g_break_requested = 0;
  for (std::size_t i = 0; i < kHandledSignalCount; ++i) {
    set_handler(kHandledSignals[i].signal, kHandledSignals[i].handler, &g_saved_actions[i]);
  }
  // A break key pressed before the program got here is still pending if
  // the caller blocked it; unblocking delivers it to the new handler.
  sigset_t watched;
  sigemptyset(&watched);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&watched, signal);
  sigprocmask(SIG_UNBLOCK, &watched, &g_saved_mask);
  watching_ = true;
}

bool NativeBreakKey::requested() const { return g_break_requested != 0; }

void NativeBreakKey::take_request() {
  g_break_requested = 0;
  terminal_.discard_typed_input();
}

void NativeBreakKey::restore() {
  if (!watching_) return;
  watching_ = false;
  for (std::size_t i = 0; i < kHandledSignalCount; ++i) {
    sigaction(kHandledSignals[i].signal, &g_saved_actions[i], nullptr);
  }
  sigprocmask(SIG_SETMASK, &g_saved_mask, nullptr);
}

}  // namespace varnock
