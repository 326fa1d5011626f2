// Dictated prose for the text benchmarks: learned items (a misspelling, names, terms, a
// number) among ordinary words, repeated and cut to `words` words.
#pragma once

#include <cstddef>
#include <string>

namespace zuv::bench {

inline std::string dictation(std::size_t words) {
  static const std::string sentence =
      "hi sam, teh plan for blue harbor 17 is on track and termx42 looks good so far "
      "we will send the report to the team on friday after the review with termx7 ";
  std::string out;
  std::size_t count = 0;
  std::size_t at = 0;
  while (count < words) {
    const std::size_t end = sentence.find(' ', at);
    if (!out.empty()) out += ' ';
    out += sentence.substr(at, end - at);
    ++count;
    at = end + 1 == sentence.size() ? 0 : end + 1;
  }
  return out;
}

}  // namespace zuv::bench
