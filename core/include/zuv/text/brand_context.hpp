// The product's own name in dictated English text: "Zuv" is added to the recogniser's
// vocabulary hints, and "zuv" or "ZUV" is rewritten to "Zuv" only where the words around it
// show that the user means the product ("using zuv", "the ZUV app", "using ZUV on my Mac").
// Every doubtful case (code, paths, addresses, quotation marks, another sense of the three
// letters, or a user whose own vocabulary spells the name differently) leaves the text alone.
// Nothing here fails.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuv::brand_context {

inline constexpr std::string_view kProductName = "Zuv";

// The recogniser's hint list never grows past this many entries.
inline constexpr std::size_t kMaxVocabularyHints = 32;

// Words that point to another meaning of the three letters (an airport or ticker code, a
// variable, a gene, a vehicle plate, a surname…). One of them anywhere in the text blocks every
// rewrite. Single lower-case ASCII words of 4 to 14 letters, compared ignoring ASCII case.
inline constexpr std::array<std::string_view, 27> kOtherSenseWords = {
    "acronym",  "abbreviation", "airport",  "airline",  "flight",   "boarding", "callsign",
    "ticker",   "stock",        "shares",   "symbol",   "variable", "function", "identifier",
    "license",  "registration", "vehicle",  "tractor",  "chassis",  "gene",     "protein",
    "enzyme",   "molecule",     "compound", "isotope",  "surname",  "village",
};

// True for "en", "EN", "en-IN", "en_US" (first piece "en", no later piece empty) and for
// "hi-en" in any ASCII case; false for "en-", "en--US", "english", "hi_en", "hi".
bool supports_english_context(std::string_view language);

// Appends "Zuv" to the hints for an English context, unless the list already holds 32 or more
// entries or a hint already has the name as one of its words (in any casing, trailing
// , . ! : ? ignored).
void append_brand_vocabulary_hint(std::vector<std::string>& hints, std::string_view language);

// The result of a normalisation. It borrows the input when nothing was rewritten: keep the
// input alive while using `text()`.
struct NormalizedText {
  std::string_view source;
  std::optional<std::string> rewritten;  // set only when at least one word was rewritten

  bool changed() const { return rewritten.has_value(); }
  std::string_view text() const { return rewritten ? std::string_view(*rewritten) : source; }
};

// Rewrites "zuv" (only in the program's own window) and "ZUV" to "Zuv" where the neighbouring
// words show the product is meant. `personal_vocabulary_allowed` says whether the user's
// vocabulary hints may take part: then a hint spelling the name other than exactly "Zuv"
// vetoes every rewrite; otherwise the hints are ignored.
NormalizedText normalize_product_reference_with_privacy(std::string_view text, std::string_view language,
                                                        bool own_window, std::span<const std::string> hints,
                                                        bool personal_vocabulary_allowed);

}  // namespace zuv::brand_context
