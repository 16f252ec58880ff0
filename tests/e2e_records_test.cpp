// The built program in a real terminal: records added out of name order,
// paged through in name order, and one removed.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tmux.h"

namespace {

struct Person {
  const char* first;
  const char* last;
  const char* street;
};

constexpr Person people[] = {
    {"John", "Smith", "1 Main St"}, {"Ann", "adams", "2 Oak Rd"}, {"Mary", "Jones", "3 Elm Ave"}};

// Each step waits for the screen it leads to and throws when it does not come.
class Session {
 public:
  Session() : pane({ADDRLIST_BINARY}) { menu(); }

  void menu() const { pane.await("Select Number of Choice:"); }
  void choose(const char* number) {
    pane.type(number);
    pane.keys({"Enter"});
  }
  void wait(const char* text) const { pane.await(text); }
  // The text in a form box: window row `row` is screen row row + 1, boxes start at screen column 32.
  [[nodiscard]] std::string box(int row) const {
    std::string line = pane.row(row + 1);
    std::size_t colon = line.find(":  ");
    std::string text = colon == std::string::npos ? "" : line.substr(colon + 3);
    return text.substr(0, text.find("  "));
  }

  void add(const Person& person) {
    choose("1");
    wait("Add Record Mode");
    pane.keys({"Enter"});  // the key after the empty form only starts the walk
    for (const char* text : {person.first, person.last, person.street, "Town", "ST", "12345", "555 0100"}) {
      pane.type(text);
      pane.keys({"Enter"});
    }
    menu();
  }

  // Pages through with Enter from the head to the end, `most` records at
  // the most: the last names shown.
  std::vector<std::string> browse(std::size_t most = 20) {
    std::vector<std::string> seen;
    choose("8");
    wait("Browse List Mode");
    while (!at_menu()) {
      if (seen.size() == most) throw std::runtime_error("Browse shows more than " + std::to_string(most) + " records");
      std::string last = box(8);
      seen.push_back(last);
      pane.keys({"Enter"});
      if (!pane.wait_until([&] { return at_menu() || box(8) != last; }))
        throw std::runtime_error("Browse stays on " + last + ":\n" + pane.screen());
    }
    return seen;
  }

  [[nodiscard]] bool at_menu() const { return pane.screen().find("Select Number of Choice:") != std::string::npos; }

  Tmux pane;
};

TEST(EndToEndRecords, AddedOutOfOrderBrowsedInNameOrderThenOneRemoved) {
  Session session;
  for (const Person& person : people) session.add(person);
  EXPECT_EQ(session.browse(), (std::vector<std::string>{"adams", "Jones", "Smith"}));

  session.choose("2");
  session.wait("enter first name:");
  session.pane.type("mary");
  session.pane.keys({"Enter"});
  session.pane.type("JONES");
  session.pane.keys({"Enter"});
  session.wait("Ok to delete? (Y/N)");
  EXPECT_EQ(session.box(10), "3 Elm Ave");
  session.pane.type("y");
  session.wait("Record deleted");
  session.pane.keys({"Enter"});
  session.menu();
  EXPECT_EQ(session.browse(), (std::vector<std::string>{"adams", "Smith"}));

  session.choose("10");
  session.wait("Records not saved.  Save before exiting? (Y/N)");
  session.pane.type("n");
  EXPECT_EQ(session.pane.wait_exit(), 0);
  Tmux::Modes modes = session.pane.terminal_modes();
  EXPECT_EQ(modes.after, modes.before);
}

}  // namespace
