#include "list_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "records.h"

namespace {

// ---- Helpers: records, the list's invariants

template <std::size_t N>
void put(char (&field)[N], std::string_view text) {
  std::memcpy(field, text.data(), std::min(text.size(), N));  // a text of N bytes leaves no zero
}

// `prefix` and the decimal digits of `number`, built by appending: g++ 12
// reports a false -Werror=restrict in Release builds for "L" + std::to_string(n).
std::string numbered(std::string_view prefix, std::size_t number) {
  std::string text(prefix);
  text += std::to_string(number);
  return text;
}

template <std::size_t N>
std::string text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

struct ListTest : ::testing::Test {
  ListTest() = default;
  ListTest(const ListTest&) = delete;
  ListTest& operator=(const ListTest&) = delete;
  ~ListTest() override {
    list.release_list();
    EXPECT_EQ(records_in_use(list), 0u) << "a record was never given back";
  }

  RecordPtr make(std::string_view first, std::string_view last) {
    return new_address(list, make_address(first, last));
  }

  // The records from the head; fails the test unless both directions agree
  // and the head, the tail and their outer links are right.
  [[nodiscard]] std::vector<address*> checked_list() const {
    std::vector<address*> order;
    EXPECT_EQ(list.FirstRecord == nullptr, list.Last == nullptr);
    address* prior = nullptr;
    for (address* record = list.FirstRecord; record && order.size() <= 1'000'000; record = record->Next) {
      EXPECT_EQ(record->Prior, prior);
      order.push_back(record);
      prior = record;
    }
    EXPECT_EQ(prior, list.Last);
    if (list.Last) {
      EXPECT_EQ(list.Last->Next, nullptr);
    }
    return order;
  }

  address* add(std::string_view first, std::string_view last) {
    address* record = list.store_record(make(first, last));
    EXPECT_EQ(checked_list().size(), list.size());
    return record;
  }

