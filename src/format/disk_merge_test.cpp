// A save's merge with what another writer put on disk: each case is the
// file as read, the list as it is now, the file on disk now, and the list
// the merge must give.
#include "disk_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "file_fixtures.h"

namespace {

address with_id(address record, std::uint32_t id) {
  record.Id = id;
  return record;
}
address with_phone(address record, std::string_view phone) {
  std::memset(record.Phone, 0, sizeof record.Phone);
  std::memcpy(record.Phone, phone.data(), phone.size());
  return record;
}
address with_street(address record, std::string_view street) {
  std::memset(record.Street, 0, sizeof record.Street);
  std::memcpy(record.Street, street.data(), street.size());
  return record;
}

const address ann = with_id(make_address("Ann", "Adams", "1 Road", "York", "", "", "111"), 1);
const address bob = with_id(make_address("Bob", "Brown", "2 Road", "Hull", "", "", "222"), 2);
const address cy = make_address("Cy", "Cole");  // no id: known by its bytes
const address di = make_address("Di", "Dean");
const address eve = with_id(make_address("Eve", "Evans", "5 Road"), 7);  // one the sync brought
const address fay = make_address("Fay", "Ford");                         // one an import brought
const address gus = make_address("Gus", "Gray");                         // one added here
using Records = std::vector<address>;

std::string image_of(const Records& records) {
  std::string bytes;
  for (const address& record : records) bytes += file_image(record, record.Id);
  return bytes;
}

// The list's records as text and id, in a set's order.
std::vector<std::pair<std::string, std::uint32_t>> contents(const AddressList& list) {
  std::vector<std::pair<std::string, std::uint32_t>> found;
  for (const address* record = list.FirstRecord; record; record = record->Next)
    found.emplace_back(text_bytes(*record), record->Id);
  std::sort(found.begin(), found.end());
  return found;
}
std::vector<std::pair<std::string, std::uint32_t>> contents(const Records& records) {
  std::vector<std::pair<std::string, std::uint32_t>> found;
  for (const address& record : records) found.emplace_back(text_bytes(record), record.Id);
  std::sort(found.begin(), found.end());
  return found;
}

struct MergeCase {
  const char* name;
  Records read, here, disk;
  Records merged;  // empty with `refused`
  bool refused = false;
};

void PrintTo(const MergeCase& c, std::ostream* out) { *out << c.name; }

const MergeCase merge_cases[] = {
    {"AnImportAddsRecordsBesideTheOnesAddedHere", {ann, bob, cy}, {ann, bob, cy, gus}, {ann, bob, cy, fay, fay},
     {ann, bob, cy, gus, fay, fay}},
    {"ASyncsChangesAndNewCardJoinTheEditsHere", {ann, bob, cy}, {with_phone(ann, "999"), bob, cy},
     {ann, with_street(bob, "9 Lane"), cy, eve}, {with_phone(ann, "999"), with_street(bob, "9 Lane"), cy, eve}},
    {"ARecordChangedOnBothSidesKeepsEachSidesFields", {ann, bob}, {with_phone(ann, "999"), bob},
     {with_street(ann, "9 Lane"), bob}, {with_street(with_phone(ann, "999"), "9 Lane"), bob}},
    {"AFieldChangedOnBothSidesKeepsTheListsValue", {ann}, {with_phone(ann, "999")}, {with_phone(ann, "555")},
     {with_phone(ann, "999")}},
    {"ARemovalThereOfAnUnchangedRecordIsKept", {ann, bob, cy, di}, {ann, bob, cy, di}, {ann, cy}, {ann, cy}},
    {"ARemovalHereIsKept", {ann, bob, cy, di}, {ann, cy}, {ann, bob, cy, di}, {ann, cy}},
    {"ARecordChangedHereAndRemovedThereIsKept", {ann, bob}, {ann, with_phone(bob, "999")}, {ann},
     {ann, with_phone(bob, "999")}},
    {"ARecordRemovedHereAndChangedThereIsKept", {ann, bob}, {ann}, {ann, with_phone(bob, "555")},
     {ann, with_phone(bob, "555")}},
    {"AnIdGivenThereIsTakenHere", {ann, cy, di}, {ann, cy, di, gus}, {ann, with_id(cy, 8), with_id(di, 9)},
     {ann, with_id(cy, 8), with_id(di, 9), gus}},
    {"AnIdGivenThereToARecordRemovedHereStaysRemoved", {ann, cy}, {ann}, {ann, with_id(cy, 8)}, {ann}},
    {"CopiesWithoutAnIdAreCounted", {cy, cy, ann}, {cy, ann}, {cy, cy, cy, ann}, {cy, cy, ann}},
    {"AFileReadEmptyTakesWhateverCame", {}, {gus}, {eve, fay}, {gus, eve, fay}},
    {"AnotherFileIsNotMerged", {ann, bob}, {ann, gus}, {eve, fay}, {}, true},
    {"AnEmptiedFileIsNotMerged", {ann, bob}, {ann, gus}, {}, {}, true},
};

struct DiskMerge : ::testing::TestWithParam<MergeCase> {
  TempDir dir;
  FileOps ops;
  AddressBook book;
  std::string path = dir.path("a.dat");

