// An in-memory clipboard for tests: items with formats, a change count, a clock of its own
// that slow reads advance, scripted failures, and hooks that run at the checkpoints where a
// user or another application could act (every change-count read, every clear and write).
//
//   auto board = std::make_shared<FakeClipboard>();
//   board->copy({{{"UTF8_STRING", clipboard_bytes("hello")}}});   // another application copies
//   board->on_change_count([](FakeClipboard& b, std::size_t call) {
//     if (call == 3) b.copy({...});                                // the user copies meanwhile
//   });
//
// Hooks run on the calling thread before the call answers, with no lock held, so they may
// call any operation of the fake. Safe to use from several threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zuv/platform/clipboard.hpp"

namespace zuv::platform {

class FakeClipboard final : public Clipboard {
 public:
  using Clock = std::chrono::steady_clock;
  using Hook = std::function<void(FakeClipboard&)>;
  using CountHook = std::function<void(FakeClipboard&, std::size_t call)>;

  // The calls a failure or an exception can be scripted for.
  enum class Call { ChangeCount, ItemTypes, Data, Clear, Write };

  inline static constexpr std::string_view kScriptedFailure = "scripted clipboard failure";

  FakeClipboard() = default;

  // Another application copies `items`: the content is replaced and the count advances.
  void copy(std::vector<ClipboardItemData> items);
  // The owner adds `format` to item `item` without a new count (as a clipboard manager or a
  // toolkit adds converted formats to what it was given).
  void add_format(std::size_t item, ClipboardFormat format);
  // The current content and count, without running hooks.
  std::vector<ClipboardItemData> items() const;
  std::int64_t count() const;
  // Whether the current content was installed by write() (rather than copy()).
  bool written_by_us() const;

  // Runs before every change_count call answers; `call` counts from 1 since the hook was set.
  void on_change_count(CountHook hook);
  // Runs when clear() is called, before it takes the clipboard (another writer getting in
  // first), and after write() installed the items (before it answers).
  void on_clear(Hook hook);
  void on_write(Hook hook);
  // Runs before data(`type`) answers.
  void on_data(Hook hook);

  // The next `times` calls of `call` fail with kScriptedFailure (clear: after taking the
  // clipboard, the way a toolkit fails half-way; write: before installing anything).
  void fail(Call call, int times = 1);
  // The next call of `call` throws std::runtime_error (an unexpected internal failure).
  void throw_on(Call call);
  // Data reads of `type` are refused by the owner.
  void refuse(std::string type);
  // Each data read advances the fake clock by `delay` (no real sleeping).
  void set_read_delay(std::chrono::milliseconds delay);
  // The fake clock: starts at the epoch of Clock and moves only by reads and advance().
  Clock::time_point now() const;
  void advance(std::chrono::milliseconds by);

  // How often each operation was called.
  std::size_t calls(Call call) const;

  PlatformResult<std::int64_t> change_count() override;
  PlatformResult<std::vector<std::vector<std::string>>> item_types() override;
  PlatformResult<ClipboardBytes> data(std::size_t item, std::string_view type,
                                      std::chrono::milliseconds limit) override;
  PlatformResult<std::int64_t> clear() override;
  PlatformResult<void> write(std::vector<ClipboardItemData> items) override;

 private:
  // Counts the call and answers whether a scripted failure or exception applies to it.
  bool scripted_failure(Call call);

  mutable std::mutex mutex_;
  std::vector<ClipboardItemData> items_;
  std::int64_t count_ = 0;
  bool ours_ = false;
  std::int64_t owned_count_ = -1;
  CountHook count_hook_;
  std::size_t count_calls_since_hook_ = 0;
  Hook clear_hook_;
  Hook write_hook_;
  Hook data_hook_;
  std::map<Call, int> failures_;
  std::set<Call> throws_;
  std::set<std::string> refused_;
  std::chrono::milliseconds read_delay_{0};
  Clock::time_point now_{};
  std::map<Call, std::size_t> calls_;
};

}  // namespace zuv::platform