  AddressList list;
};

// ---- Ordering

struct Ordering {
  const char* name;
  std::vector<std::pair<const char*, const char*>> inserted;  // first, last
  std::vector<int> expected;                                  // insertion numbers from the head
};

const Ordering orderings[] = {
    {"EqualKeysGoInFront", {{"J", "Smith"}, {"J", "Smith"}, {"J", "Smith"}}, {2, 1, 0}},
    {"CaseOnlyDifferenceIsEqual", {{"John", "Smith"}, {"JOHN", "SMITH"}, {"john", "smith"}}, {2, 1, 0}},
    {"PrefixSortsFirst", {{"A", "Smithers"}, {"A", "Smith"}, {"Z", "Smith"}}, {1, 2, 0}},
    {"TrailingSpacesLeaveTheFirstNameToDecide", {{"Bob", "Smith   "}, {"Al", "Smith"}, {"Cy", "Smith "}}, {1, 0, 2}},
    {"UnderscoreAfterEveryLetter", {{"x", "Sm_th"}, {"x", "Smzth"}, {"x", "SmZth"}, {"x", "Smath"}}, {3, 2, 1, 0}},
    {"HighBytesAfterAllOthers", {{"x", "\x80"}, {"x", "~"}, {"x", "\xff"}, {"x", "zz"}, {"x", "_"}}, {3, 4, 1, 0, 2}},
    {"EmptyLastNameFirst", {{"Zed", "Adams"}, {"Amy", ""}, {"", "!"}}, {1, 2, 0}},
    {"EmptyFirstNameBeforeAnyOther", {{"a", "Lee"}, {"", "Lee"}, {"", "Le"}}, {2, 1, 0}},
    {"TailAndHeadInsertions", {{"m", "M"}, {"z", "Z"}, {"a", "A"}, {"y", "Z"}}, {2, 0, 3, 1}},
};

TEST_F(ListTest, StoreRecordKeepsNameKeyOrder) {
  for (const Ordering& ordering : orderings) {
    SCOPED_TRACE(ordering.name);
    list.release_list();
    std::vector<address*> records;
    for (auto [first, last] : ordering.inserted) records.push_back(add(first, last));
    std::vector<address*> expected;
    for (int number : ordering.expected) expected.push_back(records[static_cast<std::size_t>(number)]);
    EXPECT_EQ(checked_list(), expected);
  }
}

TEST_F(ListTest, FirstInsertionMakesHeadAndTailWithEmptyLinks) {
  RecordPtr made = make("A", "B");
  made->Next = made->Prior = made.get();  // stale links are overwritten
  address* only = list.store_record(std::move(made));
  EXPECT_EQ(list.FirstRecord, only);
  EXPECT_EQ(list.Last, only);
  EXPECT_EQ(only->Next, nullptr);
  EXPECT_EQ(only->Prior, nullptr);
}

// ---- Look-up

TEST_F(ListTest, FindRecordMatchesWholeNamesWithoutCaseNearestTheHead) {
  address* john = add("John", "Smith");
  address* mary = add("Mary", "Smith");
  address* nameless = add("", "");
  address* second_john = add("john", "SMITH");
  ASSERT_EQ(checked_list(), (std::vector{nameless, second_john, john, mary}));
  struct Query {
    const char* first;
    const char* last;
    address* found;
  };
  const Query queries[] = {
      {"JOHN", "smith", second_john}, {"Mary", "SMITH", mary},     {"", "", nameless},
      {"Jo", "Smith", nullptr},       {"John", "Smi", nullptr},    {"John", "Smith ", nullptr},
      {"John ", "Smith", nullptr},    {"Johnx", "Smith", nullptr}, {"Mary", "", nullptr},
      {"", "Smith", nullptr},
  };
  for (const Query& query : queries) {
    SCOPED_TRACE(std::string(query.first) + "," + query.last);
    EXPECT_EQ(list.find_record(query.first, query.last), query.found);
  }
  list.take_record(nameless);
  EXPECT_EQ(list.find_record("", ""), nullptr);
}

TEST_F(ListTest, FieldsWithoutZeroByteAreReadOnlyToTheirWidth) {
  // Fifteen bytes and no terminator in each name; the next field holds more letters.
  address* foreign = list.store_record(
      new_address(list, make_address("ABCDEFGHIJKLMNO", "PQRSTUVWXYZABCD", "EFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQR")));
  address* no_first = add("", "PQRSTUVWXYZABCDE");  // cut to the same fifteen bytes
  address* after = add("B", "PQRSTUVWXYZABCD");
  EXPECT_EQ(checked_list(), (std::vector{no_first, foreign, after}));
  EXPECT_EQ(list.find_record("abcdefghijklmno", "pqrstuvwxyzabcd"), foreign);
  EXPECT_EQ(list.find_record("ABCDEFGHIJKLMNOP", "PQRSTUVWXYZABCD"), nullptr);
  EXPECT_EQ(list.find_record("ABCDEFGHIJKLMNO", "PQRSTUVWXYZABCDE"), nullptr);
}

// ---- Unlinking

TEST_F(ListTest, UnlinkRecordFromEveryPlace) {
  struct Case {
    const char* name;
    int records;
    int taken;
  };
  for (Case c : {Case{"only", 1, 0}, {"head", 3, 0}, {"tail", 3, 2}, {"middle", 3, 1}}) {
    SCOPED_TRACE(c.name);
    list.release_list();
    std::vector<address*> records;
    records.reserve(static_cast<std::size_t>(c.records));
    for (int i = 0; i < c.records; ++i) records.push_back(add("", std::string(1, static_cast<char>('A' + i))));
    address* taken = records[static_cast<std::size_t>(c.taken)];
    address* next = taken->Next;
    address* prior = taken->Prior;
    RecordPtr taken_back = list.take_record(taken);
    EXPECT_EQ(taken_back.get(), taken);
    EXPECT_EQ(taken->Next, next);  // its own links are left alone
    EXPECT_EQ(taken->Prior, prior);
    records.erase(records.begin() + c.taken);
    EXPECT_EQ(checked_list(), records);
  }
}

TEST_F(ListTest, ReinsertingAnUnchangedRecordMovesItInFrontOfItsEquals) {
  address* first = add("Al", "Smith");
  address* second = add("AL", "SMITH");
  address* other = add("Bo", "Smith");
  list.store_record(list.take_record(first));
  EXPECT_EQ(checked_list(), (std::vector{first, second, other}));
}

// ---- Records from blocks

bool zero_text(const address& record) {
  const address zero{};
  return std::memcmp(&record, &zero, RecordTextBytes) == 0;
}

TEST_F(ListTest, ARemovedRecordIsTheNextOneMadeZeroFilled) {
  address* removed = add("Al", "Smith");
  add("Bo", "Jones");
  put(removed->Street, "1 High St");
  removed->Id = 77;
  list.take_record(removed);
  EXPECT_EQ(records_in_use(list), 1u);
  RecordPtr next = list.new_record();
  EXPECT_EQ(next.get(), removed);
  EXPECT_TRUE(zero_text(*next));
  EXPECT_EQ(next->Id, 0u);  // the id goes with the record removed
  EXPECT_EQ(next->Next, nullptr);
  EXPECT_EQ(next->Prior, nullptr);
}

// Runs of a chain and single records over several blocks: every record
// keeps its own bytes, the links run through all of them, and all come back.
TEST_F(ListTest, RecordsOverSeveralBlocksKeepTheirBytes) {
  constexpr std::size_t Loaded = 20'000, Added = 20'000;  // over two blocks
  RecordChain chain(list);
  chain.expect(Loaded);
  std::size_t made = 0;
  while (made < Loaded) {
    std::span<address> run = chain.extend(Loaded - made);
    ASSERT_FALSE(run.empty());
    for (address& record : run) {
      EXPECT_TRUE(zero_text(record)) << made;
      put(record.LastName, numbered("L", made++));
    }
  }
  EXPECT_EQ(chain.size(), static_cast<long>(Loaded));
  list.replace_list(chain);
  std::vector<address*> added;
  for (std::size_t i = 0; i < Added; ++i) {
    address* record = list.store_record(make("", ""));  // at the head, in front of its equals
    put(record->Street, numbered("S", i));
    added.push_back(record);
  }
  EXPECT_EQ(records_in_use(list), Loaded + Added);
  std::vector<address*> order = checked_list();
  ASSERT_EQ(order.size(), Loaded + Added);
  for (std::size_t i = 0; i < Added; ++i) {
    EXPECT_EQ(order[i], added[Added - 1 - i]);
    EXPECT_EQ(text(order[i]->Street), numbered("S", Added - 1 - i));
  }
  for (std::size_t i = 0; i < Loaded; ++i) EXPECT_EQ(text(order[Added + i]->LastName), numbered("L", i));
  for (address* record : added) list.take_record(record);
  EXPECT_EQ(records_in_use(list), Loaded);
}

TEST_F(ListTest, TheAllocationLimitCountsRecordsOfRunsToo) {
  limit_record_allocations(list, 5);
  RecordChain chain(list);
  EXPECT_EQ(chain.extend(3).size(), 3u);
  EXPECT_EQ(chain.extend(10).size(), 2u);
  EXPECT_TRUE(chain.extend(1).empty());
  EXPECT_EQ(list.new_record(), nullptr);
  EXPECT_EQ(chain.size(), 5);
}

// The list's blocks go whole only when nothing outside the list lies in them.
TEST_F(ListTest, ReleaseListLeavesRecordsHeldElsewhere) {
  add("A", "Adams");
  add("B", "Brown");
  RecordPtr held = make("Held", "Out");
  RecordChain chain(list);
  chain.append(make("In", "Chain"));
  list.release_list();
  EXPECT_EQ(records_in_use(list), 2u);
  put(held->Street, "still the holder's");  // in a block that must still be there
  EXPECT_EQ(text(held->FirstName), "Held");
  list.replace_list(chain);
  list.store_record(std::move(held));
  std::vector<address*> order = checked_list();
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(text(order[0]->LastName), "Chain");
  EXPECT_EQ(text(order[1]->Street), "still the holder's");
}

TEST_F(ListTest, AChainLetGoGivesBackEveryRecord) {
  {
    RecordChain chain(list);
    chain.extend(3);
    chain.append(make("x", "y"));
    chain.extend(2);
    EXPECT_EQ(chain.size(), 6);
    EXPECT_EQ(records_in_use(list), 1u);
  }
  EXPECT_EQ(records_in_use(list), 0u);
}

// ---- Many records at once

// The number a record was made with, kept in its street.
std::string number_of(const address& record) { return text(record.Street); }

// Two lists of the same records in the same file order, which need not be
// sorted; the same records added to one by store_record one at a time and
// to the other by store_records: the orders must be the same.
TEST_F(ListTest, StoreRecordsGivesTheOrderOfStoreRecordOneAtATime) {
  const char* names[] = {"",       "a",          "A",           "b",      "B",
                         "_",      "smith",      "Smith",       "SMITH",  "smithers",
                         "Smith ", "smithersen", "SMITHERSEN2", "z",      "\xE9",
                         "Abcdefghijklmn"};
  std::mt19937 random(7);
  auto pick = [&] { return names[random() % std::size(names)]; };
  for (int round = 0; round < 300; ++round) {
    std::size_t existing = random() % 12, added = random() % 12;
    std::vector<address> records;
    for (std::size_t i = 0; i < existing + added; ++i)
      records.push_back(make_address(pick(), pick(), std::to_string(i)));
    AddressList one_at_a_time;
    RecordChain loaded(one_at_a_time), loaded_too(list), bulk(list);
    for (std::size_t i = 0; i < existing; ++i) {
      loaded.append(new_address(one_at_a_time, records[i]));
      loaded_too.append(new_address(list, records[i]));
    }
    one_at_a_time.replace_list(loaded);
    list.replace_list(loaded_too);
    for (std::size_t i = existing; i < records.size(); ++i) {
      one_at_a_time.store_record(new_address(one_at_a_time, records[i]));
      bulk.append(new_address(list, records[i]));
    }
    list.store_records(bulk);
    EXPECT_EQ(bulk.size(), 0);
    EXPECT_EQ(list.size(), records.size());
    std::vector<std::string> expected, got;
    for (const address* r = one_at_a_time.FirstRecord; r; r = r->Next) expected.push_back(number_of(*r));
    for (const address* r : checked_list()) got.push_back(number_of(*r));
    ASSERT_EQ(got, expected) << "round " << round;
  }
}

// Records of a chain's own blocks become the list's, and go with it.
TEST_F(ListTest, StoreRecordsTakesOverTheChainsBlocks) {
  add("M", "Middle");
  RecordChain chain(list);
  constexpr std::size_t Added = 20'000;  // over a block
  for (std::size_t made = 0; made < Added;) {
    std::span<address> run = chain.extend(Added - made);
    ASSERT_FALSE(run.empty());
    for (address& record : run) {
      put(record.LastName, numbered(made % 2 ? "A" : "Z", made));
      ++made;
    }
  }
  list.store_records(chain);
  std::vector<address*> order = checked_list();
  ASSERT_EQ(order.size(), Added + 1);
  EXPECT_EQ(text(order[Added / 2]->LastName), "Middle");
  EXPECT_EQ(records_in_use(list), Added + 1);
}

// A chain made on another thread, under no limit, joins the list's chain
// only when the list's limit allows all of its records; its records and
// blocks then go with the list.
TEST_F(ListTest, SplicedChainIsChargedToTheListsLimit) {
  RecordChain chain(list);
  put(chain.extend(1)[0].LastName, "Z");
  RecordChain part;
  for (const char* name : {"C", "A", "B"}) put(part.extend(1)[0].LastName, name);
  limit_record_allocations(list, 2);
  EXPECT_FALSE(chain.splice(part));
  EXPECT_EQ(chain.size(), 1);
  EXPECT_EQ(part.size(), 3);
  limit_record_allocations(list, 3);
  ASSERT_TRUE(chain.splice(part));
  EXPECT_EQ(part.size(), 0);
  EXPECT_EQ(part.first(), nullptr);
  list.store_records(chain);
  std::vector<std::string> names;
  for (const address* record : checked_list()) names.push_back(text(record->LastName));
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C", "Z"}));
  EXPECT_EQ(records_in_use(list), 4u);
}

// ---- Against a model: a vector kept in the same order

std::string model_key(const address& record) {
  std::string key = text(record.LastName);
  key.resize(std::max<std::size_t>(key.size(), 16), ' ');
  key += text(record.FirstName);
  for (char& ch : key)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  return key;  // std::string compares bytes as unsigned
}

std::string folded(std::string name) {
  for (char& ch : name)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  return name;
}

struct Model {
  AddressList& list;
  std::mt19937 random{20240501};
  std::vector<address*> order;

