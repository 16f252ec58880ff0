// Test helpers for the data and label files: a temporary directory, file
// bytes, records and lists, and file system calls that fail on request.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "file_ops.h"
#include "list.h"
#include "records.h"

// A fresh directory, removed with all it holds; with `enter` also the
// current directory while it lives.
class TempDir {
 public:
  explicit TempDir(bool enter = false) {
    std::string pattern = (std::filesystem::temp_directory_path() / "addrlist-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    if (enter) {
      old_cwd_ = std::filesystem::current_path();
      std::filesystem::current_path(path_);
    }
  }
  ~TempDir() {
    if (!old_cwd_.empty()) std::filesystem::current_path(old_cwd_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] std::string path(std::string_view name) const { return path_ + "/" + std::string(name); }
  // The names of the entries, dot files included.
  [[nodiscard]] std::set<std::string> entries(std::string_view sub = "") const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path(sub)))
      names.insert(entry.path().filename().string());
    return names;
  }

 private:
  std::string path_;
  std::filesystem::path old_cwd_;
};

// XDG_STATE_HOME set to `path` while it lives, so that a test's copies and
// recovery files stay in its own directory; put back as it was after.
class StateHome {
 public:
  explicit StateHome(const std::string& path) {
    if (const char* old = std::getenv("XDG_STATE_HOME")) old_ = old;
    ::setenv("XDG_STATE_HOME", path.c_str(), 1);
  }
  ~StateHome() {
    if (old_.empty())
      ::unsetenv("XDG_STATE_HOME");
    else
      ::setenv("XDG_STATE_HOME", old_.c_str(), 1);
  }
  StateHome(const StateHome&) = delete;
  StateHome& operator=(const StateHome&) = delete;

 private:
  std::string old_;
};

