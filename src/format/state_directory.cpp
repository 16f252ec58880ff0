// The state directory, and paths in buffers of their own.
#include "state_directory.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Owner only: what is kept here is closed to other users.
constexpr mode_t StateMode = 0700;

// Makes each missing directory of `path`, the last included, with mode 0700.
void make_directories(const PathText& path) {
  std::string_view whole = path.view();
  // The search starts at 1 so that the leading '/' gives no empty parent: "/a/b/c" makes "/a",
  // "/a/b", then the whole. mkdir's results are ignored, as it fails on what exists; the stat in
  // state_directory decides.
  for (std::size_t slash = whole.find('/', 1); slash != std::string_view::npos; slash = whole.find('/', slash + 1)) {
    PathText parent(whole.substr(0, slash));
    ::mkdir(parent.c_str(), StateMode);
  }
  ::mkdir(path.c_str(), StateMode);
}

}  // namespace

bool PathText::append(std::string_view part) {
  // `>=` keeps a byte for the final zero. Once spoiled, even a short part is refused, so a path
  // with a piece left out cannot pass for a whole one.
  if (spoiled_ || part.size() >= sizeof text_ - length_) {
    spoiled_ = true;
    length_ = 0;
    text_[0] = '\0';
    return false;
  }
  std::memcpy(text_ + length_, part.data(), part.size());
  length_ += part.size();
  text_[length_] = '\0';
  return true;
}

PathText state_directory(bool make) {
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  PathText path;
  if (state && state[0] == '/')
    path.append(state);
  else if (home && home[0] == '/' && path.append(home))
    path.append("/.local/state");
  // Without the empty test, "/addrlist" would land at the root when neither variable serves.
  if (path.empty() || !path.append("/addrlist")) {
    errno = ENOENT;
    return {};
  }
  if (make) make_directories(path);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  if (S_ISDIR(info.st_mode)) return path;
  errno = ENOTDIR;
  return {};
}
