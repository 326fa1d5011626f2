#include "zuv/platform/fake_clipboard.hpp"

#include <stdexcept>
#include <utility>

namespace zuv::platform {

void FakeClipboard::copy(std::vector<ClipboardItemData> items) {
  std::lock_guard lock(mutex_);
  items_ = std::move(items);
  ++count_;
  ours_ = false;
}

void FakeClipboard::add_format(std::size_t item, ClipboardFormat format) {
  std::lock_guard lock(mutex_);
  if (item < items_.size()) items_[item].push_back(std::move(format));
}

std::vector<ClipboardItemData> FakeClipboard::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

std::int64_t FakeClipboard::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

bool FakeClipboard::written_by_us() const {
  std::lock_guard lock(mutex_);
  return ours_;
}

void FakeClipboard::on_change_count(CountHook hook) {
  std::lock_guard lock(mutex_);
  count_hook_ = std::move(hook);
  count_calls_since_hook_ = 0;
}

void FakeClipboard::on_clear(Hook hook) {
  std::lock_guard lock(mutex_);
  clear_hook_ = std::move(hook);
}

void FakeClipboard::on_write(Hook hook) {
  std::lock_guard lock(mutex_);
  write_hook_ = std::move(hook);
}

void FakeClipboard::on_data(Hook hook) {
  std::lock_guard lock(mutex_);
  data_hook_ = std::move(hook);
}

void FakeClipboard::fail(Call call, int times) {
  std::lock_guard lock(mutex_);
  failures_[call] += times;
}

void FakeClipboard::throw_on(Call call) {
  std::lock_guard lock(mutex_);
  throws_.insert(call);
}

void FakeClipboard::refuse(std::string type) {
  std::lock_guard lock(mutex_);
  refused_.insert(std::move(type));
}

void FakeClipboard::set_read_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  read_delay_ = delay;
}

FakeClipboard::Clock::time_point FakeClipboard::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void FakeClipboard::advance(std::chrono::milliseconds by) {
  std::lock_guard lock(mutex_);
  now_ += by;
}

std::size_t FakeClipboard::calls(Call call) const {
  std::lock_guard lock(mutex_);
  const auto it = calls_.find(call);
  return it == calls_.end() ? 0 : it->second;
}

bool FakeClipboard::scripted_failure(Call call) {
  std::lock_guard lock(mutex_);
  ++calls_[call];
  if (throws_.erase(call) > 0) throw std::runtime_error("scripted clipboard exception");
  auto it = failures_.find(call);
  if (it != failures_.end() && it->second > 0) {
    --it->second;
    return true;
  }
  return false;
}

PlatformResult<std::int64_t> FakeClipboard::change_count() {
  CountHook hook;
  std::size_t call = 0;
  {
    std::lock_guard lock(mutex_);
    hook = count_hook_;
    call = ++count_calls_since_hook_;
  }
  if (hook) hook(*this, call);
  if (scripted_failure(Call::ChangeCount)) return std::unexpected(PlatformError{std::string(kScriptedFailure)});
  std::lock_guard lock(mutex_);
  return count_;
}

PlatformResult<std::vector<std::vector<std::string>>> FakeClipboard::item_types() {
  if (scripted_failure(Call::ItemTypes)) return std::unexpected(PlatformError{std::string(kScriptedFailure)});
  std::lock_guard lock(mutex_);
  std::vector<std::vector<std::string>> out;
  for (const auto& item : items_) {
    auto& types = out.emplace_back();
    for (const auto& format : item) types.push_back(format.type);
  }
  return out;
}

PlatformResult<ClipboardBytes> FakeClipboard::data(std::size_t item, std::string_view type,
                                                   std::chrono::milliseconds /*limit*/) {
  Hook hook;
  {
    std::lock_guard lock(mutex_);
    hook = data_hook_;
  }
  if (hook) hook(*this);
  if (scripted_failure(Call::Data)) return std::unexpected(PlatformError{std::string(kScriptedFailure)});
  std::lock_guard lock(mutex_);
  now_ += read_delay_;
  if (refused_.contains(std::string(type)) || item >= items_.size()) {
    return std::unexpected(PlatformError{"the clipboard owner has no data for `" + std::string(type) + "`"});
  }
  for (const auto& format : items_[item]) {
    if (format.type == type) return format.data;
  }
  return std::unexpected(PlatformError{"the clipboard owner has no data for `" + std::string(type) + "`"});
}

PlatformResult<std::int64_t> FakeClipboard::clear() {
  Hook hook;
  {
    std::lock_guard lock(mutex_);
    hook = clear_hook_;
  }
  if (hook) hook(*this);
  const bool failed = scripted_failure(Call::Clear);
  std::lock_guard lock(mutex_);
  items_.clear();
  ++count_;
  ours_ = true;
  owned_count_ = count_;
  if (failed) return std::unexpected(PlatformError{std::string(kScriptedFailure)});
  return count_;
}

PlatformResult<void> FakeClipboard::write(std::vector<ClipboardItemData> items) {
  if (scripted_failure(Call::Write)) return std::unexpected(PlatformError{std::string(kScriptedFailure)});
  Hook hook;
  {
    std::lock_guard lock(mutex_);
    if (!ours_ || owned_count_ != count_) return std::unexpected(PlatformError{std::string(kClipboardNotOwner)});
    items_ = std::move(items);
    hook = write_hook_;
  }
  if (hook) hook(*this);
  return {};
}

}  // namespace zuv::platform
