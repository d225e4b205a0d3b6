// The window and a backup that recognition refuses: a property list nested so deeply that
// parsing it would crash the window at every start.
#include <gtest/gtest.h>

#include "sources/apps.h"
#include "sources/recognise.h"
#include "support/backup_builder.h"
#include "support/temp_dir.h"
#include "support/window_fakes.h"
#include "window/app.h"
#include "window/routes.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;

TEST(RefusedSource, IsLeftOutOfTheWindowsListWithItsReasonAndCannotBeAddedByHand) {
  testing::TempDir home;
  Platform platform;
  platform.system = System::other;
  platform.home = home.path();
  WindowApp app(AppServices{platform,
                            std::make_shared<testing::FakeDesktop>(),
                            std::make_shared<testing::FakeClock>(),
                            {}});
  const fs::path captures = home / std::string(CAPTURE_DIR_NAME);
  for (const char* name : {"deep", "good"}) {
    testing::BackupBuilder capture(captures / name);
    capture.add_file(app_domain("whatsapp"), "ChatStorage.sqlite", "chats");
    capture.write_info_plist({.device_name = name, .product_name = {}, .last_backup_date = {}});
  }
  // Newer than the good one, so that a choice by date alone would take it.
  testing::BackupBuilder(captures / "deep")
      .write_manifest_plist(
          {.encrypted = false, .date = 1.8e9, .device_name = {}, .product_type = {}});
  testing::write_text(captures / "deep" / "Info.plist",
                      testing::nested_arrays(200000, testing::PlistFormat::xml));
  const std::string refusal = "The backup " + (captures / "deep").string() +
                              " cannot be read: its Info.plist is nested more than 512 levels "
                              "deep.";
  // The page writes it in its own language from the key and values.
  const Json note = {{"key", "backup_too_deep"},
                     {"folder", (captures / "deep").string()},
                     {"file", "Info.plist"},
                     {"depth", 512}};

  const Json listed = answer_get_route(app, "/api/sources")->body;
  ASSERT_EQ(listed["sources"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["sources"][0]["path"], (captures / "good").string());
  EXPECT_EQ(listed["skipped"], Json::array({{{"text", refusal}, {"note", note}}}));

  for (const char* kind : {"", "backup"}) {
    const Answer added = answer_post_route(app, "/api/add-path",
                                           Json{{"path", (captures / "deep").string()},
                                                {"kind", kind},
                                                {"app", "whatsapp"}});
    EXPECT_EQ(added.body, (Json{{"added", false}, {"error", refusal}, {"error_note", note}}))
        << kind;
  }
  // Opening it all the same fails with the same sentence and key.
  Source refused = *describe_backup(captures / "deep");
  EXPECT_EQ(refused.refusal->key, "backup_too_deep");
  EXPECT_EQ(app.sources().size(), 1u);
  // Choosing the folder that holds both takes the readable one.
  EXPECT_EQ(backup_in_folder(captures)->path, captures / "good");
}

}  // namespace
}  // namespace talvex
