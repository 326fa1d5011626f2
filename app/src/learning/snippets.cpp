#include "zuv/app/learning/snippets.hpp"

#include <system_error>

namespace zuv::app {
namespace {

std::unexpected<ZuvError> unavailable() { return fail(ZuvError::state(std::string(kSnippetStoreUnavailable))); }

// The form both sides of a trigger match are compared in: words joined by one space, ASCII
// lower case, without the final punctuation a recogniser likes to add.
std::string trigger_key(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ',' || out.back() == '!' || out.back() == '?' ||
                          out.back() == ' ')) {
    out.pop_back();
  }
  return out;
}

}  // namespace

const SnippetRecord* SnippetState::get(std::string_view id) const {
  for (const SnippetRecord& record : records) {
    if (record.id == id) return &record;
  }
  return nullptr;
}

std::vector<SnippetRecord> SnippetState::active() const {
  std::vector<SnippetRecord> out;
  for (const SnippetRecord& record : records) {
    if (!record.deleted) out.push_back(record);
  }
  return out;
}

std::optional<std::string> SnippetState::resolve(std::string_view utterance) const {
  const std::string key = trigger_key(utterance);
  if (key.empty()) return std::nullopt;
  for (const SnippetRecord& record : records) {
    if (!record.deleted && trigger_key(record.trigger) == key) return record.expansion;
  }
  return std::nullopt;
}

Result<SnippetState> SnippetStore::load_or_default(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error) && !error) return SnippetState{};
  return unavailable();
}

Result<SnippetManager> SnippetManager::open(const std::filesystem::path&) { return unavailable(); }

Result<std::string> SnippetManager::create(std::string_view, std::string_view, std::string_view, std::uint64_t) {
  return unavailable();
}

Result<void> SnippetManager::upsert(std::string_view, std::string_view, std::string_view, std::string_view,
                                    std::uint64_t) {
  return unavailable();
}

Result<void> SnippetManager::remove(std::string_view, std::string_view, std::uint64_t) { return unavailable(); }

}  // namespace zuv::app
