// A system call retried for as long as a signal interrupts it.
#pragma once

#include <cerrno>

// Calls `call`, a system call that returns a negative value with errno set
// when it fails, again for as long as it fails with EINTR.
template <typename Call>
auto retry_interrupted(Call call) {
  decltype(call()) result;
  do result = call();
  while (result < 0 && errno == EINTR);
  return result;
}
