// PNG files made at test time for the profile photo's checks: libpng writes valid files of any
// colour type and bit depth, then chunk surgery adds, replaces or spoils chunks (text, colour
// profile, animation control, a private chunk that pads a file to an exact size, a wrong CRC).
// A small reader decodes a file without any transformation, to compare pixels exactly.
//
// Header-only; the user links libpng (and zlib, which libpng brings).
#pragma once

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace zuv::testing::png_corpus {

using Bytes = std::vector<std::uint8_t>;

struct Chunk {
  std::string type;  // four letters
  Bytes data;
  bool bad_crc = false;
};

// What libpng is asked to write. `pixels` holds the packed rows exactly as PNG stores them
// (height rows of png row length, no filter byte).
struct Image {
  std::uint32_t width = 256;
  std::uint32_t height = 256;
  int color_type = PNG_COLOR_TYPE_RGBA;
  int bit_depth = 8;
  bool interlaced = false;
  Bytes pixels{};
  std::vector<png_color> palette{};     // palette images
  Bytes palette_alpha{};                // tRNS of a palette image
  std::optional<png_color_16> trans{};  // tRNS of a grey or RGB image
};

// Bytes of one packed row.
inline std::size_t row_bytes(const Image& image) {
  int channels = 1;
  if (image.color_type == PNG_COLOR_TYPE_RGB) channels = 3;
  if (image.color_type == PNG_COLOR_TYPE_GRAY_ALPHA) channels = 2;
  if (image.color_type == PNG_COLOR_TYPE_RGBA) channels = 4;
  return (static_cast<std::size_t>(image.width) * channels * image.bit_depth + 7) / 8;
}

namespace detail {
inline void append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
inline void flush(png_structp) {}
[[noreturn]] inline void fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
inline void quiet(png_structp, png_const_charp) {}

inline bool write(const Image* image, Bytes* out, png_bytep* rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, quiet);
  png_infop info = png_create_info_struct(png);
  volatile bool ok = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_write_fn(png, out, append, flush);
    png_set_IHDR(png, info, image->width, image->height, image->bit_depth, image->color_type,
                 image->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!image->palette.empty()) {
      png_set_PLTE(png, info, image->palette.data(), static_cast<int>(image->palette.size()));
    }
    if (!image->palette_alpha.empty()) {
      png_set_tRNS(png, info, const_cast<png_bytep>(image->palette_alpha.data()),
                   static_cast<int>(image->palette_alpha.size()), nullptr);
    } else if (image->trans) {
      png_color_16 trans = *image->trans;
      png_set_tRNS(png, info, nullptr, 0, &trans);
    }
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  return ok;
}

struct Decoded {
  std::uint32_t width = 0, height = 0;
  int color_type = -1, bit_depth = 0;
  Bytes pixels;
};

inline void read_from(png_structp png, png_bytep out, png_size_t length) {
  auto* input = static_cast<std::pair<const Bytes*, std::size_t>*>(png_get_io_ptr(png));
  if (length > input->first->size() - input->second) png_error(png, "truncated");
  std::memcpy(out, input->first->data() + input->second, length);
  input->second += length;
}

inline bool read(std::pair<const Bytes*, std::size_t>* input, Decoded* decoded, std::vector<png_bytep>* rows) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, quiet);
  png_infop info = png_create_info_struct(png);
  volatile bool ok = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, input, read_from);
    png_read_info(png, info);
    decoded->width = png_get_image_width(png, info);
    decoded->height = png_get_image_height(png, info);
    decoded->color_type = png_get_color_type(png, info);
    decoded->bit_depth = png_get_bit_depth(png, info);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t stride = png_get_rowbytes(png, info);
    decoded->pixels.assign(stride * decoded->height, 0);
    rows->resize(decoded->height);
    for (std::size_t y = 0; y < decoded->height; ++y) (*rows)[y] = decoded->pixels.data() + y * stride;
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    ok = true;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}
}  // namespace detail

// The PNG file of `image`; empty when libpng refused it.
inline Bytes write_png(const Image& image) {
  Bytes out;
  std::vector<png_bytep> rows(image.height);
  Bytes pixels = image.pixels;
  pixels.resize(row_bytes(image) * image.height);
  for (std::size_t y = 0; y < image.height; ++y) rows[y] = pixels.data() + y * row_bytes(image);
  if (!detail::write(&image, &out, rows.data())) return {};
  return out;
}

using Decoded = detail::Decoded;

