// The containment rule on arbitrary names, against a small folder that holds files, folders
// and links to places inside and outside it: an accepted name is relative and free of "..",
// colons and NUL bytes; a path below the root never passes through a link; a file found is a
// regular file whose real location lies under the root's real location.

#include <set>
#include <string>

#include "fuzz_support.h"
#include "platform/contained.h"
#include "support/temp_dir.h"

namespace talvex::fuzz {
namespace {

// The folder the names are looked up in, and a secret beside it that links point at. Built
// once per process: the targets only read it.
struct Tree {
  fs::path root;
  fs::path outside;
};

const Tree& tree() {
  static const Tree built = [] {
    Tree t{scratch_folder() / "root", scratch_folder() / "outside"};
    for (const fs::path& file : {t.root / "Media" / "deep" / "b.jpg", t.root / "Media" / "a.jpg",
                                 t.root / "ab" / "ab12", t.outside / "secret"}) {
      fs::create_directories(file.parent_path());
      write_bytes(file, "contents");
    }
    testing::make_symlink(t.outside / "secret", t.root / "Media" / "link.jpg");
    testing::make_symlink(t.outside, t.root / "Linked");
    testing::make_symlink(t.root / "Media", t.root / "Media" / "deep" / "loop");
    testing::make_symlink(t.root / "missing", t.root / "dangling");
    t.root = resolved_root(t.root);
    t.outside = resolved_root(t.outside);
    return t;
  }();
  return built;
}

void check_relative(const fs::path& relative, std::string_view name) {
  check(!relative.empty() && !relative.has_root_path(), "an accepted name that is not relative",
        name);
  for (const fs::path& part : relative) {
    const std::string text = part.string();
    check(!text.empty() && text != "." && text != "..", "an empty, \".\" or \"..\" component",
          name);
    check(text.find(':') == std::string::npos && text.find('\0') == std::string::npos,
          "a colon or NUL byte in a component", name);
    check(text.find('/') == std::string::npos, "a separator inside a component", name);
  }
}

bool is_below(const fs::path& path, const fs::path& root) {
  const fs::path rest = path.lexically_relative(root);
  return !rest.empty() && *rest.begin() != "..";
}

void check_no_link_below(const fs::path& root, const fs::path& path, std::string_view name) {
  check(is_below(path, root), "a path that is not below the root", name);
  fs::path walked = root;
  for (const fs::path& part : path.lexically_relative(root)) {
    walked /= part;
    check(!is_link_entry(walked), "a path that passes through a link", name);
  }
}

void check_name(std::string_view name) {
  const std::optional<fs::path> relative = contained_relative_path(name);
  if (relative) check_relative(*relative, name);
  // Neither rule may see a name the lexical one refused.
  const Tree& t = tree();
  const std::optional<fs::path> path = contained_path(t.root, name);
  const std::optional<fs::path> file = contained_file(t.root, name);
  check(relative || (!path && !file), "a path for a refused name", name);
  if (path) check_no_link_below(t.root, *path, name);
  if (!file) return;
  check(file == path, "a file that is not the name's path", name);
  check_no_link_below(t.root, *file, name);
  std::error_code ec;
  check(fs::is_regular_file(fs::symlink_status(*file, ec)), "a found file that is no file", name);
  const fs::path real = fs::canonical(*file, ec);
  check(!ec && is_below(real, t.root), "a found file whose real place is outside the root", name);
  check(!is_below(real, t.outside), "a found file outside the root", name);
}

}  // namespace
}  // namespace talvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvex;
  const std::string_view whole = fuzz::as_text(data, size);
  fuzz::check_name(whole);
  // The same name below each of the tree's folders and links, so that short inputs reach them.
  for (const char* prefix : {"Media/", "Linked/", "Media/deep/loop/", "ab/"})
    fuzz::check_name(prefix + std::string(whole));
  return 0;
}
