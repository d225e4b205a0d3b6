#include "platform/output_files.h"

namespace talvex {

// What Windows programs (Notepad among them) expect of a text file.
const std::string_view TEXT_LINE_BREAK = "\r\n";

}  // namespace talvex
