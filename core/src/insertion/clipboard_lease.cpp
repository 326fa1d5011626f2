#include "zuv/insertion/clipboard_lease.hpp"

#include <algorithm>
#include <utility>

#include "zuv/base/random.hpp"

namespace zuv::paste_clipboard {

namespace {

std::unexpected<std::string> failure(std::string_view message) { return std::unexpected(std::string(message)); }

std::string joined(std::string_view first, std::string_view second) {
  std::string out(first);
  out += ' ';
  out += second;
  return out;
}

bool same_bytes(const ClipboardBytes& a, const ClipboardBytes& b) { return a == b; }

}  // namespace

// --- snapshot --------------------------------------------------------------------------------

Snapshot Snapshot::text(std::string_view text) {
  ClipboardItem item;
  item.formats.push_back({std::string(PLAIN_TEXT_TYPE), platform::clipboard_bytes(text)});
  item.formats.push_back({std::string(PLAIN_TEXT_MIME_TYPE), platform::clipboard_bytes(text)});
  Snapshot out;
  out.items.push_back(std::move(item));
  return out;
}

MessageResult<void> validate_type(std::string_view type) {
  if (type.empty() || type.size() > kMaxTypeBytes) return failure(kPreserveFailed);
  std::string lower(type);
  std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  if (lower.find("promise") != std::string::npos) return failure(kPreserveFailed);
  return {};
}

MessageResult<void> Snapshot::validate() const {
  if (items.size() > kMaxItems) return failure(kPreserveFailed);
  std::size_t pairs = 0;
  std::size_t bytes = 0;
  for (const auto& item : items) {
    pairs += item.formats.size();
    if (pairs > kMaxPairs) return failure(kPreserveFailed);
    for (const auto& format : item.formats) {
      if (!validate_type(format.type)) return failure(kPreserveFailed);
      bytes += format.data.size();
      if (bytes > kMaxDataBytes) return failure(kPreserveFailed);
    }
  }
  return {};
}

bool Snapshot::preserved_by(const Snapshot& current) const {
  if (current.items.size() != items.size()) return false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& saved = items[i].formats;
    if (saved.empty()) continue;
    const auto& now = current.items[i].formats;
    if (now.empty()) return false;
    for (const auto& pair : saved) {
      if (std::ranges::find(now, pair) == now.end()) return false;
    }
  }
  return true;
}

// --- platform backend ------------------------------------------------------------------------

PlatformClipboardBackend::PlatformClipboardBackend(std::shared_ptr<platform::Clipboard> clipboard, Now now)
    : clipboard_(std::move(clipboard)), now_(std::move(now)) {}

MessageResult<std::int64_t> PlatformClipboardBackend::change_count() {
  auto count = clipboard_->change_count();
  if (!count) return failure(kPreserveFailed);
  return *count;
}

bool PlatformClipboardBackend::owns(std::int64_t expected, const Prepared& prepared) {
  const auto before = clipboard_->change_count();
  if (!before || *before != expected) return false;
  if (!prepared.lease_marker) return true;
  const auto marker = clipboard_->data(0, LEASE_TYPE, kSnapshotTimeLimit);
  if (!marker || !same_bytes(*marker, platform::clipboard_bytes(*prepared.lease_marker))) return false;
  if (!prepared.text) return false;
  // The copy read for the comparison is wiped when it goes out of scope.
  const auto text = clipboard_->data(0, PLAIN_TEXT_TYPE, kSnapshotTimeLimit);
  if (!text || !same_bytes(*text, *prepared.text)) return false;
  const auto after = clipboard_->change_count();
  return after && *after == expected;
}

MessageResult<Snapshot> PlatformClipboardBackend::snapshot() {
  const auto start = now_();
  const auto over_time = [&] { return now_() - start > kSnapshotTimeLimit; };
  const auto count = clipboard_->change_count();
  if (!count) return failure(kPreserveFailed);
  const auto listed = clipboard_->item_types();
  if (!listed) return failure(kPreserveFailed);
  if (listed->size() > kMaxItems) return failure(kPreserveFailed);

  // Data read so far is wiped on every early return (ClipboardBytes).
  Snapshot out;
  std::size_t pairs = 0;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < listed->size(); ++i) {
    const auto& types = (*listed)[i];
    if (types.empty()) return failure(kPreserveFailed);
    pairs += types.size();
    if (pairs > kMaxPairs) return failure(kPreserveFailed);
    auto& item = out.items.emplace_back();
    for (const auto& type : types) {
      if (!validate_type(type) || over_time()) return failure(kPreserveFailed);
      const auto current = clipboard_->change_count();
      if (!current || *current != *count) return failure(kPreserveFailed);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kSnapshotTimeLimit - (now_() - start));
      auto data = clipboard_->data(i, type, std::max(left, std::chrono::milliseconds(1)));
      if (!data) return failure(kPreserveFailed);
      bytes += data->size();
      if (bytes > kMaxDataBytes || over_time()) return failure(kPreserveFailed);
      item.formats.push_back({type, std::move(*data)});
    }
  }
  const auto end = clipboard_->change_count();
  if (!end || *end != *count) return failure(kClipboardChanged);
  return out;
}

