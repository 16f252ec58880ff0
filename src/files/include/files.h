// The address data file, the file-name prompt and the label file.
#pragma once

#include <string>

#include "address_book.h"
#include "file_ops.h"

// The file system calls as the program makes them: the POSIX ones, with a
// load of millions of records giving way to a signal that ends the program.
struct ProgramFileOps : FileOps {
  void check_interrupt() override;
};

// inputs, the file-name prompt: reads a name into a box of `capacity` cells
// at the cursor and returns it as typed, in UTF-8; empty when none was typed.
std::string inputs(int capacity);
// Save and WriteFile return whether the list was saved.
bool save(AddressBook& book, FileOps& ops);  // 6: Save The File
bool WriteFile(AddressBook& book, FileOps& ops);
void load(AddressBook& book, FileOps& ops);  // 7: Retrieve The File
// Loads book.FileName and tells how many records it held.
void open_file(AddressBook& book, FileOps& ops);
// open_file as start-up calls it: a recovery file newer than the file is
// offered to be loaded in its place.
void open_file_at_start(AddressBook& book, FileOps& ops);
void labels(const AddressList& list, FileOps& ops);  // 3: Write Labels To Disk
