// The profile photo and two helpers of the e-mail change flow.
//
// The photo is kept on this device only, per account, in the protected state's profile_photos
// (account identifier → canonical photo). The interface crops the picture and sends it as a PNG
// data URL; the core accepts it only after decoding it under tight limits and writing a new PNG
// that holds nothing but the header, the image data and the end: no text, colour profile,
// animation or other chunk of the input survives. No cloud request carries the photo, and the
// snapshot shows only the signed-in account's photo ("/account/photoDataUrl").
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zuv/app/cloud/client.hpp"
#include "zuv/base/command.hpp"
#include "zuv/base/secret.hpp"

namespace zuv::app {

struct AppState;
struct AppStateInner;
struct SecureState;

inline constexpr std::string_view kPhotoDataUrlPrefix = "data:image/png;base64,";
// The longest data URL looked at, prefix included, and the longest one stored.
inline constexpr std::size_t kMaxPhotoDataUrlBytes = 400'000;
inline constexpr std::uint32_t kPhotoSide = 256;
// What the PNG decoder may hold allocated at any time, and allocate for any one chunk.
inline constexpr std::size_t kPhotoDecoderMemoryLimit = 1'048'576;
// The largest decoded frame: 256 rows of 256 RGBA pixels of 8 bits.
inline constexpr std::size_t kMaxPhotoPixelBytes = 262'144;
// Accounts that may keep a photo on this device.
inline constexpr std::size_t kMaxProfilePhotos = 16;

inline constexpr std::string_view kInvalidProfilePhotoCode = "invalid_profile_photo";
inline constexpr std::string_view kInvalidProfilePhotoMessage =
    "Choose a valid photo. Zuv requires a 256 × 256 PNG under 300 KB after cropping.";
inline constexpr std::string_view kProfileStorageFullCode = "profile_storage_full";
inline constexpr std::string_view kProfileStorageFullMessage = "This device has reached its profile photo storage limit.";

// The canonical form of a photo data URL, or kInvalidProfilePhotoCode for anything else: a text
// over kMaxPhotoDataUrlBytes (refused before decoding), another prefix (exactly
// kPhotoDataUrlPrefix, case-sensitive), Base64 that is not standard and canonically padded, a
// PNG that libpng refuses (a bad critical chunk CRC among them; bad ancillary CRCs are skipped,
// the zlib Adler-32 is not checked), a size other than 256 × 256, an animation control chunk
// ("acTL"), or a frame over kMaxPhotoPixelBytes. The result is a new 8-bit PNG of the decoded,
// expanded pixels (palette to RGB or RGBA, low bit depths to 8, transparency to alpha, 16 bits to
// 8) with only IHDR, IDAT and IEND, as "data:image/png;base64," and padded standard Base64.
// Every failure of the PNG library becomes the same failure; its own message is dropped.
// `usage`, when given, receives what the decoder allocated (zero when it never ran).
struct PhotoDecoderUsage {
  std::size_t largest_allocation = 0;
  std::size_t peak_bytes = 0;
};
CommandResult<std::string> canonical_photo(std::string_view data_url, PhotoDecoderUsage* usage = nullptr);

// "profile.set_photo": the payload's "dataUrl" (required string: value_required otherwise) is
// made canonical before the state is locked. Under the lock: require_requested_account; a new
// account beyond kMaxProfilePhotos fails kProfileStorageFullCode (an account with a photo may
// always replace it); the photo is stored and the protected state saved. A failed save puts the
// previous photo (or its absence) back and is the answer. A poisoned lock: "state_unavailable".
CommandResult<void> set_photo(const ZuvCommandRequest& request, AppState& state);

// "profile.remove_photo": under the lock, require_requested_account, the signed-in account's
// photo removed (none: nothing to remove, the save still runs), the protected state saved; a
// failed save puts the photo back and is the answer.
CommandResult<void> remove_photo(const ZuvCommandRequest& request, AppState& state);

// Undoes a photo change in memory: without `previous` the account's entry is removed, otherwise
// `previous` is its entry again.
void restore_photo(SecureState& secure, const std::string& account_id, std::optional<std::string> previous);

// The failure of an e-mail change request: "email_unchanged", "invalid_or_expired_code" and
// "email_unavailable" keep their code with the e-mail change's own sentence; every other error is
// cloud_failure's.
CommandFailure profile_failure(CloudError error);

// Whether the reply of an e-mail change request may still be shown: a session is stored, its
// token equals `token` byte for byte, and `snapshot`'s "/security/emailChangeRequestId" is the
// text `request_id`. The caller holds the state lock.
bool email_request_is_current(const AppStateInner& state, const nlohmann::json& snapshot, const SecretString& token,
                              std::string_view request_id);

}  // namespace zuv::app
