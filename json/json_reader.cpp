// Reading JSON text into values. The reader goes over the text once, byte
// by byte, with one method per kind of value; containers recurse, bounded by
// JsonValue::kMaxDepth, and every value read counts toward
// JsonValue::kMaxValues.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/hex.h"
#include "core/text.h"
#include "json/json.h"

namespace zelto {

namespace {

// Digits of a whole number that a double always holds exactly (below 2^53).
constexpr size_t kMaxExactDigits = 15;
// Members an object has room for before its first regrowth.
constexpr size_t kFirstMembers = 4;

bool is_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

void append_utf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// When from_chars reports a value out of range it leaves the result unset;
// like strtod, an overflow becomes an infinity and an underflow a zero. The
// two are told apart by the decimal magnitude of the text: out-of-range
// values are hundreds of powers of ten away from 1.
double out_of_range_value(std::string_view run) {
    bool negative = !run.empty() && run[0] == '-';
    size_t i = (!run.empty() && (run[0] == '-' || run[0] == '+')) ? 1 : 0;
    constexpr int64_t kCap = int64_t{1} << 40;  // saturation, far beyond any double exponent
    int64_t magnitude = 0;
    bool seen_nonzero = false;
    bool in_fraction = false;
    for (; i < run.size() && run[i] != 'e' && run[i] != 'E'; ++i) {
        char c = run[i];
        if (c == '.') {
            in_fraction = true;
        } else if (!in_fraction) {
            if (seen_nonzero || c != '0') {
                seen_nonzero = true;
                if (magnitude < kCap) ++magnitude;
            }
        } else if (!seen_nonzero) {
            if (c != '0') {
                seen_nonzero = true;
            } else if (magnitude > -kCap) {
                --magnitude;
            }
        }
    }
    int64_t exponent = 0;
    if (i < run.size()) {
        ++i;  // the 'e'
        bool exp_negative = false;
        if (i < run.size() && (run[i] == '-' || run[i] == '+')) exp_negative = run[i++] == '-';
        for (; i < run.size(); ++i) {
            if (exponent < kCap) exponent = exponent * 10 + (run[i] - '0');
        }
        if (exp_negative) exponent = -exponent;
    }
    double value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -value : value;
}

// Converts a run of number bytes the way strtod does in the C locale,
// requiring the whole run to be consumed.
bool convert_number(std::string_view run, double& out) {
    if (!run.empty() && run.size() <= kMaxExactDigits &&
        std::all_of(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // A plain count or size: exact in a double, so the same value the
        // general conversion gives, at a fraction of its cost.
        uint64_t v = 0;
        for (char c : run) v = v * 10 + static_cast<uint64_t>(c - '0');
        out = static_cast<double>(v);
        return true;
    }
    std::string_view body = run;
    // strtod takes an optional '+' which from_chars does not; a second sign is
    // never valid.
    if (!body.empty() && body[0] == '+') {
        body.remove_prefix(1);
        if (!body.empty() && body[0] == '-') return false;
    }
    if (body.empty()) return false;
    double value = 0;
    auto r = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (r.ptr != body.data() + body.size()) return false;
    if (r.ec == std::errc::result_out_of_range) {
        value = out_of_range_value(run);
    } else if (r.ec != std::errc()) {
        return false;
    }
    out = value;
    return true;
}

// The byte a one-letter escape stands for ("\n" is a line feed), or 0 when
// the letter is none of them. "\u" is read on its own.
char simple_escape(char letter) {
    switch (letter) {
        case '"':
            return '"';
        case '\\':
            return '\\';
        case '/':
            return '/';
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return 0;
    }
}

bool is_high_surrogate(uint32_t cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
bool is_low_surrogate(uint32_t cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }

}  // namespace

// The reader fills values in place (duplicate keys included). Given no
// value to fill it only checks, by the same rules, so that a document can be
// judged without building it. Every method that takes a `JsonValue*` or a
// `std::string*` accepts null for that.
class JsonValue::Reader {
  public:
    explicit Reader(std::string_view input) : p_(input.data()), end_(input.data() + input.size()) {}

    bool parse_document(JsonValue* value) {
        skip_ws();
        if (!parse_value(value, 0)) return false;
        skip_ws();
        return p_ == end_;
    }

  private:
    void skip_ws() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    // Steps over `c` when it comes next.
    bool take(char c) {
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }

    bool consume_literal(std::string_view word) {
        if (static_cast<size_t>(end_ - p_) < word.size()) return false;
        if (std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    // Any value, chosen by its first byte. `value`, when given, is a fresh
    // null to fill: it owns nothing, so the methods below set its kind and
    // payload directly instead of assigning a whole new value.
    bool parse_value(JsonValue* value, int depth) {
        if (depth > kMaxDepth || p_ == end_) return false;
        if (++values_ > kMaxValues) return false;
        switch (*p_) {
            case '{':
                return parse_object(value, depth);
            case '[':
                return parse_array(value, depth);
            case '"':
                return parse_string_value(value);
            case 't':
                return parse_bool(value, "true", true);
            case 'f':
                return parse_bool(value, "false", false);
            case 'n':
                return consume_literal("null");  // `value` is a null already
            default:
                return parse_number(value);
        }
    }

    bool parse_bool(JsonValue* value, std::string_view word, bool b) {
        if (!consume_literal(word)) return false;
        if (value) {
            value->kind_ = JsonKind::Bool;
            value->u_.bool_ = b;
        }
        return true;
    }

    // The longest run of bytes that may belong to a number, which must then
    // read as one number in full.
    bool parse_number(JsonValue* value) {
        const char* start = p_;
        while (p_ != end_ && is_number_byte(*p_)) ++p_;
        if (p_ == start) return false;
        double number = 0;
        if (!convert_number(std::string_view(start, p_ - start), number)) return false;
        if (value) {
            value->kind_ = JsonKind::Number;
            value->u_.number_ = number;
        }
        return true;
    }

    bool parse_string_value(JsonValue* value) {
        if (!value) return parse_string(nullptr);
        std::string text;
        if (!parse_string(&text)) return false;
        *value = JsonValue(std::move(text));
        return true;
    }

    // Children are parsed straight into the container's last slot: the
    // recursion only touches that child, so the pointer stays valid.
    bool parse_object(JsonValue* value, int depth) {
        ++p_;  // '{'
        if (value) {
            value->kind_ = JsonKind::Object;
            value->u_.members_ = nullptr;
        }
        skip_ws();
        if (take('}')) return true;
        for (bool closed = false; !closed;) {
            if (!parse_member(value, depth) || !after_element('}', closed)) return false;
        }
        return true;
    }

    // One "key": value pair, appended to `object` when given.
    bool parse_member(JsonValue* object, int depth) {
        if (p_ == end_ || *p_ != '"') return false;
        std::string key;
        if (!parse_string(object ? &key : nullptr)) return false;
        skip_ws();
        if (!take(':')) return false;
        skip_ws();
        JsonValue* slot = nullptr;
        if (object) {
            if (!object->u_.members_) {
                // Most objects have a few members: room for them from the
                // start spares the first regrowths.
                object->u_.members_ = new std::vector<Member>();
                object->u_.members_->reserve(kFirstMembers);
            }
            slot = &object->u_.members_->emplace_back(std::move(key), JsonValue()).second;
        }
        return parse_value(slot, depth + 1);
    }

    bool parse_array(JsonValue* value, int depth) {
        ++p_;  // '['
        if (value) {
            value->kind_ = JsonKind::Array;
            value->u_.elements_ = nullptr;
        }
        skip_ws();
        if (take(']')) return true;
        for (bool closed = false; !closed;) {
            if (!parse_element(value, depth) || !after_element(']', closed)) return false;
        }
        return true;
    }

    // One element, appended to `array` when given.
    bool parse_element(JsonValue* array, int depth) {
        JsonValue* slot = nullptr;
        if (array) {
            if (!array->u_.elements_) array->u_.elements_ = new std::vector<JsonValue>();
            slot = &array->u_.elements_->emplace_back();
        }
        return parse_value(slot, depth + 1);
    }

    // What follows an element of a container: its closing byte (`closed`
    // is set) or a comma and the spaces after it. False for anything else.
    bool after_element(char close, bool& closed) {
        skip_ws();
        if (take(close)) {
            closed = true;
            return true;
        }
        if (!take(',')) return false;
        skip_ws();
        return true;
    }

    // A quoted string, its bytes appended to `text` when given.
    bool parse_string(std::string* text) {
        ++p_;  // opening quote
        for (;;) {
            const char* run = p_;
            while (p_ != end_ && *p_ != '"' && *p_ != '\\') ++p_;
            if (text) text->append(run, p_);
            if (p_ == end_) return false;
            if (*p_++ == '"') return true;
            if (!parse_escape(text)) return false;
        }
    }

    // One escape, after its backslash.
    bool parse_escape(std::string* text) {
        if (p_ == end_) return false;  // backslash at the end
        const char letter = *p_++;
        if (letter == 'u') return parse_unicode_escape(text);
        const char decoded = simple_escape(letter);
        if (decoded == 0) return false;
        if (text) *text += decoded;
        return true;
    }

    // A "\u" escape after its "u", written to `text` as UTF-8.
    bool parse_unicode_escape(std::string* text) {
        uint32_t cp = 0;
        if (!read_hex4(cp)) return false;
        // A high surrogate pairs only with a directly following low-surrogate
        // escape. Any other escape is left to be read on its own, so the high
        // surrogate stays a lone one and the next character is not swallowed.
        if (is_high_surrogate(cp) && end_ - p_ >= 2 && p_[0] == '\\' && p_[1] == 'u') {
            const char* save = p_;
            p_ += 2;
            uint32_t low = 0;
            if (!read_hex4(low)) return false;
            if (is_low_surrogate(low)) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
                p_ = save;
            }
        }
        if (text) append_utf8(cp, *text);
        return true;
    }

    bool read_hex4(uint32_t& cp) {
        if (end_ - p_ < 4) return false;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hex_digit_value(p_[i]);
            if (h < 0) return false;
            v = (v << 4) | static_cast<uint32_t>(h);
        }
        p_ += 4;
        cp = v;
        return true;
    }

    const char* p_;
    const char* end_;
    size_t values_ = 0;
};

bool JsonValue::parse(std::string_view text, JsonValue& out) {
    out = JsonValue();
    return Reader(text).parse_document(&out);
}

bool JsonValue::valid(std::string_view text) { return Reader(text).parse_document(nullptr); }

}  // namespace zelto
