// Signal actions set for a scope and put back at its end.
#pragma once

#include <signal.h>

#include <array>
#include <cstddef>
#include <span>

class SignalScope {
 public:
  static constexpr std::size_t MostSignals = 8;
  // Each of `signals` (MostSignals at most) gets `handler` with `flags` and
  // an empty mask. Throws std::system_error when sigaction refuses one, once
  // the actions it already replaced are back.
  SignalScope(std::span<const int> signals, void (*handler)(int), int flags = 0);
  // The same with a handler that is told who sent the signal (SA_SIGINFO).
  SignalScope(std::span<const int> signals, void (*handler)(int, siginfo_t*, void*), int flags = 0);
  ~SignalScope();  // the actions found come back, in the reverse order
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;
  SignalScope(SignalScope&&) = delete;
  SignalScope& operator=(SignalScope&&) = delete;

 private:
  void install(std::span<const int> signals, struct sigaction& action);
  void restore() noexcept;

  std::array<int, MostSignals> signals_{};
  std::array<struct sigaction, MostSignals> old_{};
  std::size_t set_ = 0;
};
