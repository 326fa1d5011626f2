// The profile photo: the canonical form against a corpus of PNG files made at test time, the two
// photo actions through the dispatcher (guard, 16-account limit, failed saves), what the
// snapshot shows, and the two small helpers of the e-mail change flow.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "command_fixtures.hpp"
#include "zuv/app/account/profile.hpp"
#include "zuv/app/cloud/failure.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/base/encoding.hpp"
#include "zuv/testing/png_corpus.hpp"

namespace zuv::app {
namespace {

namespace corpus = zuv::testing::png_corpus;
using corpus::Bytes;
using corpus::Image;
using fixtures::with;

const CommandFailure kInvalidPhoto("invalid_profile_photo",
                                   "Choose a valid photo. Zuv requires a 256 × 256 PNG under 300 KB after cropping.");

std::string url_of(const Bytes& png) { return "data:image/png;base64," + base64_encode(png); }

Image image(int color_type, int bit_depth, std::uint32_t width = 256, std::uint32_t height = 256) {
  Image img{.width = width, .height = height, .color_type = color_type, .bit_depth = bit_depth};
  img.pixels = corpus::noise(corpus::row_bytes(img) * height, 0x1234567U + static_cast<std::uint32_t>(color_type));
  return img;
}

Bytes png_of(const Image& img) {
  Bytes png = corpus::write_png(img);
  if (png.empty()) throw std::runtime_error("libpng refused a corpus image");
  return png;
}

// The smallest valid photo, an RGB image.
Bytes rgb_png() { return png_of(image(PNG_COLOR_TYPE_RGB, 8)); }

// `png` padded with a private chunk so that its data URL has exactly `url_bytes` bytes (a
// multiple of 4 after the 22-byte prefix).
std::string url_of_size(const Bytes& png, std::size_t url_bytes) {
  const std::size_t png_bytes = (url_bytes - 22) / 4 * 3;
  const Bytes padded = corpus::insert_before(png, "IDAT", corpus::private_chunk(png_bytes - png.size() - 12));
  std::string url = url_of(padded);
  if (url.size() != url_bytes) throw std::runtime_error("padding missed its size");
  return url;
}

// The pixels of the decoded, expanded image as a libpng-independent computation.
struct Expected {
  int color_type;
  Bytes pixels;
};

struct PhotoCase {
  std::string name;
  std::function<std::string()> url;
  std::optional<std::function<Expected()>> accepted;  // nullopt: refused
};

Bytes gray_expanded(const Image& img) {
  const int depth = img.bit_depth;
  const int scale = 255 / ((1 << depth) - 1);
  Bytes out;
  for (std::uint32_t y = 0; y < img.height; ++y) {
    const std::uint8_t* row = img.pixels.data() + y * corpus::row_bytes(img);
    for (std::uint32_t x = 0; x < img.width; ++x) {
      const std::size_t bit = static_cast<std::size_t>(x) * depth;
      const int sample = (row[bit / 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1);
      out.push_back(static_cast<std::uint8_t>(sample * scale));
    }
  }
  return out;
}

std::vector<PhotoCase> photo_cases() {
  std::vector<PhotoCase> cases;
  const auto same = [](int color_type, Image img) {
    return [color_type, img] { return Expected{color_type, img.pixels}; };
  };
  const auto accept = [&](std::string name, Bytes png, std::function<Expected()> expected) {
    cases.push_back({std::move(name), [png] { return url_of(png); }, std::move(expected)});
  };
  const auto refuse_png = [&](std::string name, std::function<Bytes()> png) {
    cases.push_back({std::move(name), [png] { return url_of(png()); }, std::nullopt});
  };
  const auto refuse_url = [&](std::string name, std::function<std::string()> url) {
    cases.push_back({std::move(name), std::move(url), std::nullopt});
  };

  const Image rgba = image(PNG_COLOR_TYPE_RGBA, 8);
  accept("rgba", png_of(rgba), same(PNG_COLOR_TYPE_RGBA, rgba));
  const Image rgb = image(PNG_COLOR_TYPE_RGB, 8);
  accept("text and colour profile dropped",
         corpus::insert_before(corpus::insert_before(png_of(rgb), "IDAT", corpus::text_chunk("Comment", "hello")),
                               "IDAT", corpus::icc_chunk()),
         same(PNG_COLOR_TYPE_RGB, rgb));
  accept("ancillary chunk with a bad crc skipped",
         corpus::insert_before(png_of(rgb), "IDAT", corpus::Chunk{"pHYs", Bytes(9, 1), true}),
         same(PNG_COLOR_TYPE_RGB, rgb));
  accept("bad zlib checksum ignored", [&] {
    auto chunks = corpus::chunks_of(png_of(rgb));
    for (auto c = chunks.rbegin(); c != chunks.rend(); ++c) {
      if (c->type == "IDAT") {
        c->data.back() ^= 0xFF;  // the last byte of the stream's Adler-32
        break;
      }
    }
    return corpus::assemble(chunks);
  }(), same(PNG_COLOR_TYPE_RGB, rgb));
  Image interlaced = rgb;
  interlaced.interlaced = true;
  accept("interlaced", png_of(interlaced), same(PNG_COLOR_TYPE_RGB, rgb));

  // Noise at 16 bits would not fit the size limit: a pattern that compresses, whose high and low
  // bytes differ.
  Image rgba16 = image(PNG_COLOR_TYPE_RGBA, 16);
  for (std::size_t i = 0; i < rgba16.pixels.size(); ++i) {
    rgba16.pixels[i] = static_cast<std::uint8_t>(i % 2 == 0 ? (i / 8) % 253 : 0xA5 ^ (i % 7));
  }
  accept("16-bit rgba as 8-bit", png_of(rgba16), [rgba16] {
    Bytes high;
    for (std::size_t i = 0; i < rgba16.pixels.size(); i += 2) high.push_back(rgba16.pixels[i]);
    return Expected{PNG_COLOR_TYPE_RGBA, high};
  });

  Image palette = image(PNG_COLOR_TYPE_PALETTE, 8);
  for (auto& index : palette.pixels) index %= 4;
  palette.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {200, 210, 220}};
  const auto palette_pixels = [](const Image& img, bool alpha) {
    Bytes out;
    for (std::uint8_t index : img.pixels) {
      const png_color& c = img.palette[index];
      out.insert(out.end(), {c.red, c.green, c.blue});
      if (alpha) out.push_back(index < img.palette_alpha.size() ? img.palette_alpha[index] : 255);
    }
    return out;
  };
  accept("palette as rgb", png_of(palette), [=] { return Expected{PNG_COLOR_TYPE_RGB, palette_pixels(palette, false)}; });
  Image palette_alpha = palette;
  palette_alpha.palette_alpha = {0, 128, 255};
  accept("palette with transparency as rgba", png_of(palette_alpha),
         [=] { return Expected{PNG_COLOR_TYPE_RGBA, palette_pixels(palette_alpha, true)}; });

  Image gray = image(PNG_COLOR_TYPE_GRAY, 8);
  for (std::size_t i = 0; i < gray.pixels.size(); i += 3) gray.pixels[i] = 0x40;
  gray.trans = png_color_16{0, 0, 0, 0, 0x40};
  accept("grey with transparency as grey and alpha", png_of(gray), [gray] {
    Bytes out;
    for (std::uint8_t v : gray.pixels) out.insert(out.end(), {v, static_cast<std::uint8_t>(v == 0x40 ? 0 : 255)});
    return Expected{PNG_COLOR_TYPE_GRAY_ALPHA, out};
  });
  for (int depth : {1, 2, 4}) {
    const Image low = image(PNG_COLOR_TYPE_GRAY, depth);
    accept(std::to_string(depth) + "-bit grey as 8-bit", png_of(low),
           [low] { return Expected{PNG_COLOR_TYPE_GRAY, gray_expanded(low)}; });
  }
  cases.push_back({"largest accepted text", [] { return url_of_size(rgb_png(), 399'998); },
                   same(PNG_COLOR_TYPE_RGB, rgb)});

  refuse_png("255 x 256", [] { return png_of(image(PNG_COLOR_TYPE_RGB, 8, 255, 256)); });
  refuse_png("512 x 512", [] { return png_of(image(PNG_COLOR_TYPE_RGB, 8, 512, 512)); });
  refuse_png("animated", [] { return corpus::insert_before(rgb_png(), "IDAT", corpus::animation_control_chunk()); });
  refuse_png("critical chunk with a bad crc", [] { return corpus::spoil_crc(rgb_png(), "IDAT"); });
  refuse_png("header with a bad crc", [] { return corpus::spoil_crc(rgb_png(), "IHDR"); });
  refuse_png("truncated", [] {
    Bytes png = rgb_png();
    png.resize(png.size() / 2);
    return png;
  });
  refuse_png("not a png", [] { return Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0}; });
  refuse_url("jpeg media type", [] { return "data:image/jpeg;base64," + base64_encode(rgb_png()); });
  refuse_url("upper-case media type", [] { return "data:image/PNG;base64," + base64_encode(rgb_png()); });
  refuse_url("line break in the base64", [] {
    std::string url = url_of(rgb_png());
    url.insert(100, "\n");
    return url;
  });
  refuse_url("url-safe alphabet", [] {
    std::string url = url_of(rgb_png());
    const std::string before = url;
    for (char& c : url) c = c == '+' ? '-' : c == '/' ? '_' : c;
    if (url == before) throw std::runtime_error("no character to replace");
    return url;
  });
  refuse_url("missing padding", [] {
    Bytes png = rgb_png();
    if (png.size() % 3 == 0) png = corpus::insert_before(png, "IDAT", corpus::private_chunk(1));
    std::string url = url_of(png);
    while (url.back() == '=') url.pop_back();
    return url;
  });
  refuse_url("400,001 bytes", [] { return url_of(rgb_png()) + std::string(400'001 - url_of(rgb_png()).size(), 'A'); });
  refuse_url("valid png over the limit", [] { return url_of_size(rgb_png(), 400'002); });
  return cases;
}

TEST(CanonicalPhoto, CorpusOfAcceptedAndRefusedFiles) {
  for (const PhotoCase& c : photo_cases()) {
    SCOPED_TRACE(c.name);
    const std::string url = c.url();
    PhotoDecoderUsage usage;
    const auto result = canonical_photo(url, &usage);
    EXPECT_LE(usage.peak_bytes, 1'048'576u);
    if (!c.accepted) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), kInvalidPhoto);
      continue;
    }
    ASSERT_TRUE(result) << result.error().message;
    // The decoder ran on the counting allocator.
    EXPECT_GT(usage.largest_allocation, 0u);
    ASSERT_TRUE(result->starts_with("data:image/png;base64,"));
    EXPECT_LE(result->size(), 400'000u);
    const auto png = base64_decode(std::string_view(*result).substr(22));
    ASSERT_TRUE(png);
    EXPECT_EQ(corpus::chunk_types(*png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    const auto decoded = corpus::read_png(*png);
    ASSERT_TRUE(decoded);
    const Expected expected = (*c.accepted)();
    EXPECT_EQ(decoded->width, 256u);
    EXPECT_EQ(decoded->height, 256u);
    EXPECT_EQ(decoded->bit_depth, 8);
    EXPECT_EQ(decoded->color_type, expected.color_type);
    EXPECT_TRUE(decoded->pixels == expected.pixels);
    // The canonical form is its own canonical form.
    const auto again = canonical_photo(*result);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *result);
  }
}

// ----- the photo actions ------------------------------------------------------------------------

// A key store whose key can be withheld on demand: the saves of the protected state then fail.
struct SwitchableKeyStore {
  std::shared_ptr<std::atomic<bool>> failing = std::make_shared<std::atomic<bool>>(false);
  Result<LocalStateKey> load_or_create_key() const {
    if (failing->load()) return fail(ZuvError::platform("key store locked"));
    return fixtures::FixedKeyStore{}.load_or_create_key();
  }
};

const CommandFailure kSaveFailed("protected_state_save_failed", "Zuv could not save this change to protected local storage.");

class PhotoActions : public fixtures::AppFixture {
 protected:
  PhotoActions() {
    lock()->secure_store = AppSecureStateStore(dir_ / kSecureStateFileName, StateKeyStore(keys_));
    binding_ = sign_in();
  }
  CommandResult<std::optional<CommandEffect>> execute(std::string action, nlohmann::json payload) {
    return execute_command_inner(*state_, shell_, fixtures::command(std::move(action), std::move(payload)));
  }
  CommandResult<std::optional<CommandEffect>> set(const std::string& url) {
    return execute("profile.set_photo", with(binding_, {{"dataUrl", url}}));
  }
  std::map<std::string, std::string> photos() { return lock()->secure.profile_photos; }
  nlohmann::json shown() {
    auto inner = lock();
    return frontend_snapshot(*inner)["account"]["photoDataUrl"];
  }
  std::map<std::string, std::string> saved_photos() {
    auto reopened = open_secure_state(dir_, StateKeyStore(fixtures::FixedKeyStore{}));
    if (reopened.error) throw std::runtime_error(*reopened.error);
    return reopened.state.profile_photos;
  }

  SwitchableKeyStore keys_;
  nlohmann::json binding_;
  const std::string photo_ = *canonical_photo(url_of(rgb_png()));
  const std::string other_photo_ = *canonical_photo(url_of(png_of(image(PNG_COLOR_TYPE_RGBA, 8))));
};

TEST_F(PhotoActions, SetReplaceAndRemoveAreSavedAndShown) {
  ASSERT_TRUE(set(url_of(rgb_png())));
  EXPECT_EQ(photos(), (std::map<std::string, std::string>{{"acct-1", photo_}}));
  EXPECT_EQ(saved_photos(), photos());
  EXPECT_EQ(shown(), photo_);

  ASSERT_TRUE(set(other_photo_));
  EXPECT_EQ(saved_photos(), (std::map<std::string, std::string>{{"acct-1", other_photo_}}));

  ASSERT_TRUE(execute("profile.remove_photo", binding_));
  EXPECT_TRUE(photos().empty());
  EXPECT_TRUE(saved_photos().empty());
  EXPECT_TRUE(shown().is_null());
  // Nothing to remove: the save still runs and succeeds.
  EXPECT_TRUE(execute("profile.remove_photo", binding_));
}

TEST_F(PhotoActions, RefusalsChangeNothing) {
  lock()->secure.profile_photos["acct-1"] = photo_;
  const struct {
    std::string action;
    nlohmann::json payload;
    CommandFailure failure;
  } cases[] = {
      {"profile.set_photo", binding_, fixtures::value_required_failure("dataUrl")},
      {"profile.set_photo", with(binding_, {{"dataUrl", 7}}), fixtures::value_required_failure("dataUrl")},
      {"profile.set_photo", with(binding_, {{"dataUrl", "data:image/png;base64,AAAA"}}), kInvalidPhoto},
      {"profile.set_photo", {{"dataUrl", other_photo_}, {"expectedEmail", "ada@example.com"},
                             {"expectedSession", binding_["expectedSession"]}}, fixtures::kAuthCancelled},
      {"profile.set_photo", {{"dataUrl", other_photo_}, {"expectedEmail", binding_["expectedEmail"]}},
       fixtures::kAuthCancelled},
      {"profile.remove_photo", {{"expectedEmail", "ADA@EXAMPLE.COM"}, {"expectedSession", binding_["expectedSession"]}},
       fixtures::kAuthCancelled},
      {"profile.remove_photo", {{"expectedEmail", binding_["expectedEmail"]}}, fixtures::kAuthCancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump().substr(0, 120));
    auto result = execute(c.action, c.payload);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.failure);
    EXPECT_EQ(photos(), (std::map<std::string, std::string>{{"acct-1", photo_}}));
  }
}

TEST_F(PhotoActions, SixteenAccountsMayReplaceTheirsTheSeventeenthIsRefused) {
  {
    auto inner = lock();
    inner->secure.profile_photos["acct-1"] = photo_;
    for (int i = 2; i <= 16; ++i) inner->secure.profile_photos["acct-" + std::to_string(i)] = photo_;
  }
  ASSERT_TRUE(set(other_photo_));
  EXPECT_EQ(photos().size(), 16u);
  EXPECT_EQ(photos().at("acct-1"), other_photo_);

  lock()->secure.profile_photos.erase("acct-1");
  lock()->secure.profile_photos["acct-17"] = photo_;
  const auto before = photos();
  auto refused = set(other_photo_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            CommandFailure("profile_storage_full", "This device has reached its profile photo storage limit."));
  EXPECT_EQ(photos(), before);
}

TEST_F(PhotoActions, AFailedSaveRestoresThePreviousPhotoOrItsAbsence) {
  keys_.failing->store(true);
  auto first = set(photo_);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), kSaveFailed);
  EXPECT_TRUE(photos().empty());

  keys_.failing->store(false);
  ASSERT_TRUE(set(photo_));
  keys_.failing->store(true);
  for (const auto& [action, payload] : {std::pair{"profile.set_photo", with(binding_, {{"dataUrl", other_photo_}})},
                                        std::pair{"profile.remove_photo", binding_}}) {
    SCOPED_TRACE(action);
    auto result = execute(action, payload);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kSaveFailed);
    EXPECT_EQ(photos(), (std::map<std::string, std::string>{{"acct-1", photo_}}));
    EXPECT_EQ(shown(), photo_);
  }
  keys_.failing->store(false);
  EXPECT_EQ(saved_photos(), (std::map<std::string, std::string>{{"acct-1", photo_}}));
}

TEST_F(PhotoActions, TheSnapshotShowsOnlyTheSignedInAccountsPhoto) {
  lock()->secure.profile_photos["acct-2"] = other_photo_;
  EXPECT_TRUE(shown().is_null());
  ASSERT_TRUE(set(photo_));
  EXPECT_EQ(shown(), photo_);

  lock()->secure.session.reset();
  EXPECT_TRUE(shown().is_null());

  lock()->secure.session = fixtures::session("acct-2", "grace@example.com");
  EXPECT_EQ(shown(), other_photo_);
  EXPECT_EQ(photos().size(), 2u);
}

TEST(RestorePhoto, PutsBackOrRemoves) {
  SecureState secure;
  secure.profile_photos = {{"a", "new"}, {"b", "kept"}};
  restore_photo(secure, "a", "old");
  EXPECT_EQ(secure.profile_photos, (std::map<std::string, std::string>{{"a", "old"}, {"b", "kept"}}));
  restore_photo(secure, "a", std::nullopt);
  EXPECT_EQ(secure.profile_photos, (std::map<std::string, std::string>{{"b", "kept"}}));
}

// ----- e-mail change helpers --------------------------------------------------------------------

TEST(ProfileFailure, EmailChangeCodesGetTheirOwnSentence) {
  const struct {
    CloudError error;
    CommandFailure expected;
  } cases[] = {
      {{"email_unchanged", 409}, {"email_unchanged", "Enter a different email address."}},
      {{"invalid_or_expired_code", 400},
       {"invalid_or_expired_code", "That code is incorrect or expired. Use the newest code, or request another."}},
      {{"email_unavailable", 409}, {"email_unavailable", "That email cannot be used. Choose another address."}},
      {{"network_unavailable", std::nullopt}, cloud_failure({"network_unavailable", std::nullopt})},
      {{"Email_Unchanged", 409}, cloud_failure({"Email_Unchanged", 409})},
      {{"rate_limited", 429}, cloud_failure({"rate_limited", 429})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.code);
    EXPECT_EQ(profile_failure(c.error), c.expected);
  }
  EXPECT_NE(profile_failure({"invalid_or_expired_code", 400}).message,
            cloud_failure({"invalid_or_expired_code", 400}).message);
}

TEST(EmailRequestIsCurrent, NeedsTheSessionTokenAndTheRecordedRequest) {
  AppStateInner state;
  state.secure.session = fixtures::session();
  state.secure.session->token = SecretString("token-1");
  const nlohmann::json recorded = {{"security", {{"emailChangeRequestId", "req-1"}}}};
  const struct {
    std::string name;
    bool signed_in;
    std::string token;
    nlohmann::json snapshot;
    std::string request_id;
    bool current;
  } cases[] = {
      {"all match", true, "token-1", recorded, "req-1", true},
      {"signed out", false, "token-1", recorded, "req-1", false},
      {"other token", true, "token-2", recorded, "req-1", false},
      {"other request", true, "token-1", recorded, "req-2", false},
      {"no request recorded", true, "token-1", {{"security", nlohmann::json::object()}}, "req-1", false},
      {"request id not a text", true, "token-1", {{"security", {{"emailChangeRequestId", 1}}}}, "1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppStateInner& s = state;
    std::optional<StoredSession> kept;
    if (!c.signed_in) kept = std::exchange(s.secure.session, std::nullopt);
    EXPECT_EQ(email_request_is_current(s, c.snapshot, SecretString(c.token), c.request_id), c.current);
    if (kept) s.secure.session = std::move(kept);
  }
}

}  // namespace
}  // namespace zuv::app
