#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <pthread.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "bios_video.h"
#include "command.h"
#include "console_lifetime.h"
#include "cursor.h"
#include "file_fixtures.h"
#include "files.h"
#include "script.h"
#include "shell.h"
#include "window.h"

namespace {

// Sets an environment variable, or unsets it, for one test.
class EnvironmentVariable {
 public:
  EnvironmentVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  EnvironmentVariable(const EnvironmentVariable&) = delete;
  EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;
  ~EnvironmentVariable() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The backend also notes the cursor shape when the terminal is handed over.
struct ShellBackend : ScriptedBackend {
  void suspend(const Screen& screen, int x, int y) override {
    shape_at_suspend = cursor_shape();
    ScriptedBackend::suspend(screen, x, y);
  }
  std::uint16_t shape_at_suspend = 0;
};

struct SpawnTest : ::testing::Test {
  SpawnTest() {
    console_open(backend);
    con.main_screen();
    make_list(con.book, {make_address("Ann", "Adams")});
    con.book.FileName = "a.dat";
  }

  // A shell that writes its argument count and a variable of ours to `marker`.
  std::string shell_script() {
    std::string path = dir.path("shell.sh");
    write_file(path, "#!/bin/sh\necho \"$# $SPAWN_MARK\" > \"" + dir.path("marker") + "\"\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }

  ScriptedConsole con;
  ShellBackend backend;
  TempDir dir;
  EnvironmentVariable mark{"SPAWN_MARK", "from the program"};
};

TEST_F(SpawnTest, ShellRunsOnTheWholeScreenAndTheMainScreenComesBack) {
  EnvironmentVariable shell("SHELL", shell_script());
  spawnit();
  EXPECT_EQ(read_file(dir.path("marker")), "0 from the program\n");
  EXPECT_EQ(backend.suspends, 1);
  EXPECT_EQ(backend.resumes, 1);
  EXPECT_EQ(backend.shape_at_suspend, ShortCursor);
  const Screen& handed = backend.shown_at_suspend;
  std::string row1;
  for (int col = 0; col < ScreenWidth; ++col) row1 += static_cast<char>(handed[col].ch);
  EXPECT_EQ(row1, "Type \"EXIT\" to return to program." + std::string(47, ' '));
  EXPECT_EQ(handed[0].attr, start_state().textinfo.attribute);
  EXPECT_EQ(handed[ScreenWidth].ch, ' ');
  EXPECT_EQ(backend.cursor_x, 1);
  EXPECT_EQ(backend.cursor_y, 2);

  EXPECT_EQ(con.text(1, 1, 2), "\xC9\xCD");
  EXPECT_EQ(con.text(79, 25, 2), "\xCD\xBC");
  EXPECT_EQ(con.text(2, 2, 78), std::string(78, ' '));  // the shell's screen is gone
  EXPECT_EQ(con.attr(1, 1), 0x0E);
  EXPECT_EQ(cursor_shape(), NoCursor);
  text_info info;
  gettextinfo(&info);
  EXPECT_EQ((std::array{info.winleft, info.wintop, info.winright, info.winbottom}),
            (std::array<unsigned char, 4>{2, 2, 79, 24}));
  EXPECT_EQ(info.attribute, 0x0E);
  EXPECT_EQ(con.book.FileName, "a.dat");
  EXPECT_EQ(list_texts(con.book), std::vector{text_bytes(make_address("Ann", "Adams"))});
}

// Without a usable $SHELL, /bin/sh runs; it reads its commands from a pipe
// here, so that it ends at once.
TEST_F(SpawnTest, WithoutAUsableShellVariableTheSystemShellRuns) {
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>(""),
                                                  std::optional<std::string>(dir.path("missing"))}) {
    EnvironmentVariable shell("SHELL", value);
    int commands[2];
    ASSERT_EQ(::pipe(commands), 0);
    std::string script = "echo \"$SPAWN_MARK\" > \"" + dir.path("marker") + "\"\n";
    ASSERT_EQ(::write(commands[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
    ::close(commands[1]);
    int saved_stdin = ::dup(STDIN_FILENO);
    ::dup2(commands[0], STDIN_FILENO);
    ::close(commands[0]);
    spawnit();
    ::dup2(saved_stdin, STDIN_FILENO);
    ::close(saved_stdin);
    EXPECT_EQ(read_file(dir.path("marker")), "from the program\n") << value.value_or("unset");
    std::filesystem::remove(dir.path("marker"));
  }
  EXPECT_EQ(backend.resumes, 3);
}

// A fork that fails says so, with the reason, on the main screen; a key
// goes back to the menu with the list as it was. Run in a child process
// that may start no other (as nobody, whom the limit binds, when root).
TEST_F(SpawnTest, AShellThatCannotStartIsReportedWithItsReason) {
  for (int key : keys("Enter")) backend.add_key(key);
  std::optional<int> result = in_child(
      [&] {
        rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0) return 98;
        spawnit();
        std::string said = con.text(3, 2, 56), next = con.text(3, 3, 25);
        std::fprintf(stderr, "shown: \"%s\" \"%s\"\n", said.c_str(), next.c_str());
        return said == "cannot start the shell: Resource temporarily unavailable" &&
                       next == "press <CR> to continue..." && backend.keys_left() == 0 && backend.resumes == 1 &&
                       con.text(1, 1, 2) == "\xC9\xCD" &&
                       list_texts(con.book) == std::vector{text_bytes(make_address("Ann", "Adams"))}
                   ? 0
                   : 1;
      },
      ::geteuid() == 0);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 0);
}

// SIGTERM while the shell runs ends the wait: the shell is hung up (killed
// when it ignores that), and the signal goes on to the handler that was
// there. SIGINT and SIGQUIT sent by anyone but the terminal do the same.
TEST_F(SpawnTest, EndingSignalHangsTheShellUpAndIsPassedOn) {
  static volatile sig_atomic_t passed_on = 0;
  struct sigaction note {};
  note.sa_handler = [](int signal_number) { passed_on = signal_number; };
  sigemptyset(&note.sa_mask);
  constexpr int signals[] = {SIGTERM, SIGINT, SIGQUIT};
  struct sigaction old[3] = {};
  for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &note, &old[i]);
  struct Case {
    int signal_number;
    const char* body;
  } cases[] = {{SIGTERM, "exec sleep 30"},
               {SIGTERM, "trap '' HUP; while :; do sleep 0.05; done"},
               {SIGINT, "exec sleep 30"},
               {SIGQUIT, "exec sleep 30"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal_number)) + ": " + c.body);
    passed_on = 0;
    std::string path = dir.path("shell.sh");
    write_file(path, std::string("#!/bin/sh\necho $$ > \"") + dir.path("pid") + "\"\n" + c.body + "\n");
    ::chmod(path.c_str(), 0755);
    EnvironmentVariable shell("SHELL", path);
    pthread_t program = ::pthread_self();
    std::thread sender([&] {
      for (int i = 0; i < 500 && read_file(dir.path("pid")).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ::pthread_kill(program, c.signal_number);  // NOLINT(bugprone-bad-signal-to-kill-thread)
    });
    auto start = std::chrono::steady_clock::now();
    spawnit();
    sender.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(passed_on, c.signal_number);
    pid_t shell_pid = std::stoi(read_file(dir.path("pid")));
    EXPECT_NE(::kill(shell_pid, 0), 0);  // gone and reaped
    EXPECT_EQ(backend.resumes, 1);
    backend.resumes = 0;
    std::filesystem::remove(dir.path("pid"));
  }
  for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &old[i], nullptr);
}