// A small tmpfs at `path` while it lives, a file system that fills up;
// only root can mount one. When it could not be mounted, mounted() is false
// and why() says why.
class SmallTmpfs {
 public:
  SmallTmpfs(std::string path, const char* options) : path_(std::move(path)) {
    if (::geteuid() != 0)
      why_ = "mounting a small tmpfs needs root";
    else if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options) != 0)
      why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
  }
  ~SmallTmpfs() {
    if (mounted()) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  [[nodiscard]] bool mounted() const { return why_.empty(); }
  [[nodiscard]] const std::string& why() const { return why_; }

 private:
  std::string path_;
  std::string why_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string text_bytes(const address& record) {
  return std::string(reinterpret_cast<const char*>(&record), RecordTextBytes);
}

// The record's 122-byte file image, with this id.
inline std::string file_image(const address& record, std::uint32_t id = 0) {
  std::string image = text_bytes(record);
  for (int shift = 0; shift < 32; shift += 8) image += static_cast<char>((id >> shift) & 0xFF);
  return image;
}

// Makes `list` `count` copies of each of these records, in this order.
inline void make_list(AddressList& list, std::initializer_list<address> records, int count = 1) {
  RecordChain chain(list);
  for (const address& record : records)
    for (int i = 0; i < count; ++i) chain.append(new_address(list, record));
  list.replace_list(chain);
}

// The text bytes of each record of `list`, head to tail, after checking
// that the Prior links run back along the same records.
inline std::vector<std::string> list_texts(const AddressList& list) {
  std::vector<std::string> texts;
  const address* prior = nullptr;
  for (const address* record = list.FirstRecord; record; prior = record, record = record->Next) {
    if (record->Prior != prior) return {"broken Prior link"};
    texts.push_back(text_bytes(*record));
  }
  if (list.Last != prior) return {"Last is not the tail"};
  return texts;
}

// The records the data-file and the format tests read and write.
struct SampleRecords {
  const address smith = make_address("John", "Smith", "1 High St", "Leeds", "WY", "LS1 1AA", "0113 000");
  const address adams = make_address("Ann", "Adams", "2 Low Rd", "York", "NY", "YO1", "555");
  const address zeta = make_address("Zed", "Zeta");
};

// File system calls in which every way of making a file fails, as in a
// directory the user may not write.
struct NoNewFiles : FileOps {
  int create_at(int, const char*, mode_t) override { return errno = EACCES, -1; }
  int create_unnamed(int, mode_t) override { return errno = EACCES, -1; }
};

// `name` in `dir`: a directory that is sticky and writable by all, as /tmp
// is, in a `dir` that others may now enter.
inline void make_shared_directory(const TempDir& dir, std::string_view name) {
  ::chmod(dir.path("").c_str(), 0755);
  std::filesystem::create_directory(dir.path(name));
  ::chmod(dir.path(name).c_str(), 01777);
}

// Turns the kernel's own rules for links and files in shared directories
// (fs.protected_symlinks, _hardlinks and _regular) off while it lives, so
// that only the program's own rules stand; puts them back as they were.
class KernelProtectionsOff {
 public:
  KernelProtectionsOff() {
    for (Setting& setting : settings_) {
      setting.old = read_file(setting.path);
      if (!setting.old.empty()) std::ofstream(setting.path) << "0\n";
    }
  }
  ~KernelProtectionsOff() {
    for (const Setting& setting : settings_)
      if (!setting.old.empty() && read_file(setting.path) != setting.old) std::ofstream(setting.path) << setting.old;
  }
  KernelProtectionsOff(const KernelProtectionsOff&) = delete;
  KernelProtectionsOff& operator=(const KernelProtectionsOff&) = delete;
  // All read 0 now, whatever they were.
  [[nodiscard]] bool off() const {
    return std::all_of(std::begin(settings_), std::end(settings_),
                       [](const Setting& setting) { return read_file(setting.path) == "0\n"; });
  }

 private:
  struct Setting {
    const char* path;
    std::string old;
  } settings_[3] = {{"/proc/sys/fs/protected_symlinks", {}},
                    {"/proc/sys/fs/protected_hardlinks", {}},
                    {"/proc/sys/fs/protected_regular", {}}};
};

// File system calls of which the `fail_at`-th call of `step` fails with EIO.
// Writes take at most 4096 bytes a call, so a save makes several. Create
// counts every way of making a file, Link the naming of an unnamed one.
class FailingOps : public FileOps {
 public:
  enum Step { None, Create, Read, Write, Fsync, Close, Rename, Link, Chown };
  explicit FailingOps(Step step = None, int fail_at = 1) : step_(step), fail_at_(fail_at) {}

  int create(const char* path, mode_t mode) override { return fails(Create) ? -1 : FileOps::create(path, mode); }
  int create_at(int directory, const char* name, mode_t mode) override {
    return fails(Create) ? -1 : FileOps::create_at(directory, name, mode);
  }
  int create_unnamed(int directory, mode_t mode) override {
    return fails(Create) ? -1 : FileOps::create_unnamed(directory, mode);
  }
  int link_unnamed(int fd, int directory, const char* name) override {
    return fails(Link) ? -1 : FileOps::link_unnamed(fd, directory, name);
  }
  int chown(int fd, uid_t owner, gid_t group) override { return fails(Chown) ? -1 : FileOps::chown(fd, owner, group); }
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    return fails(Read) ? -1 : FileOps::read(fd, buffer, size);
  }
  ssize_t write(int fd, const void* bytes, std::size_t size) override {
    return fails(Write) ? -1 : FileOps::write(fd, bytes, std::min<std::size_t>(size, 4096));
  }
  int fsync(int fd) override { return fails(Fsync) ? -1 : FileOps::fsync(fd); }
  int close(int fd) override {
    int result = FileOps::close(fd);
    return fails(Close) ? -1 : result;
  }
  int rename_at(int directory, const char* from, const char* to) override {
    return fails(Rename) ? -1 : FileOps::rename_at(directory, from, to);
  }

  [[nodiscard]] int calls(Step step) const { return calls_[step]; }

 private:
  bool fails(Step step) {
    if (++calls_[step] != fail_at_ || step != step_) return false;
    errno = EIO;
    return true;
  }
  Step step_;
  int fail_at_;
  int calls_[Chown + 1] = {};
};
