#include "json/json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace zelto {

namespace {

// Numbers that are whole and below this magnitude are written as integers;
// below it every integer is exact in a double (2^53 is about 9.007e15).
constexpr double kMaxIntegralOut = 9e15;

// ---- writer ----

void append_number(double x, std::string& out) {
    char buf[64];
    std::to_chars_result r;
    if (!std::isfinite(x)) {
        out += "null";
        return;
    }
    if (x == std::floor(x) && std::fabs(x) < kMaxIntegralOut) {
        r = std::to_chars(buf, buf + sizeof(buf), static_cast<long long>(x));
    } else {
        // to_chars with a precision behaves as printf("%.17g") in the C locale,
        // so the decimal point is "." whatever the process locale is.
        r = std::to_chars(buf, buf + sizeof(buf), x, std::chars_format::general, 17);
    }
    out.append(buf, r.ptr);
}

void append_string(std::string_view s, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    size_t plain = 0;  // start of the run of bytes copied unchanged
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
                break;
        }
    }
    out.append(s.data() + plain, s.size() - plain);
    out += '"';
}

// ---- reader ----

bool is_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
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

}  // namespace

JsonValue::JsonValue(const std::string& s)
    : kind_(JsonKind::String), u_{.string_ = s.empty() ? nullptr : new std::string(s)} {}

JsonValue::JsonValue(std::string&& s)
    : kind_(JsonKind::String), u_{.string_ = s.empty() ? nullptr : new std::string(std::move(s))} {}

JsonValue::JsonValue(const char* s) : JsonValue(std::string(s)) {}

JsonValue::JsonValue(const JsonValue& other) : kind_(other.kind_), u_(other.u_) {
    // Scalars are copied with the payload; what it points to is copied here.
    switch (kind_) {
        case JsonKind::String:
            if (u_.string_) u_.string_ = new std::string(*u_.string_);
            break;
        case JsonKind::Array:
            if (u_.elements_) u_.elements_ = new std::vector<JsonValue>(*u_.elements_);
            break;
        case JsonKind::Object:
            if (u_.members_) u_.members_ = new std::vector<Member>(*u_.members_);
            break;
        default:
            break;
    }
}

JsonValue::JsonValue(JsonValue&& other) noexcept : kind_(other.kind_), u_(other.u_) {
    other.kind_ = JsonKind::Null;
    other.u_.number_ = 0;
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
    JsonValue copy(other);
    swap(copy);
    return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
    // Taken out first, so `other` may be a part of what this value held.
    JsonValue taken(std::move(other));
    swap(taken);
    return *this;
}

JsonValue::~JsonValue() {
    switch (kind_) {
        case JsonKind::String:
            delete u_.string_;
            break;
        case JsonKind::Array:
            delete u_.elements_;
            break;
        case JsonKind::Object:
            delete u_.members_;
            break;
        default:
            break;
    }
}

void JsonValue::swap(JsonValue& other) noexcept {
    std::swap(kind_, other.kind_);
    std::swap(u_, other.u_);
}

JsonValue JsonValue::object() {
    JsonValue v;
    v.kind_ = JsonKind::Object;
    v.u_.members_ = nullptr;
    return v;
}

JsonValue JsonValue::array() {
    JsonValue v;
    v.kind_ = JsonKind::Array;
    v.u_.elements_ = nullptr;
    return v;
}

static_assert(sizeof(JsonValue) == 16, "a value is its kind and one word");