// Ctrl-C and Ctrl-\ as the terminal sends them (from the kernel) are the
// shell's: the shell goes on to its own end and nothing is passed on.
TEST_F(SpawnTest, KeyboardSignalsFromTheTerminalAreTheShells) {
  static volatile sig_atomic_t passed_on = 0;
  struct sigaction note {};
  note.sa_handler = [](int signal_number) { passed_on = signal_number; };
  sigemptyset(&note.sa_mask);
  struct sigaction old_int {}, old_quit{};
  ::sigaction(SIGINT, &note, &old_int);
  ::sigaction(SIGQUIT, &note, &old_quit);
  std::string path = dir.path("shell.sh");
  write_file(path, "#!/bin/sh\necho $$ > \"" + dir.path("pid") + "\"\nfor i in $(seq 200); do [ -e \"" +
                       dir.path("go") + "\" ] && exit 0; sleep 0.05; done\nexit 1\n");
  ::chmod(path.c_str(), 0755);
  EnvironmentVariable shell("SHELL", path);
  pid_t program = static_cast<pid_t>(::syscall(SYS_gettid));
  std::thread terminal([&] {
    for (int i = 0; i < 500 && read_file(dir.path("pid")).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int signal_number : {SIGINT, SIGQUIT}) {
      siginfo_t info {};
      info.si_signo = signal_number;
      info.si_code = SI_KERNEL;  // as the terminal's driver sends it; allowed within one process
      ::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), program, signal_number, &info);
    }
    write_file(dir.path("go"), "");
  });
  spawnit();
  terminal.join();
  EXPECT_EQ(passed_on, 0);
  EXPECT_EQ(backend.resumes, 1);
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGQUIT, &old_quit, nullptr);
}

}  // namespace
