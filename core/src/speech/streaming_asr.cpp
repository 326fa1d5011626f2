#include "zuv/speech/streaming_asr.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "zuv/base/concurrency.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv {
namespace {

struct PendingAudio {
  std::vector<float> samples;  // 16 kHz mono, not yet taken by the thread
  std::optional<std::string> error;
  std::size_t queued_chunks = 0;  // since the thread last took the audio
  bool finishing = false;
  bool closed = false;
};

// What the handle and the thread share. The inbox mutex is held only to read or change
// `pending`, never during a decode; every change the other side waits for is followed by
// waking all waiters.
struct WorkerShared {
  WorkerShared(std::optional<std::size_t> chunk_limit, std::size_t sample_limit)
      : chunk_limit(chunk_limit), sample_limit(sample_limit) {}

  std::mutex mutex;
  std::condition_variable changed;
  PendingAudio pending;
  const std::optional<std::size_t> chunk_limit;
  const std::size_t sample_limit;

  std::atomic<bool> cancel{false};
  // Requested by finish: a partial decode still running then is given up, since its text
  // would be dropped and the final decode should not wait for it.
  std::stop_source abandon_partials;
  std::atomic<bool> faulted{false};  // an exception ended the thread
  Channel<StreamingWorkerEvent> events{std::numeric_limits<std::size_t>::max()};

  // Records the error's message as the worker's error (waking the thread, which then ends with
  // it) and returns the error as the caller's failure.
  std::unexpected<ZuvError> record_error(std::unique_lock<std::mutex>& held, ZuvError error) {
    pending.error = error.message;
    held.unlock();
    changed.notify_all();
    return fail(std::move(error));
  }
};

}  // namespace

struct StreamingAsrWorker::Handle {
  std::shared_ptr<WorkerShared> shared;
  std::thread thread;
  bool finished = false;
};

namespace {

// The thread's session loop. nullopt: ended by the cancel flag, nothing is to be sent.
std::optional<Result<Transcript>> run_session(const StreamingAsrEngine& engine, const ContextSnapshot& context,
                                              WorkerShared& shared) {
  if (shared.cancel.load()) return std::nullopt;
  auto session = engine.start_stream(context, shared.abandon_partials.get_token());
  if (!session) return fail(std::move(session.error()));

  for (;;) {
    std::unique_lock lock(shared.mutex);
    shared.changed.wait(lock, [&] {
      return !shared.pending.samples.empty() || shared.pending.finishing || shared.pending.error.has_value() ||
             shared.cancel.load();
    });
    if (shared.cancel.load()) return std::nullopt;
    if (shared.pending.error) return fail(ZuvError::asr(*shared.pending.error));
    const AudioChunk chunk{std::exchange(shared.pending.samples, {}), kCanonicalAudioFormat};
    shared.pending.queued_chunks = 0;
    const bool finishing = shared.pending.finishing;
    lock.unlock();
    if (shared.cancel.load()) return std::nullopt;

    if (finishing) {
      if (!chunk.samples.empty()) {
        if (auto ingested = (*session)->ingest_audio(chunk); !ingested) return fail(std::move(ingested.error()));
      }
      if (shared.cancel.load()) return std::nullopt;
      return (*session)->finish();
    }

    auto updates = (*session)->push_audio(chunk);
    if (!updates) return fail(std::move(updates.error()));
    if (shared.cancel.load()) return std::nullopt;
    lock.lock();
    const bool drop = shared.pending.finishing || shared.pending.error.has_value();
    lock.unlock();
    if (drop) continue;
    for (TranscriptUpdate& update : *updates) {
      if (update.is_final || trim_white_space(update.text).empty()) continue;
      // Unbounded: a send fails only once the channel is closed, which only this thread does.
      (void)shared.events.try_send(StreamingWorkerEvent{StreamingWorkerEvent::PartialText{std::move(update.text)}});
    }
  }
}

}  // namespace

Result<StreamingAsrWorker> StreamingAsrWorker::with_limits(std::unique_ptr<StreamingAsrEngine> engine,
                                                           ContextSnapshot context,
                                                           std::optional<std::size_t> chunk_limit,
                                                           std::size_t sample_limit) {
  if (chunk_limit == std::size_t{0} || sample_limit == 0) {
    return fail(ZuvError::invalid_input(std::string(kWorkerZeroCapacityMessage)));
  }
  auto shared = std::make_shared<WorkerShared>(chunk_limit, sample_limit);
  auto handle = std::make_unique<Handle>();
  handle->shared = shared;

  auto body = [shared, engine = std::move(engine), context = std::move(context)] {
    set_thread_name(kStreamingWorkerThreadName);
    try {
      std::optional<Result<Transcript>> outcome = run_session(*engine, context, *shared);
      if (outcome && !shared->cancel.load()) {
        if (*outcome) {
          (void)shared->events.try_send(
              StreamingWorkerEvent{StreamingWorkerEvent::FinalTranscript{std::move(**outcome)}});
        } else {
          std::string text = outcome->error().display();
          {
            std::lock_guard lock(shared->mutex);
            shared->pending.error = text;
          }
          (void)shared->events.try_send(StreamingWorkerEvent{StreamingWorkerEvent::WorkerError{std::move(text)}});
        }
      }
    } catch (...) {
      shared->faulted.store(true);
    }
    // Closing the inbox also after a fault, so that no one waits on a thread that is gone.
    {
      std::lock_guard lock(shared->mutex);
      shared->pending.closed = true;
    }
    shared->changed.notify_all();
    shared->events.close();
  };

  try {
    handle->thread = std::thread(std::move(body));
  } catch (const std::system_error& error) {
    return fail(ZuvError::state(fill_message(kWorkerStartMessage, error.code().message())));
  }
  return StreamingAsrWorker(std::move(handle));
}

