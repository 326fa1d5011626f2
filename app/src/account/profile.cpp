#include "zuv/app/account/profile.hpp"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zuv/app/account/account.hpp"
#include "zuv/app/cloud/failure.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/base/encoding.hpp"
#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app {
namespace {

// The largest PNG whose data URL still fits kMaxPhotoDataUrlBytes: Base64 turns every started
// group of 3 bytes into 4 characters.
constexpr std::size_t kMaxCanonicalPngBytes = (kMaxPhotoDataUrlBytes - kPhotoDataUrlPrefix.size()) / 4 * 3;

std::unexpected<CommandFailure> invalid_photo() {
  return std::unexpected(CommandFailure(kInvalidProfilePhotoCode, kInvalidProfilePhotoMessage));
}

// ----- libpng -----------------------------------------------------------------------------------
//
// libpng reports errors by longjmp. The two functions that call it (decode_png, encode_png) keep
// only plain values between their setjmp and the libpng calls: every buffer is allocated by
// their caller beforehand, so a jump out of libpng skips no destructor. Every error of the
// library ends in the one failure; its message goes nowhere.

struct PngInput {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  std::size_t offset = 0;
};

struct PngOutput {
  unsigned char* data = nullptr;
  std::size_t capacity = 0;
  std::size_t size = 0;
};

// One decoded frame in the caller's buffer of kMaxPhotoPixelBytes.
struct DecodedFrame {
  unsigned char* pixels = nullptr;
  std::size_t row_bytes = 0;
  int color_type = 0;
};

// The decoder's allocations, counted against kPhotoDecoderMemoryLimit in all: an allocation that
// would pass it fails, which libpng turns into an error.
struct DecoderMemory {
  std::size_t in_use = 0;
  PhotoDecoderUsage usage;
};

// Each block carries its size in front, so that a free can give it back to the count.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

png_voidp counted_malloc(png_structp png, png_alloc_size_t size) {
  auto* memory = static_cast<DecoderMemory*>(png_get_mem_ptr(png));
  if (size > kPhotoDecoderMemoryLimit - memory->in_use) return nullptr;
  void* block = std::malloc(kBlockHeader + size);
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  memory->in_use += size;
  memory->usage.peak_bytes = std::max(memory->usage.peak_bytes, memory->in_use);
  memory->usage.largest_allocation = std::max<std::size_t>(memory->usage.largest_allocation, size);
  return static_cast<unsigned char*>(block) + kBlockHeader;
}

void counted_free(png_structp png, png_voidp pointer) {
  if (pointer == nullptr) return;
  void* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  png_alloc_size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  static_cast<DecoderMemory*>(png_get_mem_ptr(png))->in_use -= size;
  std::free(block);
}

[[noreturn]] void png_failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_warning_dropped(png_structp, png_const_charp) {}

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
  if (length > input->size - input->offset) png_error(png, "truncated");
  std::memcpy(out, input->data + input->offset, length);
  input->offset += length;
}

void write_to_memory(png_structp png, png_bytep in, png_size_t length) {
  auto* output = static_cast<PngOutput*>(png_get_io_ptr(png));
  if (length > output->capacity - output->size) png_error(png, "too large");
  std::memcpy(output->data + output->size, in, length);
  output->size += length;
}

void flush_nothing(png_structp) {}

// Debian's libpng has no animation support: "acTL" is kept as an unknown chunk so that its
// presence can be seen.
bool has_animation_control(png_structp png, png_infop info) {
  png_unknown_chunkp chunks = nullptr;
  const int count = png_get_unknown_chunks(png, info, &chunks);
  for (int i = 0; i < count; ++i) {
    if (std::memcmp(chunks[i].name, "acTL", 4) == 0) return true;
  }
  return false;
}

bool decode_png(PngInput* input, DecodedFrame* frame, DecoderMemory* memory) {
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_warning_dropped, memory,
                                             counted_malloc, counted_free);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  png_bytep rows[kPhotoSide];
  volatile bool decoded = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    // libpng has no overall memory budget of its own: the counting allocator enforces it, and
    // the size limit and the chunk allocation limit refuse large files before they try.
    png_set_user_limits(png, kPhotoSide, kPhotoSide);
    png_set_chunk_malloc_max(png, kPhotoDecoderMemoryLimit);
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    static const png_byte kSkipped[] = "tEXt\0zTXt\0iTXt\0iCCP";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, 4);
    static const png_byte kAnimationControl[] = "acTL";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kAnimationControl, 1);
    // The CRC rule stays libpng's default: a bad ancillary chunk is skipped, a bad critical one
    // is an error.
    png_set_read_fn(png, input, read_from_memory);
    png_read_info(png, info);
    if (png_get_image_width(png, info) != kPhotoSide || png_get_image_height(png, info) != kPhotoSide) {
      png_error(png, "size");
    }
    if (has_animation_control(png, info)) png_error(png, "animated");
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    if (row_bytes == 0 || row_bytes * kPhotoSide > kMaxPhotoPixelBytes || png_get_bit_depth(png, info) != 8) {
      png_error(png, "frame");
    }
    for (std::size_t y = 0; y < kPhotoSide; ++y) rows[y] = frame->pixels + y * row_bytes;
    png_read_image(png, rows);
    png_read_end(png, info);
    if (has_animation_control(png, info)) png_error(png, "animated");
    frame->row_bytes = row_bytes;
    frame->color_type = png_get_color_type(png, info);
    decoded = true;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return decoded;
}

