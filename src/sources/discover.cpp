/*
 * Gathers the places that chats can be read from and prints them as a list. backup_roots()
 * collects candidate folders for the platform and keeps the existing ones; discover_sources() then
 * describes each sub-folder of those roots and of the capture folder and sorts the results by
 * date. The live Mac stores are put in front only after that sort, which would otherwise move
 * them. A folder that cannot be listed counts as empty, so one bad place does not end the search.
 */
#include "sources/discover.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>

#include "platform/files.h"
#include "platform/path_text.h"
#include "sources/apps.h"
#include "sources/recognise.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;

// A folder's entries in listing order; absent when the folder cannot be listed (missing, not
// a folder, or refused for lack of permission).
std::optional<std::vector<fs::path>> list_folder(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // increment(ec) stands in for ++, which reports a failure by throwing.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
  // A failure part-way through also ends here: the entries gathered so far are dropped rather than
  // returned as a partial list.
  if (ec) return std::nullopt;
  return entries;
}

// Only ASCII A to Z changes; the bytes of other characters stay as they are, whatever the locale.
std::string fold_case(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Entries by name in character-code order; Windows' file names ignore letter case, so its
// order does too. Equal names keep their listing order.
std::vector<fs::path> sorted_entries(const fs::path& folder, const Platform& platform) {
  std::vector<fs::path> entries = list_folder(folder).value_or(std::vector<fs::path>{});
  const bool fold = is_win(platform);
  auto key = [fold](const fs::path& p) {
    std::string name = path_text(p.filename());
    return fold ? fold_case(std::move(name)) : name;
  };
  // Without folding, "B" (66) sorts before "a" (97); with folding, "a" comes before "b".
  std::stable_sort(entries.begin(), entries.end(),
                   [&key](const fs::path& a, const fs::path& b) { return key(a) < key(b); });
  return entries;
}

void add_backups_in(const fs::path& folder, const Platform& platform, bool captures,
                    std::vector<Source>& found) {
  for (const fs::path& entry : sorted_entries(folder, platform)) {
    if (!is_folder(entry)) continue;
    std::optional<Source> source = describe_backup(entry);
    // Only an absent description drops the folder; a source that carries a refusal goes into
    // `found` like the others.
    if (!source) continue;
    if (captures) {
      constexpr std::string_view from = "iPhone backup:";
      // Just the prefix is swapped, so "iPhone backup: X" becomes "iPhone capture (WhatsApp only):
      // X"; a label that starts differently is left alone.
      if (source->label.starts_with(from)) {
        source->label.replace(0, from.size(), "iPhone capture (WhatsApp only):");
      }
    }
    found.push_back(std::move(*source));
  }
}

void add_windows_roots(const Platform& platform, std::vector<fs::path>& candidates) {
  const fs::path tail = fs::path("MobileSync") / "Backup";
  if (auto appdata = platform.env_nonempty("APPDATA")) {
    candidates.push_back(utf8_path(*appdata) / "Apple Computer" / tail);
    candidates.push_back(utf8_path(*appdata) / "Apple" / tail);
  }
  candidates.push_back(platform.home / "Apple" / tail);
  auto local = platform.env_nonempty("LOCALAPPDATA");
  // This leaves the function, so the "Packages" step has to stay last: a candidate added after it
  // would be skipped whenever LOCALAPPDATA is missing or empty.
  if (!local) return;
  fs::path packages = utf8_path(*local) / "Packages";
  if (!is_folder(packages)) return;
  for (const fs::path& entry : list_folder(packages).value_or(std::vector<fs::path>{})) {
    if (path_text(entry.filename()).starts_with("AppleInc.")) {
      candidates.push_back(entry / "LocalCache" / "Roaming" / "Apple Computer" / tail);
    }
  }
}

}  // namespace

std::vector<fs::path> backup_roots(const Platform& platform) {
  std::vector<fs::path> candidates;
  if (is_mac(platform)) {
    candidates.push_back(platform.home / "Library" / "Application Support" / "MobileSync" /
                         "Backup");
  } else if (is_win(platform)) {
    add_windows_roots(platform, candidates);
  }
  std::vector<fs::path> roots;
  for (const fs::path& candidate : candidates) {
    if (is_folder(candidate)) roots.push_back(candidate);
  }
  return roots;
}

std::vector<Source> discover_sources(const Platform& platform) {
  std::vector<Source> found;
  for (const fs::path& root : backup_roots(platform)) add_backups_in(root, platform, false, found);
  fs::path captures = default_out_dir(platform) / CAPTURE_DIR_NAME;
  // Captures join the same vector before the sort, so they are interleaved with the backups by
  // date instead of forming a group of their own.
  if (is_folder(captures)) add_backups_in(captures, platform, true, found);

  std::stable_sort(found.begin(), found.end(), [](const Source& a, const Source& b) {
    // Settles the cases where a date is missing, so that both dates exist when the next line
    // dereferences them. Two undated sources compare as equal, which leaves them in the order they
    // were found.
    if (!a.backup_date || !b.backup_date) return a.backup_date.has_value() && !b.backup_date;
    return *a.backup_date > *b.backup_date;
  });

  // Each store goes to the front, so the last one inserted ("whatsapp") ends up first.
  for (std::string_view app : {std::string_view("business"), std::string_view("whatsapp")}) {
    std::optional<fs::path> db = mac_whatsapp_db(app, platform);
    if (!db) continue;
    found.insert(found.begin(),
                 mac_source(*db, app, app_label(app) + " for Mac on this computer (live data)"));
  }
  return found;
}

void print_source_list(std::ostream& out, const std::vector<Source>& sources) {
  if (sources.empty()) {
    out << "Nothing found. Make an iPhone backup first (Finder / Apple Devices app), or pass "
           "--source <folder>.\n";
    return;
  }
  for (const Source& source : sources) {
    if (source.refusal) {
      out << "- Skipped: " << source.refusal->text << "\n    " << path_text(source.path) << "\n";
    } else {
      out << "- " << source.label << "\n    " << path_text(source.path) << "\n";
    }
  }
}

}  // namespace talvex
