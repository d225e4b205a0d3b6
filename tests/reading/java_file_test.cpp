/*
 * Checks how the path of a media file is taken out of a serialized Java File object. Table cases
 * pair the stored bytes with the path expected from the Media folder on, or with nothing when the
 * path leaves that folder, names no file in it or the stream is damaged. A last case changes the
 * class name alone.
 */
#include "reading/java_file.h"

#include <gtest/gtest.h>

#include "support/android_store_builder.h"

namespace talvex {
namespace {

using testing::serialized_file;

TEST(SerializedMediaPath, TakesOnlyCleanPathsOfTheMediaFolder) {
  const std::string image =
      serialized_file("/storage/emulated/0/WhatsApp/Media/WhatsApp Images/IMG-1.jpg");
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {image, "Media/WhatsApp Images/IMG-1.jpg"},
      {serialized_file("/storage/emulated/0/WhatsApp Business/Media/WhatsApp Video/V.mp4"),
       "Media/WhatsApp Video/V.mp4"},
      {serialized_file("Media/WhatsApp Audio/AUD-1.opus"), "Media/WhatsApp Audio/AUD-1.opus"},
      {serialized_file("/storage/emulated/0/WhatsApp/Media/caf\xC3\xA9.jpg"),
       "Media/caf\xC3\xA9.jpg"},
      // Everything else is passed over.
      {serialized_file("/storage/emulated/0/WhatsApp/Media/../../../etc/passwd"), std::nullopt},
      {serialized_file("Media/../secret"), std::nullopt},
      {serialized_file("/sdcard/Download/x.jpg"), std::nullopt},
      {serialized_file("WhatsApp/Media/x.jpg"), std::nullopt},
      {serialized_file("/storage/emulated/0/WhatsApp/Media/"), std::nullopt},
      {serialized_file("Media/a\nb.jpg"), std::nullopt},
      {serialized_file("Media/C:x.jpg"), std::nullopt},
      {serialized_file("Media/\xFF.jpg"), std::nullopt},
      {image.substr(0, image.size() - 12), std::nullopt},  // the path cut short
      {image.substr(4), std::nullopt},                     // no stream header
      {std::string("\xFF\xD8\xFF\xE0 a picture", 14), std::nullopt},
      {"", std::nullopt},
  };
  // The accepted paths lose what stands before Media, so an absolute path and one already relative
  // to it end in the same form.
  for (const auto& [value, path] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(serialized_media_path(value), path);
  }
  // Without the File class, a path string elsewhere in the object is no file of the message.
  std::string other = image;
  // The substitute name is also 12 characters long, so the lengths stored in the stream stay right
  // and the class name is the only reason to refuse.
  other.replace(other.find("java.io.File"), 12, "java.io.Fila");
  EXPECT_EQ(serialized_media_path(other), std::nullopt);
}

}  // namespace
}  // namespace talvex