StreamingAsrWorker::StreamingAsrWorker(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

StreamingAsrWorker::StreamingAsrWorker(StreamingAsrWorker&&) noexcept = default;

StreamingAsrWorker::~StreamingAsrWorker() {
  if (handle_ && !handle_->finished) cancel();
}

void StreamingAsrWorker::cancel() {
  WorkerShared& shared = *handle_->shared;
  {
    std::lock_guard lock(shared.mutex);
    shared.cancel.store(true);
    shared.pending.samples = {};
    shared.pending.queued_chunks = 0;
  }
  shared.changed.notify_all();
  // A decode that is running completes first; a fault of the thread no longer matters.
  if (handle_->thread.joinable()) handle_->thread.join();
  handle_->finished = true;
}

Result<void> StreamingAsrWorker::push_audio(const AudioChunk& chunk) {
  WorkerShared& shared = *handle_->shared;
  std::unique_lock lock(shared.mutex);
  PendingAudio& pending = shared.pending;
  if (pending.error) return fail(ZuvError::asr(*pending.error));
  if (handle_->finished || pending.finishing || pending.closed) {
    return fail(ZuvError::state(std::string(kWorkerPushAfterEndMessage)));
  }
  if (chunk.format != kCanonicalAudioFormat) {
    return shared.record_error(lock, ZuvError::invalid_input(std::string(kWorkerCanonicalAudioMessage)));
  }
  if (chunk.samples.empty()) return {};
  if ((shared.chunk_limit && pending.queued_chunks >= *shared.chunk_limit) ||
      chunk.samples.size() > shared.sample_limit - std::min(pending.samples.size(), shared.sample_limit)) {
    return shared.record_error(lock, ZuvError::invalid_input(std::string(kWorkerQueueLimitMessage)));
  }
  const std::size_t needed = pending.samples.size() + chunk.samples.size();
  if (needed > pending.samples.capacity()) {
    try {
      pending.samples.reserve(std::max(needed, 2 * pending.samples.capacity()));
    } catch (const std::exception& error) {  // std::bad_alloc or std::length_error
      return shared.record_error(lock, ZuvError::state(fill_message(kWorkerBufferMessage, error.what())));
    }
  }
  pending.samples.insert(pending.samples.end(), chunk.samples.begin(), chunk.samples.end());
  ++pending.queued_chunks;
  lock.unlock();
  shared.changed.notify_all();
  return {};
}

std::vector<StreamingWorkerEvent> StreamingAsrWorker::drain_events() {
  std::vector<StreamingWorkerEvent> drained;
  for (auto event = handle_->shared->events.try_recv(); event; event = handle_->shared->events.try_recv()) {
    drained.push_back(std::move(*event));
  }
  return drained;
}

Result<Transcript> StreamingAsrWorker::finish() {
  if (handle_->finished) return fail(ZuvError::state(std::string(kWorkerAlreadyFinishedMessage)));
  handle_->finished = true;
  WorkerShared& shared = *handle_->shared;
  {
    std::lock_guard lock(shared.mutex);
    shared.pending.finishing = true;
  }
  shared.abandon_partials.request_stop();
  shared.changed.notify_all();

  std::optional<Result<Transcript>> result;
  while (!result) {
    std::optional<StreamingWorkerEvent> event = shared.events.recv();
    if (!event) {
      std::lock_guard lock(shared.mutex);
      result = shared.pending.error ? Result<Transcript>(fail(ZuvError::asr(*shared.pending.error)))
                                    : Result<Transcript>(fail(ZuvError::state(std::string(kWorkerNoTranscriptMessage))));
      break;
    }
    if (auto* final = std::get_if<StreamingWorkerEvent::FinalTranscript>(&event->value)) {
      result = std::move(final->transcript);
    } else if (auto* error = std::get_if<StreamingWorkerEvent::WorkerError>(&event->value)) {
      result = fail(ZuvError::asr(std::move(error->text)));
    }  // partial texts are of no use any more
  }

  handle_->thread.join();
  if (shared.faulted.load() && *result) {
    return fail(ZuvError::state(std::string(kWorkerFinalizationFaultMessage)));
  }
  return std::move(*result);
}

}  // namespace zuv
