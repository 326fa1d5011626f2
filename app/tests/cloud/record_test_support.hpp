// Reading cloud records from JSON text in tests, and a compact way to state a failure.
#pragma once

#include <string>
#include <string_view>

#include "zuv/app/cloud/wire_record.hpp"
#include "zuv/base/json.hpp"

namespace zuv::app::testing_records {

// The record read from text, as an answer's "data" member would be.
template <class T>
json::Read<T> read_text(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return read_record<T>(*value);
}

template <class T>
json::Read<std::vector<T>> read_list_text(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return read_record_list<T>(*value);
}

// The reader's failure message without its position, or "read" when the text was accepted.
template <class T>
std::string failure(std::string_view text) {
  auto read = read_text<T>(text);
  return read ? std::string("read") : read.error().message;
}

template <class T>
std::string list_failure(std::string_view text) {
  auto read = read_list_text<T>(text);
  return read ? std::string("read") : read.error().message;
}

// One row of a failure table: which reader, the text, and the message it must give.
struct FailureCase {
  std::string (*read)(std::string_view);
  std::string_view text;
  std::string_view message;
};

}  // namespace zuv::app::testing_records
