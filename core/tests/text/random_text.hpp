// Random texts for property tests of the text stages: words, numbers, punctuation, white
// space of several kinds, case-mapping oddities, marks and emoji — or arbitrary bytes — mixed
// from a fixed seed so a failure can be replayed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace zuv::testing_text {

class RandomText {
 public:
  explicit RandomText(std::uint32_t seed) : engine_(seed) {}

  // A text of up to `max_pieces` pieces drawn from `pieces` and the built-in pool.
  std::string text(std::size_t max_pieces, const std::vector<std::string_view>& pieces = {}) {
    std::uniform_int_distribution<std::size_t> count(0, max_pieces);
    const std::size_t n = count(engine_);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      const bool own = !pieces.empty() && coin();
      out += own ? pick(pieces) : pick(pool());
      if (coin()) out += pick(separators());
    }
    return out;
  }

  // A text of random scalar values (any plane, no surrogates).
  std::string scalars(std::size_t max_length) {
    std::uniform_int_distribution<std::size_t> count(0, max_length);
    std::uniform_int_distribution<std::uint32_t> ascii(0, 0x7F);
    std::uniform_int_distribution<std::uint32_t> any(0x80, 0x10FFFF);
    const std::size_t n = count(engine_);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t c = coin() ? ascii(engine_) : any(engine_);
      if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
      append(out, c);
    }
    return out;
  }

  // Arbitrary bytes, mostly ASCII, often ill-formed UTF-8.
  std::string bytes(std::size_t max_length) {
    std::uniform_int_distribution<std::size_t> count(0, max_length);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> ascii(0x20, 0x7E);
    const std::size_t n = count(engine_);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(coin() ? ascii(engine_) : byte(engine_)));
    return out;
  }

  bool coin() { return std::bernoulli_distribution(0.5)(engine_); }

 private:
  static const std::vector<std::string_view>& pool() {
    static const std::vector<std::string_view> words = {
        "we", "need", "could", "you", "print", "get", "me", "three", "four,", "twenty-one", "hundred",
        "chairs", "copies", "of", "this", "report", "the", "project", "um", "Um,", "uh", "what", "time",
        "is", "it", "?", ".", ",", "!", "tell", "John", "ask", "him", "if", "works", "summary:", "hi",
        "dear", "x86", "iPhone", "007", "1000", "$1,200.", "3:30pm", "don't", "can't", "can’t",
        "re-check", "snake_case", "(the", "project)", "\"quoted\"", "'", "’", "ß", "İstanbul", "ΣΑΣ",
        "é", "e\u0301", "नहीं", "नमस्ते", "日本語", "👍🏽", "\u200B", "\u00A0", "`code`", "http://x.y/z",
        "a@b.c", "%", "#", "-", "--", "_", "\u0007", "\u0085", "\u2028", "Ⅷ", "½", "०१"};
    return words;
  }

  static const std::vector<std::string_view>& separators() {
    static const std::vector<std::string_view> spaces = {" ", " ", " ", "  ", "\t", "\n", "\r\n", "\u3000", "\u00A0"};
    return spaces;
  }

  std::string_view pick(const std::vector<std::string_view>& from) {
    std::uniform_int_distribution<std::size_t> index(0, from.size() - 1);
    return from[index(engine_)];
  }

  static void append(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }

  std::mt19937 engine_;
};

}  // namespace zuv::testing_text
