// The program's own directory for what it keeps between runs, and paths
// held where an allocation failure cannot reach them.
#pragma once

#include <climits>
#include <cstddef>
#include <string_view>

// A path in a buffer of its own, so that the end after an allocation
// failure can still name the files it writes.
class PathText {
 public:
  PathText() = default;
  explicit PathText(std::string_view text) { append(text); }
  // False, and the path empty from then on, when the part does not fit.
  bool append(std::string_view part);
  [[nodiscard]] const char* c_str() const { return text_; }
  [[nodiscard]] std::string_view view() const { return {text_, length_}; }
  [[nodiscard]] bool empty() const { return length_ == 0; }

 private:
  char text_[PATH_MAX] = {};
  std::size_t length_ = 0;
  bool spoiled_ = false;
};

// $XDG_STATE_HOME/addrlist when XDG_STATE_HOME is absolute, else
// $HOME/.local/state/addrlist; with `make`, made with its missing parents,
// each 0700. Empty, with errno set, when there is none: the recovery
// file's heap-free end asks for it too.
PathText state_directory(bool make);
