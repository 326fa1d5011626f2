// Unicode helpers on ICU: the White_Space property, trimming, scalar counting, full lower
// casing and strict UTF-8 decoding. Text is UTF-8 in std::string / std::string_view.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zuv {

// The Unicode White_Space property: includes U+0085 and U+3000; excludes U+200B (zero width
// space) and U+FEFF (byte order mark). False for values that are not code points.
bool is_white_space(char32_t c);

// The text without leading and/or trailing White_Space characters. An ill-formed UTF-8
// sequence counts as a non-space and stops the trimming.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// The number of Unicode scalar values. Each ill-formed sequence counts as one, as it would
// once replaced by U+FFFD.
std::size_t scalar_count(std::string_view text);

// Full lower-casing in the root locale, whatever the process's default locale: context
// sensitive (a final capital sigma becomes "ς") and with multi-character results (U+0130 "İ"
// becomes "i" followed by U+0307). Ill-formed sequences are copied unchanged. Ends the
// process through zuv::fatal if ICU fails, which happens only for texts of 2 GiB or more.
std::string to_lower_full(std::string_view text);

// Lower-cases A-Z only; every other byte is kept.
std::string to_lower_ascii(std::string_view text);

// True when the two texts are equal once A-Z are lower-cased; no other byte is folded.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

bool is_valid_utf8(std::string_view text);

// The scalar values of well-formed UTF-8; nullopt for any ill-formed sequence (overlong forms,
// surrogates, values above U+10FFFF, stray or missing continuation bytes).
std::optional<std::u32string> decode_utf8(std::string_view text);

// The scalar values, each ill-formed sequence (its maximal subpart) replaced by U+FFFD.
std::u32string decode_utf8_lossy(std::string_view text);

// Appends the UTF-8 form of a scalar value; a surrogate or a value above U+10FFFF appends
// U+FFFD instead.
void append_utf8(std::string& out, char32_t c);

// The scalar value that starts at byte `i`, advancing `i` past it; nullopt for an ill-formed
// sequence, in which case `i` moves past its maximal subpart. `i` must be below text.size().
std::optional<char32_t> decode_next(std::string_view text, std::size_t& i);

// Properties of one scalar value; all false for values that are not code points.
bool is_alphabetic(char32_t c);      // the Alphabetic property
bool is_numeric(char32_t c);         // general category Nd, Nl or No
bool is_alphanumeric(char32_t c);    // alphabetic or numeric
bool is_uppercase(char32_t c);       // the Uppercase property
bool is_lowercase(char32_t c);       // the Lowercase property
bool is_combining_mark(char32_t c);  // general category Mn, Mc or Me

// The full case mapping of one scalar value taken on its own (no context, root locale), as
// UTF-8: "Σ" lowers to "σ", "İ" lowers to "i" and U+0307, "ß" uppers to "SS". A value that
// is not a scalar maps to U+FFFD.
std::string lower_full_scalar(char32_t c);
std::string upper_full_scalar(char32_t c);

}  // namespace zuv