// The reader fills values in place (duplicate keys included). Given no
// value to fill it only checks, by the same rules, so that a document can be
// judged without building it.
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

    bool consume_literal(std::string_view word) {
        if (static_cast<size_t>(end_ - p_) < word.size()) return false;
        if (std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    // `value`, when given, is a fresh null to fill.
    bool parse_value(JsonValue* value, int depth) {
        if (depth > kMaxDepth || p_ == end_) return false;
        if (++values_ > kMaxValues) return false;
        switch (*p_) {
            case '{':
                return parse_object(value, depth);
            case '[':
                return parse_array(value, depth);
            case '"': {
                std::string text;
                if (!parse_string(value ? &text : nullptr)) return false;
                if (value) *value = JsonValue(std::move(text));
                return true;
            }
            case 't':
                if (value) *value = JsonValue(true);
                return consume_literal("true");
            case 'f':
                if (value) *value = JsonValue(false);
                return consume_literal("false");
            case 'n':
                return consume_literal("null");
            default:
                return parse_number(value);
        }
    }

    bool parse_number(JsonValue* value) {
        const char* start = p_;
        while (p_ != end_ && is_number_byte(*p_)) ++p_;
        if (p_ == start) return false;
        double number = 0;
        if (!convert_number(std::string_view(start, p_ - start), number)) return false;
        if (value) *value = JsonValue(number);
        return true;
    }

    // Children are parsed straight into the container's last slot: the
    // recursion only touches that child, so the pointer stays valid.
    bool parse_object(JsonValue* value, int depth) {
        ++p_;  // '{'
        if (value) *value = object();
        skip_ws();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            if (p_ == end_ || *p_ != '"') return false;
            std::string key;
            if (!parse_string(value ? &key : nullptr)) return false;
            skip_ws();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            skip_ws();
            JsonValue* slot = nullptr;
            if (value) {
                if (!value->u_.members_) value->u_.members_ = new std::vector<Member>();
                slot = &value->u_.members_->emplace_back(std::move(key), JsonValue()).second;
            }
            if (!parse_value(slot, depth + 1)) return false;
            skip_ws();
            if (p_ == end_) return false;
            if (*p_ == '}') {
                ++p_;
                return true;
            }
            if (*p_ != ',') return false;
            ++p_;
            skip_ws();
        }
    }

    bool parse_array(JsonValue* value, int depth) {
        ++p_;  // '['
        if (value) *value = array();
        skip_ws();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            JsonValue* slot = nullptr;
            if (value) {
                if (!value->u_.elements_) value->u_.elements_ = new std::vector<JsonValue>();
                slot = &value->u_.elements_->emplace_back();
            }
            if (!parse_value(slot, depth + 1)) return false;
            skip_ws();
            if (p_ == end_) return false;
            if (*p_ == ']') {
                ++p_;
                return true;
            }
            if (*p_ != ',') return false;
            ++p_;
            skip_ws();
        }
    }

    // Appends the string's bytes to `text` when one is given.
    bool parse_string(std::string* text) {
        ++p_;  // opening quote
        for (;;) {
            const char* run = p_;
            while (p_ != end_ && *p_ != '"' && *p_ != '\\') ++p_;
            if (text) text->append(run, p_);
            if (p_ == end_) return false;
            if (*p_++ == '"') return true;
            if (p_ == end_) return false;  // backslash at the end
            char decoded;
            switch (*p_++) {
                case '"':
                    decoded = '"';
                    break;
                case '\\':
                    decoded = '\\';
                    break;
                case '/':
                    decoded = '/';
                    break;
                case 'b':
                    decoded = '\b';
                    break;
                case 'f':
                    decoded = '\f';
                    break;
                case 'n':
                    decoded = '\n';
                    break;
                case 'r':
                    decoded = '\r';
                    break;
                case 't':
                    decoded = '\t';
                    break;
                case 'u': {
                    uint32_t cp = 0;
                    if (!read_hex4(cp)) return false;
                    // A high surrogate pairs only with a directly following
                    // low-surrogate escape. Any other escape is left to be
                    // read on its own, so the high surrogate stays a lone one
                    // and the next character is not swallowed.
                    if (cp >= 0xD800 && cp <= 0xDBFF && end_ - p_ >= 2 && p_[0] == '\\' && p_[1] == 'u') {
                        const char* save = p_;
                        p_ += 2;
                        uint32_t low = 0;
                        if (!read_hex4(low)) return false;
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            p_ = save;
                        }
                    }
                    if (text) append_utf8(cp, *text);
                    continue;
                }
                default:
                    return false;
            }
            if (text) *text += decoded;
        }
    }

    bool read_hex4(uint32_t& cp) {
        if (end_ - p_ < 4) return false;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hex_value(p_[i]);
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

std::string JsonValue::dump() const {
    std::string out;
    dump(out);
    return out;
}

void JsonValue::dump(std::string& out) const {
    switch (kind_) {
        case JsonKind::Null:
            out += "null";
            break;
        case JsonKind::Bool:
            out += u_.bool_ ? "true" : "false";
            break;
        case JsonKind::Number:
            append_number(u_.number_, out);
            break;
        case JsonKind::String:
            append_string(u_.string_ ? std::string_view(*u_.string_) : std::string_view(), out);
            break;
        case JsonKind::Array: {
            out += '[';
            const std::vector<JsonValue>& items = elements();
            for (size_t i = 0; i < items.size(); ++i) {
                if (i) out += ',';
                items[i].dump(out);
            }
            out += ']';
            break;
        }
        case JsonKind::Object: {
            out += '{';
            const std::vector<Member>& items = members();
            for (size_t i = 0; i < items.size(); ++i) {
                if (i) out += ',';
                append_string(items[i].first, out);
                out += ':';
                items[i].second.dump(out);
            }
            out += '}';
            break;
        }
    }
}

const JsonValue& JsonValue::get(std::string_view key) const {
    static const JsonValue kNull;
    for (const Member& m : members()) {
        if (m.first == key) return m.second;
    }
    return kNull;
}

JsonValue& JsonValue::operator[](std::string_view key) {
    if (kind_ != JsonKind::Object) *this = object();
    if (!u_.members_) u_.members_ = new std::vector<Member>();
    for (Member& m : *u_.members_) {
        if (m.first == key) return m.second;
    }
    return u_.members_->emplace_back(std::string(key), JsonValue()).second;
}

void JsonValue::push_back(JsonValue value) {
    if (kind_ != JsonKind::Array) *this = array();
    if (!u_.elements_) u_.elements_ = new std::vector<JsonValue>();
    u_.elements_->push_back(std::move(value));
}

std::string JsonValue::as_string(const std::string& fallback) const {
    if (kind_ != JsonKind::String) return fallback;
    return u_.string_ ? *u_.string_ : std::string();
}

double JsonValue::as_number(double fallback) const { return kind_ == JsonKind::Number ? u_.number_ : fallback; }

bool JsonValue::as_bool() const { return kind_ == JsonKind::Bool && u_.bool_; }

const std::vector<JsonValue>& JsonValue::elements() const {
    static const std::vector<JsonValue> kNone;
    return kind_ == JsonKind::Array && u_.elements_ ? *u_.elements_ : kNone;
}

const std::vector<JsonValue::Member>& JsonValue::members() const {
    static const std::vector<Member> kNone;
    return kind_ == JsonKind::Object && u_.members_ ? *u_.members_ : kNone;
}

int64_t json_to_int(double value, int64_t lo, int64_t hi) {
    if (std::isnan(value)) return lo;
    if (value <= static_cast<double>(lo)) return lo;
    if (value >= static_cast<double>(hi)) return hi;
    // Strictly between two int64 values rounded to doubles, so the cast is
    // defined; rounding of lo/hi to double is corrected by the final clamp.
    int64_t r = static_cast<int64_t>(value);
    if (r < lo) return lo;
    if (r > hi) return hi;
    return r;
}

}  // namespace zelto