bool encode_png(const DecodedFrame* frame, PngOutput* output) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_warning_dropped);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  png_bytep rows[kPhotoSide];
  volatile bool encoded = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_write_fn(png, output, write_to_memory, flush_nothing);
    png_set_IHDR(png, info, kPhotoSide, kPhotoSide, 8, frame->color_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::size_t y = 0; y < kPhotoSide; ++y) rows[y] = frame->pixels + y * frame->row_bytes;
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    encoded = true;
  }
  png_destroy_write_struct(&png, &info);
  return encoded;
}

}  // namespace

CommandResult<std::string> canonical_photo(std::string_view data_url, PhotoDecoderUsage* usage) {
  if (usage != nullptr) *usage = {};
  if (data_url.size() > kMaxPhotoDataUrlBytes || !data_url.starts_with(kPhotoDataUrlPrefix)) return invalid_photo();
  const auto png = base64_decode(data_url.substr(kPhotoDataUrlPrefix.size()));
  if (!png) return invalid_photo();

  std::vector<unsigned char> pixels(kMaxPhotoPixelBytes);
  PngInput input{png->data(), png->size(), 0};
  DecodedFrame frame{pixels.data(), 0, 0};
  DecoderMemory memory;
  const bool decoded = decode_png(&input, &frame, &memory);
  if (usage != nullptr) *usage = memory.usage;
  if (!decoded) return invalid_photo();

  std::vector<unsigned char> encoded(kMaxCanonicalPngBytes);
  PngOutput output{encoded.data(), encoded.size(), 0};
  if (!encode_png(&frame, &output)) return invalid_photo();
  return std::string(kPhotoDataUrlPrefix) + base64_encode(std::span<const std::uint8_t>(encoded.data(), output.size));
}

void restore_photo(SecureState& secure, const std::string& account_id, std::optional<std::string> previous) {
  if (previous) {
    secure.profile_photos[account_id] = std::move(*previous);
  } else {
    secure.profile_photos.erase(account_id);
  }
}

namespace {

// Under the lock, for the account the request is bound to: `edit(photos, account_id, had_one)`
// changes the stored photos, then the protected state is saved; a failed save puts the account's
// photo back as it was.
template <class Edit>
CommandResult<void> edit_saved_photo(const ZuvCommandRequest& request, AppState& state, Edit edit) {
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  if (auto bound = require_requested_account(inner, request); !bound) return bound;
  const std::string account_id = inner.secure.session->account.id;
  auto& photos = inner.secure.profile_photos;
  // Moved out rather than copied: the edit replaces or removes it, and any failure puts it back.
  std::optional<std::string> previous;
  if (const auto found = photos.find(account_id); found != photos.end()) previous = std::move(found->second);
  if (auto edited = edit(photos, account_id, previous.has_value()); !edited) {
    restore_photo(inner.secure, account_id, std::move(previous));
    return edited;
  }
  if (auto saved = save_secure(inner.secure_store, inner.secure, inner.observability); !saved) {
    restore_photo(inner.secure, account_id, std::move(previous));
    return saved;
  }
  return {};
}

}  // namespace

CommandResult<void> set_photo(const ZuvCommandRequest& request, AppState& state) {
  const auto data_url = payload_string(request.payload, "dataUrl");
  if (!data_url) return std::unexpected(data_url.error());
  // Decoding takes a while: it runs before the state is locked.
  auto photo = canonical_photo(*data_url);
  if (!photo) return std::unexpected(std::move(photo.error()));

  return edit_saved_photo(request, state, [&](auto& photos, const std::string& account_id, bool had_one) {
    if (!had_one && photos.size() >= kMaxProfilePhotos) {
      return CommandResult<void>(std::unexpected(CommandFailure(kProfileStorageFullCode, kProfileStorageFullMessage)));
    }
    photos[account_id] = std::move(*photo);
    return CommandResult<void>();
  });
}

CommandResult<void> remove_photo(const ZuvCommandRequest& request, AppState& state) {
  return edit_saved_photo(request, state, [](auto& photos, const std::string& account_id, bool) {
    photos.erase(account_id);
    return CommandResult<void>();
  });
}

CommandFailure profile_failure(CloudError error) {
  static constexpr std::pair<std::string_view, std::string_view> kSentences[] = {
      {"email_unchanged", "Enter a different email address."},
      {"invalid_or_expired_code", "That code is incorrect or expired. Use the newest code, or request another."},
      {"email_unavailable", "That email cannot be used. Choose another address."},
  };
  for (const auto& [code, sentence] : kSentences) {
    if (error.code == code) return CommandFailure(code, sentence);
  }
  return cloud_failure(std::move(error));
}

bool email_request_is_current(const AppStateInner& state, const nlohmann::json& snapshot, const SecretString& token,
                              std::string_view request_id) {
  const auto& session = state.secure.session;
  if (!session || !(session->token == token)) return false;
  const nlohmann::json* recorded = resolve_pointer(snapshot, "/security/emailChangeRequestId");
  return recorded != nullptr && recorded->is_string() && recorded->get_ref<const std::string&>() == request_id;
}

}  // namespace zuv::app