// The file decoded without transformations; nullopt when libpng refuses it.
inline std::optional<Decoded> read_png(const Bytes& png) {
  Decoded decoded;
  std::pair<const Bytes*, std::size_t> input{&png, 0};
  std::vector<png_bytep> rows;
  if (!detail::read(&input, &decoded, &rows)) return std::nullopt;
  return decoded;
}

inline std::uint32_t read_u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline void put_u32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The chunks of a well-formed file (its CRCs are not checked).
inline std::vector<Chunk> chunks_of(const Bytes& png) {
  std::vector<Chunk> chunks;
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const std::uint32_t length = read_u32(&png[at]);
    Chunk chunk;
    chunk.type.assign(reinterpret_cast<const char*>(&png[at + 4]), 4);
    chunk.data.assign(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                      png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    chunks.push_back(std::move(chunk));
    at += 12 + length;
  }
  return chunks;
}

// A file of these chunks, each with its right CRC unless `bad_crc`.
inline Bytes assemble(const std::vector<Chunk>& chunks) {
  Bytes out(std::begin(kSignature), std::end(kSignature));
  for (const Chunk& chunk : chunks) {
    put_u32(out, static_cast<std::uint32_t>(chunk.data.size()));
    const std::size_t type_at = out.size();
    out.insert(out.end(), chunk.type.begin(), chunk.type.end());
    out.insert(out.end(), chunk.data.begin(), chunk.data.end());
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, out.data() + type_at, static_cast<uInt>(4 + chunk.data.size())));
    if (chunk.bad_crc) crc ^= 0x5A5A5A5AU;
    put_u32(out, crc);
  }
  return out;
}

// `png` with `chunk` inserted before its first chunk of type `before`.
inline Bytes insert_before(const Bytes& png, const std::string& before, Chunk chunk) {
  auto chunks = chunks_of(png);
  for (auto it = chunks.begin(); it != chunks.end(); ++it) {
    if (it->type == before) {
      chunks.insert(it, std::move(chunk));
      break;
    }
  }
  return assemble(chunks);
}

// `png` with the CRC of its first chunk of type `type` spoiled.
inline Bytes spoil_crc(const Bytes& png, const std::string& type) {
  auto chunks = chunks_of(png);
  for (Chunk& chunk : chunks) {
    if (chunk.type == type) {
      chunk.bad_crc = true;
      break;
    }
  }
  return assemble(chunks);
}

// The chunk types in file order, consecutive repeats (IDAT) collapsed into one.
inline std::vector<std::string> chunk_types(const Bytes& png) {
  std::vector<std::string> types;
  for (const Chunk& chunk : chunks_of(png)) {
    if (types.empty() || types.back() != chunk.type) types.push_back(chunk.type);
  }
  return types;
}

inline Chunk text_chunk(const std::string& keyword, const std::string& text) {
  Chunk chunk{"tEXt", {}, false};
  chunk.data.assign(keyword.begin(), keyword.end());
  chunk.data.push_back(0);
  chunk.data.insert(chunk.data.end(), text.begin(), text.end());
  return chunk;
}

// An embedded colour profile chunk: a name, the compression method and some compressed bytes.
inline Chunk icc_chunk() {
  Bytes profile(256, 0x11);
  uLongf size = compressBound(static_cast<uLong>(profile.size()));
  Bytes packed(size);
  compress(packed.data(), &size, profile.data(), static_cast<uLong>(profile.size()));
  packed.resize(size);
  // The name "test", its terminator, compression method 0, then the compressed profile.
  Chunk chunk{"iCCP", Bytes(6 + packed.size(), 0), false};
  std::memcpy(chunk.data.data(), "test", 4);
  std::memcpy(chunk.data.data() + 6, packed.data(), packed.size());
  return chunk;
}

// The animation control chunk of an animated PNG: one frame, played once.
inline Chunk animation_control_chunk() {
  Chunk chunk{"acTL", {}, false};
  put_u32(chunk.data, 1);
  put_u32(chunk.data, 0);
  return chunk;
}

// A private ancillary chunk ("prVt") of `size` bytes, which decoders skip.
inline Chunk private_chunk(std::size_t size) { return Chunk{"prVt", Bytes(size, 0x42), false}; }

// Deterministic noise (xorshift).
inline Bytes noise(std::size_t size, std::uint32_t seed = 0x9E3779B9U) {
  Bytes out(size);
  std::uint32_t x = seed;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

}  // namespace zuv::testing::png_corpus
