// Property lists as recognition reads Info.plist, Manifest.plist and Status.plist, and as the
// encrypted-backup reader reads Manifest.plist: any bytes parse to a tree, to nothing or to a
// refusal, never to a crash; every tree stays within the limits the check promises (so the
// check never counts less than libplist builds); every node reads back through the getters;
// and the manifest reader fails only with its own errors.

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "opening/backup_plist.h"
#include "sources/plist.h"

namespace talvex::fuzz {
namespace {

// Visits every node, reading it through each getter; the getters are strict about kinds, so
// exactly the one matching the node's kind may give a value.
void walk(PlistNode node, int depth, std::size_t& visited) {
  if (depth > 64 || ++visited > 100000) return;
  const PlistNode::Kind kind = node.kind();
  check((kind == PlistNode::Kind::string) == node.as_string().has_value(), "as_string vs kind");
  check((kind == PlistNode::Kind::data) == node.as_data().has_value(), "as_data vs kind");
  check((kind == PlistNode::Kind::boolean) == node.as_bool().has_value(), "as_bool vs kind");
  check((kind == PlistNode::Kind::real) == node.as_real().has_value(), "as_real vs kind");
  check((kind == PlistNode::Kind::integer) == node.as_int().has_value(), "as_int vs kind");
  if (kind == PlistNode::Kind::date) node.as_unix_time();
  (void)node.as_date();
  (void)node.as_uid();
  (void)node.as_uint();
  if (kind == PlistNode::Kind::array) {
    for (std::size_t i = 0; i < node.size(); ++i) walk(node.at(i), depth + 1, visited);
    check(node.at(node.size()).empty(), "an array has an item past its end");
  } else if (kind == PlistNode::Kind::dict) {
    const std::vector<std::string> keys = node.keys();
    check(keys.size() == node.size(), "a dictionary's keys and size disagree");
    for (const std::string& key : keys) walk(node[key], depth + 1, visited);
  } else {
    check(node.size() == 0 && node.keys().empty(), "a leaf has items");
  }
}

// The depth and the number of values (keys included) of the tree, walked without recursion.
std::pair<std::size_t, std::uint64_t> measure(PlistNode root) {
  std::vector<std::pair<PlistNode, std::size_t>> stack = {{root, 1}};
  std::size_t depth = 0;
  std::uint64_t values = 0;
  while (!stack.empty()) {
    const auto [node, level] = stack.back();
    stack.pop_back();
    depth = std::max(depth, level);
    ++values;
    if (node.kind() == PlistNode::Kind::array) {
      for (std::size_t i = 0; i < node.size(); ++i) stack.emplace_back(node.at(i), level + 1);
    } else if (node.kind() == PlistNode::Kind::dict) {
      for (const std::string& key : node.keys()) {
        depth = std::max(depth, level + 1);
        ++values;
        stack.emplace_back(node[key], level + 1);
      }
    }
  }
  return {depth, values};
}

}  // namespace
}  // namespace talvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvex;
  const std::string_view bytes = fuzz::as_text(data, size);
  try {
    if (std::optional<Plist> plist = Plist::parse(bytes)) {
      const auto [depth, values] = fuzz::measure(plist->root());
      fuzz::check(depth <= PLIST_MAX_DEPTH, "a tree deeper than the check let through");
      fuzz::check(values <= PLIST_MAX_VALUES, "a tree larger than the check let through");
      std::size_t visited = 0;
      fuzz::walk(plist->root(), 0, visited);
      // The lookups recognition chains on every backup.
      (void)plist->root()["Lockdown"]["DeviceName"].as_string();
      (void)plist->root()["Date"].as_date();
    }
  } catch (const PlistRefused&) {
    const PlistCheck check = check_plist(bytes);
    fuzz::check(check == PlistCheck::too_deep || check == PlistCheck::too_large,
                "a refusal the check does not make");
  }
  try {
    EncryptedManifestInfo info = parse_encrypted_manifest_info(bytes);
    (void)info;
  } catch (const std::runtime_error&) {
    // Its own errors, and PlistRefused (a UserError) for lists past the limits.
  }
  return 0;
}
