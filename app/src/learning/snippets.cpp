#include "zuv/app/learning/snippets.hpp"

#include <system_error>

namespace zuv::app {
namespace {

std::unexpected<ZuvError> unavailable() { return fail(ZuvError::state(std::string(kSnippetStoreUnavailable))); }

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
