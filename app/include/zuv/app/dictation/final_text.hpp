// From the recognised words to the text a dictation delivers: the stage runner (snippets, the
// application's behaviour, semantic repair, the text transformer), the local texts the worker
// keeps (A: the stage result after product-name normalisation and in-app prose completion; B: the
// rendered transcript after prose completion alone; Q: the transcript with spoken quantity
// corrections repaired), the optional cloud clean-up selection, and the final normalisation.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/app/dictation/dictation.hpp"
#include "zuv/app/dictation/dictation_worker.hpp"
#include "zuv/app/dictation/runtime_context.hpp"
#include "zuv/context/context.hpp"

namespace zuv::app {

// What the stage runner gives.
struct StageResult {
  std::string text;
  bool snippet_applied = false;
  friend bool operator==(const StageResult&, const StageResult&) = default;
};

// What a cloud clean-up gave: its text, the words it replaced, why, and whether it was applied.
struct CleanupSelection {
  std::string cleaned_text;
  std::string original_text;
  std::string reason;
  bool applied = false;
  friend bool operator==(const CleanupSelection&, const CleanupSelection&) = default;
};

// The stage runner. With the personalisation ticket active a snippet whose trigger is the whole
// transcript wins outright (a store that cannot be read is the error). Otherwise semantic repair
// is asked unless the surface is Developer or literal; without its decision the transformer runs,
// personalised only while privacy_ready is set and the ticket is still active.
Result<StageResult> run_text_stages(const DictationRequest& request, std::string_view rendered_transcript,
                                    const ContextSnapshot& snapshot, const std::string& language,
                                    const LiveRuntimeContext& runtime, const ZuvSettings& final_settings,
                                    DictationHost& host, const DictationControl& control,
                                    const DictationWorkerServices& services);

// Prose completion for the in-app draft when no snippet was applied; the text unchanged otherwise.
std::string finalize_local_in_app_prose(std::string_view text, DictationDestination destination,
                                        bool snippet_applied, const ContextSnapshot& snapshot);

// Q: only without a snippet and with the personalisation ticket active, the transcript with at
// least one spoken quantity correction repaired (completed as prose for the in-app draft);
// otherwise none.
std::optional<std::string> quantity_repair_fallback(std::string_view rendered_transcript,
                                                    DictationDestination destination, bool snippet_applied,
                                                    const ContextSnapshot& snapshot, bool personalization_active);

// The clean-up's text while it is given and still usable, else A.
std::string select_final_dictation_text(std::string a, const std::optional<std::string>& cleaned, bool use_it);

// The local texts of one dictation and what the final normalisation depends on.
struct FinalTexts {
  std::string b;
  std::optional<std::string> q;
  bool snippet_applied = false;
  std::string language;
  bool in_own_window = false;  // the destination is not another application
  std::vector<std::string> vocabulary;
};

// Q in place of a text equal to B while the ticket is active; a snippet's text as it is; every
// other text through product-name normalisation.
std::string final_normalization(std::string_view text, const FinalTexts& texts, const LearningTicket& ticket);

// "zuv"/"ZUV" to "Zuv" where the words around it show the product is meant (see
// brand_context); the user's vocabulary takes part only while personal data may be used.
std::string normalize_product_name(std::string_view text, std::string_view language, bool in_own_window,
                                   const std::vector<std::string>& vocabulary, bool personal_vocabulary_allowed);

// The clean-up selection's outcome: the selection, if any, and whether the target changed.
struct CleanupChoice {
  std::optional<CleanupSelection> selection;
  bool target_changed = false;
};

// The clean-up selection; none without a clean-up request (every dictation of this build).
CleanupChoice choose_cleanup(const DictationRequest& request, std::string_view b, std::string_view language,
                             bool snippet_applied, DictationHost& host,
                             const std::shared_ptr<DictationControl>& control,
                             const DictationWorkerServices& services);

}  // namespace zuv::app
