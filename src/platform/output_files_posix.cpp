/*
 * With this default, PendingTextFile passes text to its file unconverted.
 */
#include "platform/output_files.h"

namespace talvex {

const std::string_view TEXT_LINE_BREAK = "\n";

}  // namespace talvex
