// The state of one text field of another application: its whole text value and its selection.
// The text is the user's and is wiped whenever a snapshot drops or replaces it.
#pragma once

#include <cstdint>
#include <string>

namespace zuv {

struct Snapshot {
  // The field's AXValue (UTF-8).
  std::string value;
  // Start and length of the selection in UTF-16 code units; length 0 for a plain caret.
  std::int64_t location = 0;
  std::int64_t length = 0;

  Snapshot() = default;
  Snapshot(std::string text, std::int64_t at, std::int64_t selected)
      : value(std::move(text)), location(at), length(selected) {}
  Snapshot(const Snapshot&) = default;
  Snapshot(Snapshot&& other) noexcept;
  Snapshot& operator=(const Snapshot& other);
  Snapshot& operator=(Snapshot&& other) noexcept;
  ~Snapshot();

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

}  // namespace zuv
