// The writers of the snapshot lists a dictation feeds: History ("/transcripts"), the in-app
// draft that points into it, and the learned correction and preference rows ("/corrections",
// "/learned"). Every list is kept newest first and cut to kHistoryLimit entries. The callers
// hold the state lock and save the lasting parts themselves (persist_snapshot).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zuv::app {

inline constexpr std::size_t kHistoryLimit = 500;
// The application a History entry names for words that went into Zuv's own draft.
inline constexpr std::string_view kInAppApplication = "Zuv";

// A History entry {"id": "transcript-<uuid v4>", "text", "application", "createdAtUnixMs"
// (never 0, saturating), "durationSeconds" only with `include_duration`} put first in
// "/transcripts" and the list cut to kHistoryLimit. When "/transcripts" is not an array the
// entry is dropped. Answers the entry's identifier in either case.
std::string prepend_transcript(nlohmann::json& snapshot, std::string_view text, std::string_view application,
                               bool include_duration, std::uint64_t duration_seconds);

// The in-app draft: a History entry for kInAppApplication with the duration; "/currentDraftId"
// names it and "/currentDraftLanguageId" copies "/activeDictationLanguageId" (null when
// missing). Answers the identifier.
std::string save_in_app_result(nlohmann::json& snapshot, std::string_view text, std::uint64_t duration_seconds);

// A learned correction row {"id": "correction-<unix ms>", "original", "replacement",
// "createdAt": "Now", "application" when given} put first in "/corrections". Nothing (false)
// when the list is missing or not an array, or when a row with the same original, replacement
// and application (both absent counts as equal) is already there.
bool append_runtime_correction(nlohmann::json& snapshot, std::string_view original, std::string_view replacement,
                               std::optional<std::string_view> application);
// A learned preference row {"id": "learn-<unix ms>", "title", "detail", "kind": "application",
// "application"} put first in "/learned", with the same rules on "title", "detail" and
// "application".
bool append_runtime_preference(nlohmann::json& snapshot, std::string_view title, std::string_view detail,
                               std::string_view application);

// The millisecond stamp of the row identifiers: whole milliseconds since the Unix epoch, 0
// before it. Two rows made within one millisecond share it.
std::uint64_t row_id_millis(std::chrono::system_clock::time_point now);

}  // namespace zuv::app
