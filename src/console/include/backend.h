// The backend interface: what shows the console's cells and supplies its
// keys (the terminal, or a test's script).
#pragma once

#include <array>
#include <cstdint>

inline constexpr int ScreenWidth = 80;
inline constexpr int ScreenHeight = 25;

// One screen cell: a cp437 byte and its attribute (background * 16 +
// foreground, bit 7 blink).
struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};
using Screen = std::array<Cell, ScreenWidth * ScreenHeight>;

// Cursor shapes are BIOS scan-line pairs: high byte first line (bit 5 of it
// hides the cursor), low byte last line.
enum class CursorLook { Hidden, Block, Underline, TerminalDefault };
// The shape a freshly set text mode reports: the terminal's own cursor.
inline constexpr std::uint16_t ModeCursorShape = 0x0E0F;
// The one place where a shape number becomes what the terminal shows.
CursorLook cursor_look(std::uint16_t shape);

// Thrown out of a key wait when no more keys will come: a test's script has
// run out (signal 0), or the process was asked to end by `signal`.
struct ConsoleClosed {
  int signal;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Shows the screen with the cursor at screen column x, row y (1-based).
  virtual void present(const Screen& screen, int x, int y, std::uint16_t shape) = 0;
  // Waits for a keystroke: scan code * 256 + character code.
  virtual std::uint16_t read_key() = 0;
  virtual void tone() = 0;
  // Hands the terminal to another program, showing the screen's text down to
  // the cursor's row in the terminal's normal mode. resume takes it back;
  // the next present then repaints every cell.
  virtual void suspend(const Screen& screen, int x, int y) = 0;
  virtual void resume() = 0;
  // Throws ConsoleClosed when the process has been asked to end; never
  // waits. For long work between key waits.
  virtual void check_signals() {}
};
