#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace talvex::testing {

// Runs `body` where file permissions are enforced and gives back the text it returns. For an
// ordinary user that is this process; for root (whom permissions do not stop) it is a forked child
// that has switched to the unprivileged "nobody" ids (65534) first, so the files `body` reads must
// be readable by others (see share_with_others). Absent when no such child could be made or `body`
// threw; the child must not use GoogleTest assertions.
std::optional<std::string> run_unprivileged(const std::function<std::string()>& body);

// Lets every user read `root` and everything below it and enter its folders, so that a body given
// to run_unprivileged can see a test's fixtures.
void share_with_others(const std::filesystem::path& root);

}  // namespace talvex::testing
