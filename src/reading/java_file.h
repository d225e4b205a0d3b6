#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvex {

// The old Android layout's messages.thumb_image of 2018 holds no picture but a Java-serialized
// object (it starts with AC ED 00 05) that names the message's file through a java.io.File.

// The media path of such a value, relative to the app folder ("Media/WhatsApp Images/…"): the
// first string after the java.io.File class that is a clean path of the media folder, taken as
// it is when it starts with "Media/", or from "Media/" on when it is an absolute path through
// the app's "/WhatsApp/Media/" (or "/WhatsApp Business/Media/") folder. Strings that are type
// signatures, cut short, not UTF-8, hold a control character, lie elsewhere or that
// contained_relative_path refuses are passed over. Absent without the stream header, without
// java.io.File or when no string qualifies. Pure; never throws.
std::optional<std::string> serialized_media_path(std::string_view value);

}  // namespace talvex
