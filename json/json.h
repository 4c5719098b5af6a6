// JsonValue: the program's JSON value with a byte-oriented reader and a
// compact writer. Text is UTF-8 bytes; nothing is validated or re-encoded.
//
// A plain value type: copying a value copies everything in it. Object
// members keep insertion order and may repeat; lookups take the first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto {

enum class JsonKind { Null, Bool, Number, String, Array, Object };

class JsonValue {
  public:
    using Member = std::pair<std::string, JsonValue>;

    JsonValue() noexcept : u_{.number_ = 0} {}
    JsonValue(bool b) noexcept : kind_(JsonKind::Bool), u_{.bool_ = b} {}
    JsonValue(double n) noexcept : kind_(JsonKind::Number), u_{.number_ = n} {}
    JsonValue(int n) noexcept : kind_(JsonKind::Number), u_{.number_ = static_cast<double>(n)} {}
    JsonValue(int64_t n) noexcept : kind_(JsonKind::Number), u_{.number_ = static_cast<double>(n)} {}
    JsonValue(uint64_t n) noexcept : kind_(JsonKind::Number), u_{.number_ = static_cast<double>(n)} {}
    JsonValue(const std::string& s);
    JsonValue(std::string&& s);
    JsonValue(const char* s);

    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept;
    // Both assignments are safe when `other` lives inside this value.
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue();

    static JsonValue object();  // an empty object
    static JsonValue array();   // an empty array

    JsonKind kind() const { return kind_; }
    bool is_null() const { return kind_ == JsonKind::Null; }
    bool is_object() const { return kind_ == JsonKind::Object; }
    bool is_array() const { return kind_ == JsonKind::Array; }

    // Reads `text` as one JSON value. A document nested deeper than kMaxDepth
    // or holding more than kMaxValues values does not parse. On false `out`
    // holds an unspecified value.
    static bool parse(std::string_view text, JsonValue& out);
    // Whether parse() would succeed, found without building any value.
    static bool valid(std::string_view text);

    // Compact text, no whitespace.
    std::string dump() const;
    void dump(std::string& out) const;

    // First member with `key` when this is an object; otherwise a shared null.
    const JsonValue& get(std::string_view key) const;
    // Writable member access: turns a non-object into an empty object first,
    // appends a null member when the key is missing.
    JsonValue& operator[](std::string_view key);
    // Appends an element, turning a non-array into an empty array first.
    void push_back(JsonValue value);

    std::string as_string(const std::string& fallback = std::string()) const;
    double as_number(double fallback = 0) const;
    bool as_bool() const;

    // Elements of an array / members of an object, in order (empty otherwise).
    const std::vector<JsonValue>& elements() const;
    const std::vector<Member>& members() const;

    static constexpr int kMaxDepth = 64;
    // Every value counts, containers and member values included. Far above
    // any document the program exchanges (an offer holds at most 1,000 roots
    // of three values), and it keeps what a hostile body can make the
    // reader allocate to a few tens of megabytes.
    static constexpr std::size_t kMaxValues = 131072;

  private:
    class Reader;

    void swap(JsonValue& other) noexcept;

    // Sixteen bytes a value: texts and containers live behind a pointer,
    // which is null while they are empty.
    union Payload {
        bool bool_;
        double number_;
        std::string* string_;
        std::vector<JsonValue>* elements_;
        std::vector<Member>* members_;
    };
    JsonKind kind_ = JsonKind::Null;
    Payload u_;
};

// Converts a JSON number to an integer in [lo, hi] without undefined
// behaviour: NaN gives `lo`, values outside the range are clamped, and
// fractions are cut toward zero.
int64_t json_to_int(double value, int64_t lo, int64_t hi);

}  // namespace zelto
