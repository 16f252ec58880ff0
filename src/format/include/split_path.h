// A path cut into its directory and its last part.
#pragma once

#include <string_view>

struct PathParts {
  std::string_view directory;  // "." when the path has no '/', "/" when its only '/' starts it
  std::string_view name;       // after the last '/'; empty when the path ends in one
};

// `path` cut at its last '/'. Views into `path`, or into constants.
inline PathParts split_path(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}
