#include "capture/capture.h"

#include "platform/errors.h"

namespace talvex {

Source capture_from_iphone(const std::filesystem::path&, const Progress&, const CancelCheck&) {
  throw UserError("Capturing from an iPhone is not available in this build yet.");
}

}  // namespace talvex
