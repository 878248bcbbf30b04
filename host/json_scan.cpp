#include "host/json_scan.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "core/base64.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace Vetra::Host {
namespace {

bool special(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

// The first byte from `p` on that ends a plain string: a quote, a backslash,
// a control character or a byte outside ASCII. Base64 text, which most of
// an answer is, holds none of them, so sixteen bytes are looked at at once.
const char* findSpecial(const char* p, const char* end) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  for (; end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed: the bytes from 0x80 on count as negative, below the space.
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_cmplt_epi8(bytes, space));
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  while (p < end && !special(static_cast<unsigned char>(*p))) ++p;
  return p;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Appends to `marks` the offsets in [begin, end) of `text` of the bytes
// outside the Base64 alphabet; false, as soon as there are more than
// `most`, when they are too many.
bool markOutsiders(std::string_view text, size_t begin, size_t end, size_t most,
                   std::vector<uint32_t>& marks) {
  const char* const in = text.data();
  const auto add = [&](size_t at) {
    marks.push_back(static_cast<uint32_t>(at));
    return marks.size() <= most;
  };
  size_t i = begin;
  for (; i + 16 <= end; i += 16) {
    for (unsigned outside = Core::base64::outsideAlphabet16(in + i); outside != 0;
         outside &= outside - 1) {
      if (!add(i + static_cast<size_t>(__builtin_ctz(outside)))) return false;
    }
  }
  for (; i < end; ++i) {
    if (!Core::base64::inAlphabet(in[i]) && !add(i)) return false;
  }
  return true;
}

// Texts below this are indexed on one thread.
constexpr size_t kPerThread = size_t{4} << 20;
constexpr unsigned kMaxThreads = 8;

}  // namespace

unsigned usableCores() {
  cpu_set_t cpus;
  return sched_getaffinity(0, sizeof cpus, &cpus) == 0
             ? std::max(static_cast<unsigned>(CPU_COUNT(&cpus)), 1u)
             : 1u;
}

TextIndex::TextIndex(std::string_view text, unsigned threads) : text_(text) {
  if (text.size() >= (size_t{1} << 32)) return;
  const size_t parts =
      std::max<size_t>(1, std::min<size_t>({threads, kMaxThreads, text.size() / kPerThread + 1}));
  const size_t step = (text.size() / parts + 15) / 16 * 16;
  std::vector<std::vector<uint32_t>> found(parts);
  std::vector<char> sparse(parts, 0);
  const auto work = [&](size_t part) {
    const size_t begin = std::min(part * step, text.size());
    const size_t end = part + 1 == parts ? text.size() : std::min(begin + step, text.size());
    sparse[part] = markOutsiders(text, begin, end, (end - begin) / kSparse + 16, found[part]);
  };
  std::vector<std::thread> helpers;
  try {
    for (size_t part = 1; part < parts; ++part) helpers.emplace_back(work, part);
  } catch (const std::system_error&) {
    // Fewer threads: this one does the parts that have none.
  }
  for (size_t part = helpers.size() + 1; part < parts; ++part) work(part);
  work(0);
  for (std::thread& helper : helpers) helper.join();
  size_t total = 0;
  for (size_t part = 0; part < parts; ++part) {
    if (!sparse[part]) return;
    total += found[part].size();
  }
  marks_.reserve(total);
  for (const std::vector<uint32_t>& part : found)
    marks_.insert(marks_.end(), part.begin(), part.end());
}

JsonScanner::JsonScanner(std::string_view text, bool checked, bool escapes, const TextIndex* index)
    : text_(text), checked_(checked), escapes_(escapes) {
  if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
  if (index && !index->empty() && index->text().data() == text.data() &&
      index->text().size() == text.size()) {
    marks_ = index->marks().data();
    markCount_ = index->marks().size();
  }
}

const char* JsonScanner::findSpecialFrom(const char* p, const char* end) {
  if (!marks_) return findSpecial(p, end);
  const size_t from = static_cast<size_t>(p - text_.data());
  // The scanner only moves forward: each mark is passed once.
  while (nextMark_ < markCount_ && marks_[nextMark_] < from) ++nextMark_;
  for (size_t k = nextMark_; k < markCount_; ++k) {
    const char* const at = text_.data() + marks_[k];
    if (at >= end) break;
    if (special(static_cast<unsigned char>(*at))) return at;
  }
  return end;
}

size_t JsonScanner::decodedSizeOf(std::string_view value) const {
  const char* const text = text_.data();
  if (!marks_ || value.data() < text || value.data() + value.size() > text + text_.size())
    return Core::base64::decodedSize(value.data(), value.size());
  // The alphabet's run ends at the first mark in the value, or with it.
  const auto from = static_cast<uint32_t>(value.data() - text);
  const uint32_t* const mark = std::lower_bound(marks_, marks_ + markCount_, from);
  const size_t end = from + value.size();
  const size_t stop = mark == marks_ + markCount_ ? end : std::min<size_t>(*mark, end);
  return Core::base64::decodedSizeOfValid(stop - from);
}

bool JsonScanner::fail() {
  ok_ = false;
  return false;
}

void JsonScanner::skipSpace() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

char JsonScanner::peek() {
  skipSpace();
  return ok_ && pos_ < text_.size() ? text_[pos_] : '\0';
}

bool JsonScanner::atEnd() { return ok_ && peek() == '\0'; }

// At the opening quote: `raw` gets the text between the quotes; `plain` says
// whether it is the string's content as it stands (printable ASCII without
// escapes). Any other string is checked by the JSON library, which knows
// every escape and what is valid UTF-8.
bool JsonScanner::scanString(std::string_view& raw, bool& plain) {
  const char* const begin = text_.data() + pos_ + 1;
  const char* const end = text_.data() + text_.size();
  if (checked_) {
    // Valid text: the string ends at the first quote, unless it has escapes.
    const auto* quote = static_cast<const char*>(std::memchr(begin, '"', end - begin));
    if (quote && (!escapes_ || !std::memchr(begin, '\\', quote - begin))) {
      plain = true;
      raw = std::string_view(begin, static_cast<size_t>(quote - begin));
      pos_ = static_cast<size_t>(quote + 1 - text_.data());
      return true;
    }
  }
  const char* p = findSpecialFrom(begin, end);
  plain = p < end && *p == '"';
  if (!plain) {
    for (; p < end && *p != '"'; ++p) {
      if (*p == '\\') {
        sawEscapes_ = true;
        ++p;
      }
    }
    if (p >= end) return fail();
    const std::string_view quoted(begin - 1, static_cast<size_t>(p - begin) + 2);
    if (nlohmann::json::accept(quoted) == false) return fail();
  }
  raw = std::string_view(begin, static_cast<size_t>(p - begin));
  pos_ = static_cast<size_t>(p + 1 - text_.data());
  return true;
}

bool JsonScanner::readString(std::string_view& value, std::string& decoded) {
  if (peek() != '"') return fail();
  bool plain = false;
  if (!scanString(value, plain)) return false;
  if (!plain) {
    const std::string_view quoted(value.data() - 1, value.size() + 2);
    decoded = nlohmann::json::parse(quoted).get<std::string>();
    value = decoded;
  }
  return true;
}

bool JsonScanner::readTextOf(std::string_view& value, std::string& decoded) {
  if (peek() == '"') return readString(value, decoded);
  value = std::string_view();
  return skipValue();
}

bool JsonScanner::skipLiteral(std::string_view word) {
  if (text_.compare(pos_, word.size(), word) != 0) return fail();
  pos_ += word.size();
  return true;
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool JsonScanner::skipNumber() {
  const auto digits = [this] {
    const size_t start = pos_;
    while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
    return pos_ > start;
  };
  const auto at = [this](char c) { return pos_ < text_.size() && text_[pos_] == c; };
  if (at('-')) ++pos_;
  if (at('0')) {
    ++pos_;
  } else if (!digits()) {
    return fail();
  }
  if (at('.')) {
    ++pos_;
    if (!digits()) return fail();
  }
  if (at('e') || at('E')) {
    ++pos_;
    if (at('+') || at('-')) ++pos_;
    if (!digits()) return fail();
  }
  return true;
}

bool JsonScanner::skipValue(std::string_view* slice) {
  nested_.clear();
  const size_t start = (skipSpace(), pos_);
  std::string_view raw;
  bool plain = false;
  for (;;) {
    // A value begins.
    switch (peek()) {
      case '{':
        ++pos_;
        if (peek() == '}') {
          ++pos_;
          break;
        }
        nested_.push_back('}');
        if (peek() != '"' || !scanString(raw, plain) || peek() != ':') return fail();
        ++pos_;
        continue;
      case '[':
        ++pos_;
        if (peek() == ']') {
          ++pos_;
          break;
        }
        nested_.push_back(']');
        continue;
      case '"':
        if (!scanString(raw, plain)) return false;
        break;
      case 't':
        if (!skipLiteral("true")) return false;
        break;
      case 'f':
        if (!skipLiteral("false")) return false;
        break;
      case 'n':
        if (!skipLiteral("null")) return false;
        break;
      default:
        if (!ok_ || !skipNumber()) return fail();
        break;
    }
    // A value ended: close what it ends, or go on to the next one.
    for (;;) {
      if (nested_.empty()) {
        if (slice) *slice = text_.substr(start, pos_ - start);
        return true;
      }
      const char c = peek();
      if (c == nested_.back()) {
        ++pos_;
        nested_.pop_back();
        continue;
      }
      if (c != ',') return fail();
      ++pos_;
      if (nested_.back() == '}') {
        if (peek() != '"' || !scanString(raw, plain) || peek() != ':') return fail();
        ++pos_;
      }
      break;
    }
  }
}

bool JsonScanner::beginObject() {
  if (peek() != '{') return fail();
  ++pos_;
  first_.push_back(true);
  return true;
}

bool JsonScanner::beginArray() {
  if (peek() != '[') return fail();
  ++pos_;
  first_.push_back(true);
  return true;
}

bool JsonScanner::nextInContainer(char close) {
  if (!ok_ || first_.empty()) return fail();
  const char c = peek();
  if (first_.back()) {
    first_.back() = false;
    if (c == close) {
      ++pos_;
      first_.pop_back();
      return false;
    }
    return ok_;
  }
  if (c == close) {
    ++pos_;
    first_.pop_back();
    return false;
  }
  if (c != ',') return fail();
  ++pos_;
  return true;
}

bool JsonScanner::nextMember(std::string_view& key) {
  if (!nextInContainer('}')) return false;
  if (!readString(key, key_)) return false;
  if (peek() != ':') return fail();
  ++pos_;
  return true;
}

bool JsonScanner::nextElement() {
  if (!nextInContainer(']')) return false;
  if (peek() == '\0') return fail();
  return true;
}

}  // namespace Vetra::Host