  void read_as(const Records& records) {
    write_file(path, image_of(records));
    book.FileName = path;
    ASSERT_EQ(read_book(book, ops), ReadResult::Loaded);
  }
  // The file replaced as the sync and import replace it.
  void replace_on_disk(std::string_view bytes) {
    write_file(dir.path("new.tmp"), bytes);
    std::filesystem::rename(dir.path("new.tmp"), path);
  }
  void make_here(const Records& records) {
    RecordChain chain(book);
    for (const address& record : records) chain.append(new_address(book, record));
    book.replace_list(chain);
  }
  MergeResult merge() {
    Descriptor disk(ops.open_read(path.c_str()));
    return merge_disk_changes(book, disk.get(), ops);
  }
};

TEST_P(DiskMerge, KeepsBothSidesChanges) {
  const MergeCase& c = GetParam();
  read_as(c.read);
  make_here(c.here);
  replace_on_disk(image_of(c.disk));
  if (c.refused) {
    EXPECT_EQ(merge(), MergeResult::NotMergeable);
    EXPECT_EQ(contents(book), contents(c.here));
    return;
  }
  ASSERT_EQ(merge(), MergeResult::Merged);
  EXPECT_EQ(contents(book), contents(c.merged));
  EXPECT_TRUE(book.ListChanged);
  struct stat now {};
  ::stat(path.c_str(), &now);
  EXPECT_EQ(book.doubt_about(now), Doubt::None) << "the file on disk is the one the list now comes from";
}

INSTANTIATE_TEST_SUITE_P(Cases, DiskMerge, ::testing::ValuesIn(merge_cases),
                         [](const ::testing::TestParamInfo<MergeCase>& c) { return std::string(c.param.name); });

// What cannot be told from the file as read is not merged: a file written
// over in place, since its old bytes are gone, and one that ends in a part
// record, whose last bytes a save would drop.
TEST_F(DiskMerge, AFileWrittenInPlaceOrEndingInAPartRecordIsNotMerged) {
  read_as({ann, bob});
  make_here({ann, gus});
  write_file(path, image_of({ann, bob, fay}));  // the same inode
  EXPECT_EQ(merge(), MergeResult::NotMergeable);
  read_as({ann, bob});
  replace_on_disk(image_of({ann, bob, fay}) + "x");
  EXPECT_EQ(merge(), MergeResult::NotMergeable);
  EXPECT_EQ(contents(book), contents(Records{ann, bob}));
}

// The base is the file as last written, too: a save, a change on disk, and
// the next save merges with what the first one wrote.
TEST_F(DiskMerge, TheFileLastWrittenIsTheBase) {
  read_as({ann});
  make_here({ann, gus});
  ASSERT_EQ(save_book(book, ops), SaveResult::Saved);
  make_here({ann});  // gus removed here
  replace_on_disk(image_of({ann, gus, eve}));
  ASSERT_EQ(merge(), MergeResult::Merged);
  EXPECT_EQ(contents(book), contents(Records{ann, eve}));
}

}  // namespace
