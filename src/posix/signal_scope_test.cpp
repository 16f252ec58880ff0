/*
 * Checks SignalScope against the process's real signal actions, once for two signals that can be
 * set and once for a list with one the system refuses. Both tests count on SIGUSR1 having its
 * default action outside the scope.
 */
#include "signal_scope.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <string>
#include <system_error>

namespace {

void noted(int) {}

// With a null new action sigaction only reports the present one.
void (*action_of(int signal_number))(int) {
  struct sigaction now {};
  sigaction(signal_number, nullptr, &now);
  return now.sa_handler;
}

TEST(SignalScope, SetsForTheScopeAndPutsBackWhatWasThere) {
  ASSERT_EQ(action_of(SIGUSR1), SIG_DFL);
  // An earlier action other than the default shows that the saved one returns, not just SIG_DFL.
  std::signal(SIGUSR2, SIG_IGN);
  {
    SignalScope scope(std::array{SIGUSR1, SIGUSR2}, noted);
    EXPECT_EQ(action_of(SIGUSR1), &noted);
    EXPECT_EQ(action_of(SIGUSR2), &noted);
  }
  EXPECT_EQ(action_of(SIGUSR1), SIG_DFL);
  EXPECT_EQ(action_of(SIGUSR2), SIG_IGN);
  std::signal(SIGUSR2, SIG_DFL);
}

// SIGKILL's action cannot be set: the scope fails with the reason, and the
// action it set before that one is back.
TEST(SignalScope, ARefusedSignalThrowsTheReasonAndUndoesTheRest) {
  try {
    SignalScope scope(std::array{SIGUSR1, SIGKILL}, noted);
    ADD_FAILURE() << "SIGKILL's action was set";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::invalid_argument);
    EXPECT_EQ(std::string(error.what()), "cannot set the action of signal 9: Invalid argument");
  }
  EXPECT_EQ(action_of(SIGUSR1), SIG_DFL);
}

}  // namespace