  std::size_t pick(std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random); }

  // Short names from a few bytes that collide often, now and then a full
  // field with no zero byte.
  std::string name() {
    static constexpr char bytes[] = {'a', 'A', 'b', 'B', '_', ' ', 'z', '\x80'};
    std::size_t length = pick(20) == 0 ? 15 : pick(4);
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out += bytes[pick(sizeof bytes)];
    return out;
  }

  void rename(address& record) {
    std::string first = name();
    std::string last = name();
    record = make_address(first, last, std::string(40, '~'));  // the street: what a name read too far would run into
  }

  void place(RecordPtr record) {
    std::string key = model_key(*record);
    auto at = std::find_if(order.begin(), order.end(), [&](address* r) { return model_key(*r) >= key; });
    order.insert(at, list.store_record(std::move(record)));
  }

  address* expected_find(const std::string& first, const std::string& last) {
    for (address* r : order)
      if (folded(text(r->FirstName)) == folded(first) && folded(text(r->LastName)) == folded(last)) return r;
    return nullptr;
  }
};

TEST_F(ListTest, RandomInsertsEditsAndRemovesKeepTheModelsOrder) {
  Model model{list, {}, {}};
  for (int step = 0; step < 4000; ++step) {
    std::size_t action = model.order.empty() ? 0 : model.pick(10);
    if (action < 4) {
      RecordPtr record = list.new_record();
      model.rename(*record);
      model.place(std::move(record));
    } else if (action < 7) {
      address* record = model.order[model.pick(model.order.size())];
      std::erase(model.order, record);
      RecordPtr taken = list.take_record(record);
      model.rename(*taken);
      model.place(std::move(taken));
    } else {
      address* record = model.order[model.pick(model.order.size())];
      std::erase(model.order, record);
      list.take_record(record);
    }
    ASSERT_EQ(checked_list(), model.order) << "step " << step;
    std::string first = model.name(), last = model.name();
    if (!model.order.empty() && model.pick(2) == 0) {
      address* known = model.order[model.pick(model.order.size())];
      first = folded(text(known->FirstName));
      last = text(known->LastName);
    }
    ASSERT_EQ(list.find_record(first, last), model.expected_find(first, last)) << "step " << step;
  }
}

}  // namespace
