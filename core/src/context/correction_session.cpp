#include "zuv/context/correction_session.hpp"

#include <algorithm>

#include "zuv/base/secret.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv {

namespace {
void wipe(std::optional<std::string>& text) {
  if (text) secure_zero(text->data(), text->size());
  text.reset();
}
}  // namespace

CorrectionWatchSession::~CorrectionWatchSession() { wipe(last_candidate_); }

Result<std::optional<CorrectionWatchSession>> CorrectionWatchSession::arm(
    std::string_view inserted_text, std::optional<std::string_view> application_id, bool application_adaptation,
    std::uint64_t now_ms, const BoundedTextWindow& window) {
  auto receipt =
      InsertionReceipt::from_post_insert_window(inserted_text, application_id, application_adaptation, now_ms, window);
  if (!receipt) return std::unexpected(receipt.error());
  if (!*receipt) return std::optional<CorrectionWatchSession>();
  return std::optional<CorrectionWatchSession>(CorrectionWatchSession(std::move(**receipt)));
}

std::size_t CorrectionWatchSession::suggested_probe_chars() const {
  // The inserted text holds at most 1000 characters, so this cannot overflow.
  const std::size_t chars = scalar_count(receipt_.inserted_text);
  return std::min((chars + 208) * 2, kCorrectionWindowMaxChars);
}

CorrectionWatchOutcome CorrectionWatchSession::observe(std::optional<std::string_view> focused_bundle_id,
                                                       std::uint64_t now_ms, const BoundedTextWindow& window) {
  if (now_ms < receipt_.observe_from_ms || now_ms > receipt_.observe_until_ms) return CorrectionWatchOutcome::ended();
  if (receipt_.application_id && (!focused_bundle_id || *focused_bundle_id != *receipt_.application_id)) {
    return CorrectionWatchOutcome::ended();
  }
  auto candidate = corrected_text_for_receipt(receipt_, window);
  if (!candidate) {
    wipe(last_candidate_);
    stable_reads_ = 0;
    return CorrectionWatchOutcome::pending();
  }
  if (last_candidate_ == candidate) {
    if (stable_reads_ < 255) ++stable_reads_;
    if (stable_reads_ > 2) {
      auto learning = classify_correction(receipt_.inserted_text, *candidate, receipt_.application_id,
                                          receipt_.application_adaptation);
      wipe(candidate);
      if (!learning) return CorrectionWatchOutcome::ended();
      return CorrectionWatchOutcome::learned(std::move(*learning));
    }
    wipe(candidate);
    return CorrectionWatchOutcome::pending();
  }
  wipe(last_candidate_);
  last_candidate_ = std::move(candidate);
  stable_reads_ = 1;
  return CorrectionWatchOutcome::pending();
}

}  // namespace zuv