MessageResult<Prepared> PlatformClipboardBackend::prepare(const Snapshot& snapshot, bool as_lease) {
  if (auto valid = snapshot.validate(); !valid) return std::unexpected(valid.error());
  Prepared out;
  for (const auto& item : snapshot.items) {
    auto& formats = out.items.emplace_back();
    for (const auto& format : item.formats) formats.push_back({format.type, format.data});
  }
  if (as_lease) {
    if (out.items.empty()) return failure(kPreserveFailed);
    auto& first = out.items.front();
    for (const auto& format : first) {
      if (format.type == PLAIN_TEXT_TYPE) {
        out.text = format.data;
        break;
      }
    }
    out.lease_marker = new_uuid_v4();
    first.push_back({std::string(LEASE_TYPE), platform::clipboard_bytes(*out.lease_marker)});
    first.push_back({std::string(PASSWORD_HINT_TYPE), platform::clipboard_bytes(PASSWORD_HINT_SECRET)});
  }
  return out;
}

std::expected<std::int64_t, ReplaceFailure> PlatformClipboardBackend::replace(std::int64_t expected,
                                                                              const Prepared& prepared) {
  const auto not_cleared = [](std::string_view message, bool someone_else = false) {
    return std::unexpected(ReplaceFailure{std::nullopt, std::string(message), someone_else});
  };
  const auto cleared = [](std::int64_t count, std::string_view message) {
    return std::unexpected(ReplaceFailure{count, std::string(message), false});
  };

  const auto count = change_count();
  if (!count) return not_cleared(count.error());
  if (*count != expected) return not_cleared(kClipboardChanged, true);

  const auto taken = clipboard_->clear();
  if (!taken) return not_cleared(kPreparationInterrupted);
  const std::int64_t n = *taken;
  if (n != expected + 1) return not_cleared(kChangedWhilePreparing);

  const auto again = clipboard_->change_count();
  if (!again) return cleared(n, kOwnershipUnverified);
  if (*again != n) return not_cleared(kClipboardChanged, true);

  bool written = true;
  if (!prepared.items.empty()) written = clipboard_->write(prepared.items).has_value();

  const auto last = clipboard_->change_count();
  if (!last) return cleared(n, kOwnershipUnverified);
  if (*last != n) return not_cleared(kClipboardChanged, true);
  if (!written) return cleared(n, kWriteFailed);
  return n;
}

// --- lease and borrow ------------------------------------------------------------------------

MessageResult<void> PasteLease::mark_dispatched() {
  if (state_ != State::NotDispatched) return failure(kNoSecondDispatch);
  if (!owns()) return failure(kClipboardChanged);
  state_ = State::Dispatched;
  return {};
}

void PasteLease::mark_consumed() {
  if (state_ == State::Dispatched) state_ = State::Consumed;
}

void PasteLease::withdraw() {
  if (state_ == State::Dispatched) state_ = State::Withdrawn;
}

ClipboardBorrow::Hold ClipboardBorrow::lock() { return Hold(*this, std::unique_lock(mutex_)); }

std::optional<ClipboardBorrow::Hold> ClipboardBorrow::try_lock() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return Hold(*this, std::move(lock));
}

ClipboardBorrow BORROW;

// --- operations ------------------------------------------------------------------------------

MessageResult<void> restore(ClipboardBackend& backend, std::int64_t expected, const Snapshot& saved,
                            const Prepared& saved_prepared, const Prepared* temporary) {
  const auto count = backend.change_count();
  if (!count) return failure(kRestoreUnconfirmed);
  // The clipboard moved on since our write (the user copied): theirs now, leave it.
  if (*count != expected) return {};
  if (temporary != nullptr && !backend.owns(expected, *temporary)) return failure(kRestoreUnconfirmed);
  const auto restored = backend.replace(expected, saved_prepared);
  if (!restored) {
    if (restored.error().changed_by_someone_else) return {};
    return failure(kRestoreUnconfirmed);
  }
  const auto current = backend.snapshot();
  const auto after = backend.change_count();
  if (!after) return failure(kRestoreUnconfirmed);
  if (*after != *restored) return {};
  if (!current) return failure(kRestoreUnconfirmed);
  if (!saved.preserved_by(*current)) return failure(kRestoreUnconfirmed);
  return {};
}

