// The window's PDF copies: offered only where something can print, and each printed part
// reported in the job's status while it prints.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "export/export.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "support/ios_schema_builder.h"
#include "support/served_app.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using testing::ServedApp;
using testing::TempDir;

// What the printer saw: for each PDF it wrote, the job's status note at that moment.
struct Printed {
  std::mutex lock;
  std::vector<std::pair<std::string, Json>> parts;  // guarded by lock
  std::set<fs::path> profiles;                      // guarded by lock
};

class NotingPrinter : public PagePrinter {
 public:
  NotingPrinter(Printed& printed, ServedApp*& served) : printed_(printed), served_(served) {}
  void print(const fs::path&, const fs::path& pdf) override {
    const Json note = served_->app().job().snapshot()["note"];
    testing::write_text(pdf, "%PDF-1.4 fake");
    std::lock_guard held(printed_.lock);
    printed_.parts.emplace_back(path_text(pdf.filename()), note);
  }

 private:
  Printed& printed_;
  ServedApp*& served_;
};

class PdfChoice : public ::testing::Test {
 protected:
  PdfChoice() {
    testing::IosStoreBuilder store(home_ / "loose" / "ChatStorage.sqlite");
    auto sam = store.add_chat({{"ZCONTACTJID", "1@s.whatsapp.net"}, {"ZPARTNERNAME", "Sam"},
                               {"ZLASTMESSAGEDATE", 7e8 + 9}});
    auto team = store.add_chat({{"ZCONTACTJID", "2@s.whatsapp.net"}, {"ZPARTNERNAME", "Team"},
                                {"ZLASTMESSAGEDATE", 7e8}});
    store.add_message({{"ZCHATSESSION", sam}, {"ZMESSAGEDATE", 7e8}, {"ZTEXT", "hello"}});
    store.add_message({{"ZCHATSESSION", team}, {"ZMESSAGEDATE", 7e8}, {"ZTEXT", "hi"}});
    store.finish();
  }

  // A server whose printer prints when `can` is set, and the source opened in it.
  std::unique_ptr<ServedApp> serve(bool can) {
    auto served = std::make_unique<ServedApp>(
        Platform{System::other, home_.path(), {}}, CaptureFn{}, ServerLimits{},
        [this, can](const fs::path& work) -> std::unique_ptr<PagePrinter> {
          if (!can) return nullptr;
          std::lock_guard held(printed_.lock);
          printed_.profiles.insert(work);
          return std::make_unique<NotingPrinter>(printed_, served_);
        });
    served_ = served.get();
    Source db;
    db.kind = SourceKind::db;
    db.path = home_ / "loose" / "ChatStorage.sqlite";
    db.label = "Database: test";
    served->app().add_source(db);
    EXPECT_EQ(served->post("/api/open", R"({"index":0})").body, R"({"started":true})");
    EXPECT_TRUE(served->wait_for_job()["error"].is_null());
    return served;
  }

  Json export_pdf(ServedApp& served, const fs::path& out) {
    const Json body{{"formats", {"pdf"}}, {"out_dir", path_text(out)}};
    EXPECT_EQ(served.post_json("/api/export", body).body, R"({"started":true})");
    return served.wait_for_job();
  }

  TempDir home_;
  Printed printed_;
  ServedApp* served_ = nullptr;
};

TEST_F(PdfChoice, PrintsThePagesAndReportsEachPartWhileItPrints) {
  std::unique_ptr<ServedApp> served = serve(true);
  EXPECT_EQ(served->get("/api/sources").json()["pdf"], true);
  const Json done = export_pdf(*served, home_ / "out");
  ASSERT_TRUE(done["error"].is_null()) << done.dump();
  const fs::path folder = done["result"]["path"].get<std::string>();
  // The pages the PDF copies are printed from stay; no other format was asked for.
  EXPECT_EQ(done["result"]["index"], path_text(folder / "index.html"));
  EXPECT_FALSE(fs::exists(folder / "all_messages.csv"));
  EXPECT_TRUE(is_file(folder / "chats" / "Sam" / "Sam.pdf"));
  EXPECT_TRUE(is_file(folder / "chats" / "Team" / "Team.pdf"));

  std::lock_guard held(printed_.lock);
  const std::vector<std::pair<std::string, Json>> expected = {
      {"Sam.pdf",
       {{"key", "printing_pdf"}, {"n", 1}, {"of", 2}, {"chat", "Sam"}, {"part", 1}, {"parts", 1}}},
      {"Team.pdf",
       {{"key", "printing_pdf"}, {"n", 2}, {"of", 2}, {"chat", "Team"}, {"part", 1}, {"parts", 1}}},
  };
  EXPECT_EQ(printed_.parts, expected);
  // The printer keeps its browser profile in the working folder, which goes with the session.
  ASSERT_EQ(printed_.profiles.size(), 1u);
  EXPECT_EQ(*printed_.profiles.begin(), served->app().work_path());
}

TEST_F(PdfChoice, IsNotOfferedWithoutAPrinterAndRefusedBeforeAnythingIsWritten) {
  std::unique_ptr<ServedApp> served = serve(false);
  EXPECT_EQ(served->get("/api/sources").json()["pdf"], false);
  const Json done = export_pdf(*served, home_ / "out");
  EXPECT_EQ(done["error"], NO_PDF_BROWSER);
  EXPECT_EQ(done["error_note"], (Json{{"key", "no_pdf_browser"}}));
  EXPECT_FALSE(fs::exists(home_ / "out"));
  std::lock_guard held(printed_.lock);
  EXPECT_TRUE(printed_.parts.empty());
}

}  // namespace
}  // namespace talvex
