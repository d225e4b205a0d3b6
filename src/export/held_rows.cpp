/*
 * Buffers one chat's records in text_, counting their bytes in the shared held_, and moves them to
 * a file when the cap would be passed. Once file_ is set, later records go there too, which keeps
 * their order. A spilled file must be closed before append_to reads it.
 */
#include "export/held_rows.h"

#include <cerrno>
#include <system_error>

#include "platform/files.h"

namespace talvex {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), what + path.string());
}

}  // namespace

HeldRows::~HeldRows() {
  release();
  if (!file_) return;
  file_->close();
  std::error_code ignored;
  std::filesystem::remove(spill_, ignored);
}

void HeldRows::release() {
  held_ -= text_.size();
  text_.clear();
  text_.shrink_to_fit();
}

void HeldRows::add(const std::string& record) {
  if (!file_) {
    // The room is claimed before it is checked, so two threads cannot both take the last of it.
    // With a cap of 100 and 90 held, a record of 20 makes 110, is taken off again and causes the
    // spill.
    if (held_.fetch_add(record.size()) + record.size() <= cap_) {
      text_ += record;
      return;
    }
    held_ -= record.size();
    spill();
  }
  file_->write(record.data(), static_cast<std::streamsize>(record.size()));
  if (!*file_) fail("cannot write ", spill_);
}

void HeldRows::spill() {
  // The working area is this user's alone; the records are the user's messages all the same.
  create_new_file(spill_, FileAccess::owner_only);
  file_.emplace(spill_, std::ios::binary | std::ios::trunc);
  if (!*file_) fail("cannot create ", spill_);
  // A failed write here leaves the stream failed, so the check in add() after its own write
  // reports it.
  file_->write(text_.data(), static_cast<std::streamsize>(text_.size()));
  release();
}

void HeldRows::close() {
  if (!file_) return;
  // Buffered bytes may reach the file only now, so a full disk can first show here.
  file_->close();
  if (file_->fail()) fail("cannot write ", spill_);
}

void HeldRows::append_to(CsvWriter& out) {
  if (!file_) {
    out.write_record(text_);
    release();
    return;
  }
  std::ifstream in(spill_, std::ios::binary);
  if (!in) fail("cannot read ", spill_);
  std::string chunk;
  for (;;) {
    chunk.resize(std::size_t{1} << 20);
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    chunk.resize(static_cast<std::size_t>(in.gcount()));
    if (chunk.empty()) break;
    out.write_record(chunk);
  }
  if (in.bad()) fail("cannot read ", spill_);
}

}  // namespace talvex
