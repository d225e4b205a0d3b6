#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "export/csv.h"

namespace talvex {

// How many bytes of records all the HeldRows of one run keep in memory together; beyond it they
// go to files.
inline constexpr std::size_t HELD_ROWS_CAP = std::size_t{4} << 20;

// The records of one chat for a file that several chats share (all_messages.csv), written on
// one thread and appended in the chats' order on another. They are kept in memory while all the
// HeldRows sharing `held` keep less than `cap` bytes in all; past that, this one's go to the new
// file `spill` (created only then, removed by the destructor), so that memory stays bounded
// however far other chats run ahead of the one being appended. add() and close() on the
// writing thread, then append_to() on the appending one. Throws std::system_error for the file.
class HeldRows {
 public:
  HeldRows(std::filesystem::path spill, std::atomic<std::size_t>& held,
           std::size_t cap = HELD_ROWS_CAP)
      : spill_(std::move(spill)), held_(held), cap_(cap) {}
  ~HeldRows();
  HeldRows(const HeldRows&) = delete;
  HeldRows& operator=(const HeldRows&) = delete;

  void add(const std::string& record);
  // The last record was added.
  void close();
  // Appends every record, in the order they were added, and lets go of them.
  void append_to(CsvWriter& out);
  // Whether the records went to the file.
  bool spilled() const { return file_.has_value(); }

 private:
  void spill();
  void release();

  std::filesystem::path spill_;
  std::atomic<std::size_t>& held_;
  std::size_t cap_;
  std::string text_;
  std::optional<std::ofstream> file_;
};

}  // namespace talvex
