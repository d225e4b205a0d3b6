/*
 * Turns exceptions into text for messages, using the demangled name of the dynamic type when
 * what() is empty. Anything thrown on the way ends in a fixed word.
 */
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "platform/errors.h"

namespace talvex {
namespace {

void erase_all(std::string& text, const std::string& part) {
  // `part` must not be empty: find would match it forever.
  for (std::size_t at; (at = text.find(part)) != std::string::npos;) text.erase(at, part.size());
}

}  // namespace

std::string error_kind(const std::exception& error) noexcept {
  try {
    const char* mangled = typeid(error).name();
    int status = 0;
    // __cxa_demangle returns malloc'ed memory, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> plain(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && plain ? plain.get() : mangled;
    // GCC's and Clang's standard libraries put their types in inline namespaces.
    erase_all(name, "__cxx11::");
    erase_all(name, "__1::");
    // "talvex::(anonymous namespace)::Foo" loses its first 8 characters here and ends as "Foo".
    if (name.rfind("talvex::", 0) == 0) name.erase(0, 8);
    erase_all(name, "(anonymous namespace)::");
    return name;
  } catch (...) {
    return "exception";
  }
}

std::string failure_text(const std::exception& error) noexcept {
  try {
    std::string text = error.what();
    return text.empty() ? error_kind(error) : text;
  } catch (...) {
    return "exception";
  }
}

}  // namespace talvex
