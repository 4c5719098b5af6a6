// JSON values and the writer; the reader is in json_reader.cpp.
#include "json/json.h"

#include <charconv>
#include <cmath>

namespace zelto {

namespace {

// Numbers that are whole and below this magnitude are written as integers;
// below it every integer is exact in a double (2^53 is about 9.007e15).
constexpr double kMaxIntegralOut = 9e15;

// Appends the shortest text that reads back as the same double. Whole values are written without
// an exponent or fraction, and the rest use 17 significant digits.
void append_number(double x, std::string& out) {
    char buf[64];
    std::to_chars_result r;
    // JSON has no literal for NaN or the infinities, so they are written as null. That is why
    // "1e400" reads back as null.
    if (!std::isfinite(x)) {
        out += "null";
        return;
    }
    // Negative zero equals its floor, so it takes this branch and prints as "0". 2.5 fails the
    // floor test and goes to the general branch. 9e15 itself is not below the bound, so it goes
    // through the general branch too, which still prints "9000000000000000".
    if (x == std::floor(x) && std::fabs(x) < kMaxIntegralOut) {
        r = std::to_chars(buf, buf + sizeof(buf), static_cast<long long>(x));
    } else {
        // to_chars with a precision behaves as printf("%.17g") in the C locale,
        // so the decimal point is "." whatever the process locale is.
        r = std::to_chars(buf, buf + sizeof(buf), x, std::chars_format::general, 17);
    }
    // r.ptr marks the end of the written digits, which never come near the 64-byte buffer's size.
    out.append(buf, r.ptr);
}

void append_string(std::string_view s, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    // Bytes that need no escape are copied in runs rather than one at a time. For "a\"b", "a" is
    // flushed at the quote, plain moves to 2, and "b" is copied after the loop.
    size_t plain = 0;  // start of the run of bytes copied unchanged
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Only control bytes, the quote and the backslash are escaped. DEL, '/' and bytes of 0x80
        // and above pass through unchanged.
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

}  // namespace

// An empty text is stored as a null pointer. Readers treat that null pointer as "".
JsonValue::JsonValue(const std::string& s)
    : kind_(JsonKind::String), u_{.string_ = s.empty() ? nullptr : new std::string(s)} {}

JsonValue::JsonValue(std::string&& s)
    : kind_(JsonKind::String), u_{.string_ = s.empty() ? nullptr : new std::string(std::move(s))} {}

JsonValue::JsonValue(const char* s) : JsonValue(std::string(s)) {}

// After this, the copy never shares a pointer with `other`. A null pointer (an empty text or
// container) stays null.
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
    // Leaving `other` as a null with a zeroed payload means its destructor frees nothing that now
    // belongs to this value.
    other.kind_ = JsonKind::Null;
    other.u_.number_ = 0;
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
    // The copy is complete before anything here changes, so `other` may lie inside this value. The
    // old contents are freed when `copy` goes out of scope.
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

// Pointers may be null for empty texts and containers, and deleting null does nothing.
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

// The kind plus an eight-byte union padded to alignment gives two words.
static_assert(sizeof(JsonValue) == 16, "a value is its kind and one word");

std::string JsonValue::dump() const {
    std::string out;
    dump(out);
    return out;
}

// Appends to `out` without clearing it first.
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
                // A comma goes before every element except the first.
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

// members() is empty for anything but an object, so a non-object always yields the shared null.
// The scan is linear and stops at the first duplicate key.
const JsonValue& JsonValue::get(std::string_view key) const {
    static const JsonValue kNull;
    for (const Member& m : members()) {
        if (m.first == key) return m.second;
    }
    return kNull;
}

JsonValue& JsonValue::operator[](std::string_view key) {
    // Assigning a fresh object frees whatever text or container was held before.
    if (kind_ != JsonKind::Object) *this = object();
    if (!u_.members_) u_.members_ = new std::vector<Member>();
    for (Member& m : *u_.members_) {
        if (m.first == key) return m.second;
    }
    // New keys are appended at the end, which keeps insertion order. A growing vector may move
    // earlier members, so references returned by earlier calls can move with it.
    return u_.members_->emplace_back(std::string(key), JsonValue()).second;
}

void JsonValue::push_back(JsonValue value) {
    // `value` is already its own copy, so pushing a value into itself still works. For example,
    // arr.push_back(arr) gives [5,[5]].
    if (kind_ != JsonKind::Array) *this = array();
    if (!u_.elements_) u_.elements_ = new std::vector<JsonValue>();
    u_.elements_->push_back(std::move(value));
}

std::string JsonValue::as_string(const std::string& fallback) const {
    if (kind_ != JsonKind::String) return fallback;
    // An empty string returns "" rather than the fallback, because the kind is still String.
    return u_.string_ ? *u_.string_ : std::string();
}

double JsonValue::as_number(double fallback) const {
    return kind_ == JsonKind::Number ? u_.number_ : fallback;
}

bool JsonValue::as_bool() const { return kind_ == JsonKind::Bool && u_.bool_; }

const std::vector<JsonValue>& JsonValue::elements() const {
    static const std::vector<JsonValue> kNone;
    return kind_ == JsonKind::Array && u_.elements_ ? *u_.elements_ : kNone;
}

const std::vector<JsonValue::Member>& JsonValue::members() const {
    static const std::vector<Member> kNone;
    return kind_ == JsonKind::Object && u_.members_ ? *u_.members_ : kNone;
}

// The NaN test must come first, because every comparison with NaN is false and casting NaN to an
// integer is undefined. With 65535.99 and hi 65535, the value reaches the upper bound and returns
// 65535. A value of -2.9 passes both bounds and is cut to -2.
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