MessageResult<void> with_backend(ClipboardBorrow& borrow, ClipboardBackend* backend, std::string_view text,
                                 const PasteStep& step) {
  const auto hold = borrow.lock();
  if (borrow.broken() || backend == nullptr) return failure(kPreserveFailed);
  if (text.empty() || text.size() > kMaxTextBytes) return failure(kPreserveFailed);

  const auto c0 = backend->change_count();
  if (!c0) return std::unexpected(c0.error());
  auto saved = backend->snapshot();
  if (!saved) return std::unexpected(saved.error());
  if (auto valid = saved->validate(); !valid) return std::unexpected(valid.error());
  if (const auto again = backend->change_count(); !again) {
    return std::unexpected(again.error());
  } else if (*again != *c0) {
    return failure(kClipboardChanged);
  }

  auto saved_prepared = backend->prepare(*saved, false);
  if (!saved_prepared) return std::unexpected(saved_prepared.error());
  auto temporary = backend->prepare(Snapshot::text(text), true);
  if (!temporary) return std::unexpected(temporary.error());
  if (const auto again = backend->change_count(); !again) {
    return std::unexpected(again.error());
  } else if (*again != *c0) {
    return failure(kClipboardChanged);
  }

  const auto c1 = backend->replace(*c0, *temporary);
  if (!c1) {
    const auto& replace_failure = c1.error();
    if (!replace_failure.cleared) return failure(replace_failure.message);
    const auto restored = restore(*backend, *replace_failure.cleared, *saved, *saved_prepared, nullptr);
    if (restored) return failure(replace_failure.message);
    return failure(joined(replace_failure.message, restored.error()));
  }

  PasteLease lease([backend, count = *c1, &temporary] { return backend->owns(count, *temporary); });
  MessageResult<void> stepped;
  bool unexpected = false;
  try {
    stepped = step(lease);
  } catch (...) {
    unexpected = true;
  }

  if (lease.state() == PasteLease::State::Dispatched) {
    // The keystroke is out but its arrival unconfirmed: the target may still read the
    // clipboard, so nothing is restored.
    const std::string_view state = lease.owns() ? kQueuedPasteUnconfirmed : kQueuedPasteUnconfirmedNotOwned;
    if (!unexpected && !stepped) return failure(joined(stepped.error(), state));
    return failure(state);
  }

  const auto restored = restore(*backend, *c1, *saved, *saved_prepared, &*temporary);
  if (unexpected) {
    return restored ? failure(kPasteIncomplete) : failure(joined(kPasteIncomplete, restored.error()));
  }
  if (!stepped) return restored ? failure(stepped.error()) : failure(joined(stepped.error(), restored.error()));
  return restored;
}

MessageResult<void> with_temporary_text(std::string_view text, const PasteStep& step) {
  const auto clipboard = platform::general_clipboard();
  std::optional<PlatformClipboardBackend> backend;
  if (clipboard) backend.emplace(clipboard);
  return with_backend(BORROW, backend ? &*backend : nullptr, text, step);
}

MessageResult<void> copy_with_backend(ClipboardBorrow& borrow, ClipboardBackend* backend, std::string_view text) {
  auto hold = borrow.try_lock();
  if (!hold || borrow.broken()) return failure(kClipboardBusy);
  if (backend == nullptr) return failure(kPreserveFailed);
  if (text.empty() || text.size() > kMaxTextBytes) return failure(kCopyUnavailable);

  const auto c0 = backend->change_count();
  if (!c0) return std::unexpected(c0.error());
  auto saved = backend->snapshot();
  if (!saved) return std::unexpected(saved.error());
  auto saved_prepared = backend->prepare(*saved, false);
  if (!saved_prepared) return std::unexpected(saved_prepared.error());
  const Snapshot wanted = Snapshot::text(text);
  auto prepared = backend->prepare(wanted, false);
  if (!prepared) return std::unexpected(prepared.error());

  const auto c1 = backend->replace(*c0, *prepared);
  if (!c1) {
    const auto& replace_failure = c1.error();
    if (!replace_failure.cleared) return failure(replace_failure.message);
    const auto restored = restore(*backend, *replace_failure.cleared, *saved, *saved_prepared, nullptr);
    return restored ? failure(replace_failure.message) : std::unexpected(restored.error());
  }

  const auto count = backend->change_count();
  if (!count) return std::unexpected(count.error());
  if (*count != *c1) return failure(kCopyUnconfirmed);
  const auto current = backend->snapshot();
  if (!current) return std::unexpected(current.error());
  if (*current != wanted) return failure(kCopyUnconfirmed);
  const auto last = backend->change_count();
  if (!last) return std::unexpected(last.error());
  if (*last != *c1) return failure(kCopyUnconfirmed);
  return {};
}

MessageResult<void> copy_text(std::string_view text) {
  const auto clipboard = platform::general_clipboard();
  std::optional<PlatformClipboardBackend> backend;
  if (clipboard) backend.emplace(clipboard);
  return copy_with_backend(BORROW, backend ? &*backend : nullptr, text);
}

}  // namespace zuv::paste_clipboard
