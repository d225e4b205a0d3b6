/*
 * Scans APPS for a key; the fallback relies on "whatsapp" standing first.
 */
#include "sources/apps.h"

namespace talvex {

const App& app_row(std::string_view key) {
  for (const App& app : APPS) {
    if (app.key == key) return app;
  }
  return APPS[0];
}

}  // namespace talvex
