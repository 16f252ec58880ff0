#include "signal_scope.h"

#include <cerrno>
#include <string>
#include <system_error>

SignalScope::SignalScope(std::span<const int> signals, void (*handler)(int), int flags) {
  if (signals.size() > MostSignals) throw std::system_error(E2BIG, std::generic_category(), "too many signals");
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  for (int signal_number : signals) {
    if (sigaction(signal_number, &action, &old_[set_]) != 0) {
      int error = errno;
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
