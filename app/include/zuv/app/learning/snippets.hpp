// Snippets as the application core sees them: the account's "snippets.state" and the manager
// that changes it. The snippet store is not part of this build: opening a manager fails, and a
// missing store file reads as an empty state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/base/error.hpp"

namespace zuv::app {

inline constexpr std::string_view kSnippetStoreUnavailable = "snippet store is not available in this build";

struct SnippetRecord {
  std::string id;
  std::string trigger;
  std::string expansion;
  bool deleted = false;
};

struct SnippetState {
  std::vector<SnippetRecord> records;  // display order

  // The record with that identifier, deleted or not.
  const SnippetRecord* get(std::string_view id) const;
  // The records that are not deleted, in display order.
  std::vector<SnippetRecord> active() const;
  // The expansion of the active record whose trigger equals the whole utterance, both compared
  // with white space collapsed, ASCII case ignored and final . , ! ? dropped; none otherwise.
  std::optional<std::string> resolve(std::string_view utterance) const;
};

struct SnippetStore {
  // An empty state when the file does not exist; kSnippetStoreUnavailable (State) otherwise.
  static Result<SnippetState> load_or_default(const std::filesystem::path& path);
};

class SnippetManager {
 public:
  static Result<SnippetManager> open(const std::filesystem::path& path);
  Result<std::string> create(std::string_view trigger, std::string_view expansion, std::string_view device_id,
                             std::uint64_t changed_ms);
  Result<void> upsert(std::string_view id, std::string_view trigger, std::string_view expansion,
                      std::string_view device_id, std::uint64_t changed_ms);
  Result<void> remove(std::string_view id, std::string_view device_id, std::uint64_t changed_ms);

 private:
  SnippetManager() = default;
};

}  // namespace zuv::app
