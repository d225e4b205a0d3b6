#pragma once

// A loose-database source with a Message/ media folder, opened into a working folder and
// exported: the fixture of the export's tests.

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <system_error>
#include <vector>

#include "export/csv.h"
#include "export/export.h"
#include "export/html.h"
#include "opening/open_source.h"
#include "platform/files.h"
#include "reading/ios_reader.h"
#include "support/csv_reader.h"
#include "support/ios_schema_builder.h"
#include "support/temp_dir.h"

namespace talvex::export_test {

using testing::Row;
using testing::TempDir;

struct Report {
  std::string message;
  std::optional<double> fraction;
  Phrase said;  // the message with its key and values
};

// A loose-database source with a Message/ media folder, opened into a working folder.
class ExportTest : public ::testing::Test {
 protected:
  fs::path db() const { return src_ / "ChatStorage.sqlite"; }

  std::int64_t chat(const std::string& name, double last, bool archived = false, int type = 0) {
    return store_->add_chat(
        {{"ZCONTACTJID", "4477009" + std::to_string(++jids_) + "@s.whatsapp.net"},
         {"ZPARTNERNAME", name},
         {"ZSESSIONTYPE", std::int64_t{type}},
         {"ZLASTMESSAGEDATE", last},
         {"ZARCHIVED", std::int64_t{archived}}});
  }
  std::int64_t message(std::int64_t chat_pk, Row extra) {
    Row row = {{"ZCHATSESSION", chat_pk}, {"ZMESSAGEDATE", 7e8 + (++sort_)}, {"ZSORT", sort_}};
    row.insert(row.end(), extra.begin(), extra.end());
    return store_->add_message(row);
  }
  std::int64_t media_message(std::int64_t chat_pk, const std::string& path, Row item = {}) {
    item.push_back({"ZMEDIALOCALPATH", path});
    return message(chat_pk,
                   {{"ZMESSAGETYPE", std::int64_t{1}}, {"ZMEDIAITEM", store_->add_media(item)}});
  }
  void media_file(const std::string& path, const std::string& contents) {
    testing::write_text(src_ / "Message" / path, contents);
  }

  // Opens the store and exports with `opts` (its out_dir set here).
  fs::path run(ExportOptions opts = {}, const CancelCheck& cancel = {}) {
    store_->finish();
    Source source;
    source.kind = SourceKind::db;
    source.path = db();
    source.label = "Database: test";
    source.media_root = src_ / "Message";
    data_.emplace(open_source(source, std::nullopt, work_.path() / "w", {}));
    reader_ = open_reader(*data_);
    chats_ = reader_->chats();
    if (opts.out_dir.empty()) opts.out_dir = out_;
    opts.source_folders = source_folders(source);
    reports_.clear();
    return export_chats(
        *reader_, chats_, opts, "Demo source",
        [this](const Phrase& m, std::optional<double> f) {
          reports_.push_back({m.text, f, m});
        },
        cancel);
  }

  std::vector<std::vector<std::string>> csv(const fs::path& file) {
    return testing::parse_csv(testing::read_text(file));
  }

  TempDir work_;
  fs::path src_ = work_ / "src";
  fs::path out_ = work_ / "out";
  std::optional<testing::IosStoreBuilder> store_{std::in_place, src_ / "ChatStorage.sqlite"};
  std::optional<WhatsAppData> data_;
  std::unique_ptr<ChatReader> reader_;  // reads data_
  std::vector<Chat> chats_;
  std::vector<Report> reports_;
  std::int64_t sort_ = 0;
  int jids_ = 0;
};

// Every file under `root`, also those that vanish while they are listed: a cancel predicate
// looks while a copy is being written.
inline std::vector<fs::path> files_under(const fs::path& root) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    files.push_back(it->path());
  return files;
}

}  // namespace talvex::export_test
