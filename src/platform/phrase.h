#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace talvex {

// A value a phrase names: a count, or a text that keeps its own direction (a chat's name, a
// path).
using PhraseValue = std::variant<std::string, std::int64_t>;
using PhraseValues = std::vector<std::pair<std::string, PhraseValue>>;

// A sentence for the user in two forms: the finished English text that the command line prints
// as it is, and, when the sentence has one, a key with named values, from which the window's
// page writes the same sentence in its own language (its tables hold one text per key, with a
// "{name}" for each value). A phrase without a key is shown as its English text everywhere.
struct Phrase {
  Phrase() = default;
  // Plain English, without a key. Implicit, so that every place that says a sentence can say it
  // as text.
  Phrase(std::string english) : text(std::move(english)) {}  // NOLINT(google-explicit-constructor)
  Phrase(const char* english) : text(english) {}             // NOLINT(google-explicit-constructor)

  // Reads as its English text wherever text is wanted.
  operator const std::string&() const { return text; }  // NOLINT(google-explicit-constructor)

  std::string text;
  std::string key;  // empty: the sentence has no key
  PhraseValues values;
};

// The phrase `key` with `values`, whose English is `english`.
inline Phrase keyed(std::string key, std::string english, PhraseValues values = {}) {
  Phrase phrase(std::move(english));
  phrase.key = std::move(key);
  phrase.values = std::move(values);
  return phrase;
}

}  // namespace talvex
