// addrlist: the command line, the terminal, and the end of the process.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "failure.h"
#include "file_ops.h"
#include "files.h"
#include "interchange.h"
#include "interrupted.h"
#include "options.h"
#include "replacement_file.h"
#include "shell.h"
#include "split_path.h"
#include "state.h"

namespace {

// Ends --help and --version: 1 when standard output could not take the text.
int print(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
    report(system_failure("write error", "", errno));
    return 1;
  }
  return 0;
}

// All of standard input: a regular file read from its start mapped as it
// is in the page cache, anything else read in place into room made ahead
// (doubling), so that its bytes are written once.
class Input {
 public:
  Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input() {
    if (mapped_) ::munmap(mapped_, size_);
  }

  bool read(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 && ::lseek(fd, 0, SEEK_CUR) == 0) {
      void* mapped = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE,
                            fd, 0);
      if (mapped != MAP_FAILED) {
        mapped_ = mapped;
        size_ = static_cast<std::size_t>(status.st_size);
        return true;
      }
    }
    std::size_t room = 1 << 16;
    for (;;) {
      if (!read_ || size_ == room) {
        room = read_ ? 2 * room : room;
        auto larger = std::make_unique_for_overwrite<char[]>(room);
        std::copy_n(read_.get(), size_, larger.get());
        read_ = std::move(larger);
      }
      ssize_t got = retry_interrupted([&] { return ::read(fd, read_.get() + size_, room - size_); });
      if (got <= 0) return got == 0;
      size_ += static_cast<std::size_t>(got);
    }
  }
  [[nodiscard]] std::string_view bytes() const {
    return {mapped_ ? static_cast<const char*>(mapped_) : read_.get(), size_};
  }

 private:
  void* mapped_ = nullptr;
  std::unique_ptr<char[]> read_;
  std::size_t size_ = 0;
};

// Whether a save of `file` that did not end left a copy of its earlier
// contents, which the user has not yet chosen to load or keep: then says
// where it is. Nothing but the full-screen program's question may take it.
bool unfinished_save_told(const std::string& file) {
  std::string copy = unfinished_save_copy(file);
  if (copy.empty()) return false;
  report(Failure{"", file, "was being saved when the program stopped", 0});
  report(Failure{"its earlier contents are in", copy, "", 0});
  return true;
}

// --export, --import and --find: no terminal, the data file (which the
// parser makes sure of) and the standard streams. Only --find reads a file
// that a save left unfinished.
int convert(const Options& options) {
  const std::string file = options.file.value_or("");
  if (options.mode == Options::Mode::Find) {
    for (const std::string& each : options.files) unfinished_save_told(each);
  } else if (unfinished_save_told(file)) {
    return 1;
  }
  FileOps posix;
  Conversion done;
  if (options.mode == Options::Mode::Find) {
    done = find_in_files(options.find_text, options.files, stdout, posix);
  } else if (options.mode == Options::Mode::Export) {
    // A synced file's cards keep the UIDs their server knows them by; a
    // state that cannot be read gives none.
    Failure unread;
    std::optional<State> state = read_state(file + ".sync", unread);
    UidLookup lookup = state ? known_uids(*state) : UidLookup();
    done = export_file(*options.format, file, stdout, posix, state ? &lookup : nullptr);
  } else {
    Input input;
    try {
      if (!input.read(STDIN_FILENO)) {
        report(system_failure("cannot read standard input", "", errno));
        return 1;
      }
    } catch (const std::bad_alloc&) {
      report("out of memory reading standard input");
      return 1;
    }
    auto waiting = [&] { report(shown_name(file) + " is being written by another program; waiting"); };
    done = import_file(*options.format, input.bytes(), file, posix, waiting);
  }
  for (const std::string& note : done.notes) report(note);
  for (const Failure& failure : done.failures) report(failure);
  // --find ends as grep does: 0 when any was found, 1 when none, 2 when
  // a file could not be read or the output not written.
  if (options.mode == Options::Mode::Find) return !done.failures.empty() ? 2 : done.found ? 0 : 1;
  return done.failures.empty() ? 0 : 1;
}

// The sync program: beside this one (the build), else where the install put it.
std::string sync_program() {
  char self[4096];
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    std::string directory = std::string(split_path({self, static_cast<std::size_t>(length)}).directory) + "/";
    for (const char* place : {"addrlist-sync", "../libexec/addrlist/addrlist-sync"})
      if (::access((directory + place).c_str(), X_OK) == 0) return directory + place;
  }
  return ADDRLIST_LIBEXEC "/addrlist-sync";
}

// --sync: the sync runs as a program of its own, so that this one never
// loads the network libraries.
int sync(const Options& options) {
  if (unfinished_save_told(options.file.value_or(""))) return 1;
  std::string program = sync_program(), url = "--url=" + options.url, file = options.file.value_or("");
  std::vector<char*> args = {program.data()};
  if (options.force_delete) args.push_back(const_cast<char*>("--force-delete"));
  if (!options.url.empty()) args.push_back(url.data());
  args.push_back(const_cast<char*>("--"));
  args.push_back(file.data());
  args.push_back(nullptr);
  ::execv(program.c_str(), args.data());
  if (errno == ENOENT) {
    report("--sync needs the package addrlist-sync, which is not installed");
    return 2;
  }
  report(system_failure("cannot run", program, errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  switch (options.mode) {
    case Options::Mode::Error: std::fputs(options.error.c_str(), stderr); return 2;
    case Options::Mode::Help: return print(usage);
    case Options::Mode::Version: return print(std::string("addrlist ") + ADDRLIST_VERSION + "\n" + version_notice);
    case Options::Mode::Export:
    case Options::Mode::Import:
    case Options::Mode::Find:
      try {
        return convert(options);
      } catch (const std::bad_alloc&) {  // what the conversions do not catch themselves
        report("out of memory");
        return 1;
      }
    case Options::Mode::Sync: return sync(options);
    case Options::Mode::FullScreen: break;
  }
  ProgramFileOps ops;
  return run_full_screen(options, ops);
}
