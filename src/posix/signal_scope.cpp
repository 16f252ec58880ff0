/*
 * Replaces the actions of up to eight signals and puts the old ones back. Both constructors fill
 * one sigaction for install, which saves what it replaces in old_ beside the number in signals_;
 * set_ counts the pairs.
 */
#include "signal_scope.h"

#include <cerrno>
#include <string>
#include <system_error>

SignalScope::SignalScope(std::span<const int> signals, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  install(signals, action);
}

SignalScope::SignalScope(std::span<const int> signals, void (*handler)(int, siginfo_t*, void*), int flags) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = flags | SA_SIGINFO;
  install(signals, action);
}

void SignalScope::install(std::span<const int> signals, struct sigaction& action) {
  if (signals.size() > MostSignals) throw std::system_error(E2BIG, std::generic_category(), "too many signals");
  sigemptyset(&action.sa_mask);
  for (int signal_number : signals) {
    if (sigaction(signal_number, &action, &old_[set_]) != 0) {
      // Kept before restore, whose own sigaction calls may change errno.
      int error = errno;
      // A constructor that throws gets no destructor call, so the undoing happens here.
      restore();
      throw std::system_error(error, std::generic_category(),
                              "cannot set the action of signal " + std::to_string(signal_number));
    }
    signals_[set_++] = signal_number;
  }
}

SignalScope::~SignalScope() { restore(); }

void SignalScope::restore() noexcept {
  for (; set_ > 0; --set_) sigaction(signals_[set_ - 1], &old_[set_ - 1], nullptr);
}
