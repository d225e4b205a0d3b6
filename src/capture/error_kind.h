#pragma once

#include <exception>
#include <string>

namespace talvex {

// The readable name of an exception's dynamic type, as messages quote it: "std::runtime_error",
// "DeviceLinkError" (this program's own namespace, anonymous namespaces and the standard
// library's inline version namespaces left out). Never throws.
std::string error_kind(const std::exception& error) noexcept;

}  // namespace talvex
