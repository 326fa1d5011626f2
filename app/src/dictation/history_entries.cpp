#include "zuv/app/dictation/history_entries.hpp"

#include "zuv/base/clock.hpp"
#include "zuv/base/random.hpp"
#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app {
namespace {

// Puts `row` first in the array at `key` and drops what lies past the limit.
void push_front_capped(nlohmann::json& list, nlohmann::json row) {
  list.insert(list.begin(), std::move(row));
  if (list.size() > kHistoryLimit) list.erase(list.begin() + static_cast<std::ptrdiff_t>(kHistoryLimit), list.end());
}

bool text_equals(const nlohmann::json& row, const char* key, std::string_view expected) {
  const auto found = row.find(key);
  return found != row.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

nlohmann::json* array_member(nlohmann::json& snapshot, const char* key) {
  if (!snapshot.is_object()) return nullptr;
  const auto found = snapshot.find(key);
  return found != snapshot.end() && found->is_array() ? &*found : nullptr;
}

std::string stamped(std::string_view word) {
  return std::string(word) + "-" + std::to_string(row_id_millis(std::chrono::system_clock::now()));
}

}  // namespace

std::uint64_t row_id_millis(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::string prepend_transcript(nlohmann::json& snapshot, std::string_view text, std::string_view application,
                               bool include_duration, std::uint64_t duration_seconds) {
  std::string id = "transcript-" + new_uuid_v4();
  nlohmann::json* list = array_member(snapshot, "transcripts");
  if (list == nullptr) return id;
  nlohmann::json entry = {{"id", id},
                          {"text", std::string(text)},
                          {"application", std::string(application)},
                          {"createdAtUnixMs", unix_time_ms()}};
  if (include_duration) entry["durationSeconds"] = duration_seconds;
  push_front_capped(*list, std::move(entry));
  return id;
}

std::string save_in_app_result(nlohmann::json& snapshot, std::string_view text, std::uint64_t duration_seconds) {
  std::string id = prepend_transcript(snapshot, text, kInAppApplication, true, duration_seconds);
  const nlohmann::json* language = resolve_pointer(snapshot, "/activeDictationLanguageId");
  set_value(snapshot, "/currentDraftId", id);
  set_value(snapshot, "/currentDraftLanguageId", language != nullptr ? *language : nlohmann::json(nullptr));
  return id;
}

bool append_runtime_correction(nlohmann::json& snapshot, std::string_view original, std::string_view replacement,
                               std::optional<std::string_view> application) {
  nlohmann::json* list = array_member(snapshot, "corrections");
  if (list == nullptr) return false;
  for (const auto& row : *list) {
    if (!row.is_object() || !text_equals(row, "original", original) || !text_equals(row, "replacement", replacement)) {
      continue;
    }
    const auto stored = row.find("application");
    const bool stored_text = stored != row.end() && stored->is_string();
    if (!stored_text && !application) return false;
    if (stored_text && application && stored->get_ref<const std::string&>() == *application) return false;
  }
  nlohmann::json entry = {{"id", stamped("correction")},
                          {"original", std::string(original)},
                          {"replacement", std::string(replacement)},
                          {"createdAt", "Now"}};
  if (application) entry["application"] = std::string(*application);
  push_front_capped(*list, std::move(entry));
  return true;
}

bool append_runtime_preference(nlohmann::json& snapshot, std::string_view title, std::string_view detail,
                               std::string_view application) {
  nlohmann::json* list = array_member(snapshot, "learned");
  if (list == nullptr) return false;
  for (const auto& row : *list) {
    if (row.is_object() && text_equals(row, "title", title) && text_equals(row, "detail", detail) &&
        text_equals(row, "application", application)) {
      return false;
    }
  }
  push_front_capped(*list, {{"id", stamped("learn")},
                            {"title", std::string(title)},
                            {"detail", std::string(detail)},
                            {"kind", "application"},
                            {"application", std::string(application)}});
  return true;
}

}  // namespace zuv::app
