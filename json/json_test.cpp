#include "json/json.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace zelto {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string nested(int depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonWriter, ScalarsAndStrings) {
    struct Case {
        JsonValue value;
        std::string want;
    };
    const Case cases[] = {
        {JsonValue(), "null"},
        {JsonValue(true), "true"},
        {JsonValue(false), "false"},
        {JsonValue(3.0), "3"},
        {JsonValue(-42), "-42"},
        {JsonValue(2.5), "2.5"},
        {JsonValue(0.1), "0.10000000000000001"},
        {JsonValue(-0.0), "0"},
        {JsonValue(1e20), "1e+20"},
        {JsonValue(8999999999999999.0), "8999999999999999"},
        {JsonValue(-8999999999999999.0), "-8999999999999999"},
        {JsonValue(9e15), "9000000000000000"},  // through %.17g
        {JsonValue(-9e15), "-9000000000000000"},
        {JsonValue(uint64_t{1} << 62), "4.6116860184273879e+18"},
        {JsonValue(1e-7), "9.9999999999999995e-08"},
        {JsonValue(kNaN), "null"},
        {JsonValue(kInf), "null"},
        {JsonValue(-kInf), "null"},
        {JsonValue("a\"b"), "\"a\\\"b\""},
        {JsonValue(std::string("\x01", 1)), "\"\\u0001\""},
        {JsonValue(std::string("\0\x1f", 2)), "\"\\u0000\\u001f\""},
        {JsonValue("\b\t\n\f\r\\"), "\"\\b\\t\\n\\f\\r\\\\\""},
        // '/', DEL and high bytes pass through untouched (no UTF-8 check).
        {JsonValue("/\x7f\xff\xc3\xa9"), "\"/\x7f\xff\xc3\xa9\""},
        {JsonValue(""), "\"\""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value.dump(), c.want) << "want " << c.want;
}

TEST(JsonWriter, ContainersKeepOrderAndHaveNoWhitespace) {
    JsonValue v = JsonValue::object();
    v["z"] = 1;
    v["a"] = JsonValue::array();
    v["a"].push_back("x");
    v["a"].push_back(JsonValue());
    v["a"].push_back(JsonValue::object());
    v["k\n"] = false;
    EXPECT_EQ(v.dump(), "{\"z\":1,\"a\":[\"x\",null,{}],\"k\\n\":false}");
    EXPECT_EQ(JsonValue::array().dump(), "[]");

    std::string out = "prefix:";
    JsonValue(7).dump(out);
    EXPECT_EQ(out, "prefix:7");
}

TEST(JsonReader, ValidInputs) {
    // Input and the compact text of what it parses to.
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"0", "0"},
        {"-0", "0"},
        {"+1", "1"},
        {"01", "1"},
        // Whole numbers of up to 15 digits are read directly, longer ones
        // by the general conversion: the same values either side.
        {"999999999999999", "999999999999999"},
        {"0000000000000042", "42"},
        {"12345678901234567890", "1.2345678901234567e+19"},
        {".5", "0.5"},
        {"1.", "1"},
        {"-.5", "-0.5"},
        {"1E2", "100"},
        {"1e+2", "100"},
        {"25e-1", "2.5"},
        {"0.10000000000000001", "0.10000000000000001"},
        {"1e400", "null"},  // overflows to infinity, like strtod
        {"-1e400", "null"},
        {"1e-400", "0"},  // underflows to zero
        {"0.000001e-400", "0"},
        {"123456789012345678901234567890e-330", "1.2345678901234567e-301"},
        {"true", "true"},
        {"false", "false"},
        {"null", "null"},
        {" \t\r\n{}\n ", "{}"},
        {"[ 1 , [ ] , { } , \"x\" ]", "[1,[],{},\"x\"]"},
        {"{ \"a\" : 1 , \"b\" : [true,false,null] }", "{\"a\":1,\"b\":[true,false,null]}"},
        {"{\"a\":1,\"a\":2}", "{\"a\":1,\"a\":2}"},
        {"[true,false,null]", "[true,false,null]"},
        {"\"\"", "\"\""},
        {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\\"\\\\/\\b\\f\\n\\r\\t\""},
        // Control bytes inside a string are taken as they are.
        {std::string("\"a\x01\tb\"", 6), "\"a\\u0001\\tb\""},
    };
    for (const Case& c : cases) {
        JsonValue v;
        ASSERT_TRUE(JsonValue::parse(c.in, v)) << "input: " << c.in;
        EXPECT_EQ(v.dump(), c.want) << "input: " << c.in;
        EXPECT_TRUE(JsonValue::valid(c.in)) << "input: " << c.in;
    }
}

TEST(JsonReader, MalformedInputs) {
    const std::string cases[] = {
        "",
        " ",
        "[1,]",
        "{\"a\":1,}",
        "[1 2]",
        "{\"a\" 1}",
        "{\"a\":}",
        "{a:1}",
        "{1:1}",
        "{\"a\":1",
        "[1",
        "[",
        "{",
        "]",
        "[1]]",
        "01x",
        "-",
        "+",
        "1e",
        "1e+",
        "+-1",
        "--1",
        "1..2",
        "1-2",
        ".",
        "e5",
        "0x10",
        "inf",
        "-inf",
        "nan",
        "NaN",
        "Infinity",
        "\xEF\xBB\xBF{}",  // UTF-8 byte order mark
        "truex",
        "tru",
        "nul",
        "fals",
        "True",
        "{} x",
        "{}{}",
        "1 2",
        "\"abc",
        "\"abc\\",
        "\"\\x\"",
        "\"\\u12\"",
        "\"\\u12g4\"",
        "\"\\ud83d\\u12\"",
        "\"\\U0041\"",
        "\"\\'\"",
        "[1,\f2]",  // form feed is not whitespace
        std::string("[\0]", 3),
    };
    for (const std::string& in : cases) {
        JsonValue v;
        EXPECT_FALSE(JsonValue::parse(in, v)) << "input: " << in;
        EXPECT_FALSE(JsonValue::valid(in)) << "input: " << in;
    }
}

TEST(JsonReader, UnicodeEscapes) {
    struct Case {
        std::string in;
        std::string want;  // the parsed text's bytes
    };
    const Case cases[] = {
        {"\"\\u0041\"", "A"},
        {"\"\\u00e9\"", "\xC3\xA9"},
        {"\"\\u00E9\"", "\xC3\xA9"},
        {"\"\\u0000\"", std::string("\0", 1)},
        {"\"\\u07ff\\u0800\"", "\xDF\xBF\xE0\xA0\x80"},
        {"\"\\uffff\"", "\xEF\xBF\xBF"},
        {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        {"\"\\uDBFF\\uDFFF\"", "\xF4\x8F\xBF\xBF"},
        // Lone surrogates come out in their three-byte form.
        {"\"\\ud83d\"", "\xED\xA0\xBD"},
        {"\"\\ude00\"", "\xED\xB8\x80"},
        {"\"\\ud83dx\"", "\xED\xA0\xBDx"},
        // A high surrogate followed by an escape that is not a low surrogate
        // stays lone and the following escape is kept as its own character.
        {"\"\\ud83d\\u0041\"",
         "\xED\xA0\xBD"
         "A"},
        {"\"\\ud83d\\ud83d\\ude00\"", "\xED\xA0\xBD\xF0\x9F\x98\x80"},
        {"\"\\ud83d\\n\"", "\xED\xA0\xBD\n"},
    };
    for (const Case& c : cases) {
        JsonValue v;
        ASSERT_TRUE(JsonValue::parse(c.in, v)) << "input: " << c.in;
        EXPECT_EQ(v.kind(), JsonKind::String);
        EXPECT_EQ(v.as_string(), c.want) << "input: " << c.in;
    }
}

TEST(JsonReader, DepthLimit) {
    // The top level is depth 0, so 65 nested containers reach depth 64.
    JsonValue v;
    EXPECT_TRUE(JsonValue::parse(nested(65, '[', ']'), v));
    EXPECT_FALSE(JsonValue::parse(nested(66, '[', ']'), v));

    std::string objects;
    for (int i = 0; i < 64; ++i) objects += "{\"a\":";
    EXPECT_TRUE(JsonValue::parse(objects + "1" + std::string(64, '}'), v));
    EXPECT_FALSE(JsonValue::parse(objects + "[1]" + std::string(64, '}'), v));
    EXPECT_TRUE(JsonValue::parse(objects + "[]" + std::string(64, '}'), v));

    // Deep unbalanced input fails quickly instead of recursing without bound.
    EXPECT_FALSE(JsonValue::parse(std::string(1 << 20, '['), v));
    EXPECT_FALSE(JsonValue::parse(std::string(1 << 20, '{'), v));
}

// A list of `n` values in one document: the array itself and n - 1 zeros.
std::string values_document(std::size_t n) {
    std::string text = "[";
    for (std::size_t i = 1; i < n; ++i) text += i > 1 ? ",0" : "0";
    return text + "]";
}

TEST(JsonReader, ValueBudget) {
    // Every value counts: containers, elements and member values alike.
    const std::size_t max = JsonValue::kMaxValues;
    JsonValue v;
    EXPECT_TRUE(JsonValue::parse(values_document(max), v));
    EXPECT_EQ(v.elements().size(), max - 1);
    EXPECT_TRUE(JsonValue::valid(values_document(max)));
    EXPECT_FALSE(JsonValue::parse(values_document(max + 1), v));
    EXPECT_FALSE(JsonValue::valid(values_document(max + 1)));

    std::string members = "{";
    for (std::size_t i = 1; i <= max; ++i) members += (i > 1 ? ",\"" : "\"") + std::to_string(i) + "\":[]";
    members += "}";
    EXPECT_FALSE(JsonValue::parse(members, v));  // the object and its max member values
    EXPECT_FALSE(JsonValue::valid(members));
}

TEST(JsonReader, DuplicateKeysAndLookup) {
    JsonValue v;
    ASSERT_TRUE(JsonValue::parse("{\"a\":1,\"b\":\"x\",\"a\":2}", v));
    ASSERT_EQ(v.members().size(), 3u);
    EXPECT_EQ(v.get("a").as_number(), 1);
    EXPECT_EQ(v.members()[2].first, "a");
    EXPECT_EQ(v.members()[2].second.as_number(), 2);
    EXPECT_EQ(v.get("b").as_string(), "x");
    EXPECT_TRUE(v.get("missing").is_null());
}

TEST(JsonReader, RoundTrips) {
    const std::string cases[] = {
        "{\"name\":\"d\\u0001\\\"\\\\\",\"n\":[0,-1,2.5,1.0000000000000001e+300,-4.9406564584124654e-324],"
        "\"o\":{}}",
        "[null,true,false,\"\",[],[[]],{\"\":{}}]",
        std::string("\"\x80\xff\x7f/\"", 6),
        "[0.10000000000000001,9000000000000000,8999999999999999,1.7976931348623157e+308]",
    };
    for (const std::string& in : cases) {
        JsonValue v;
        ASSERT_TRUE(JsonValue::parse(in, v)) << "input: " << in;
        EXPECT_EQ(v.dump(), in);
        JsonValue again;
        ASSERT_TRUE(JsonValue::parse(v.dump(), again));
        EXPECT_EQ(again.dump(), in);
    }
    // Every number written comes back as the same double.
    const double numbers[] = {0.1, 1.0 / 3, -2.5e-8, 123456789.125, 9e15, 1e300, 5e-324, -8999999999999999.0};
    for (double d : numbers) {
        JsonValue v;
        ASSERT_TRUE(JsonValue::parse(JsonValue(d).dump(), v));
        EXPECT_EQ(v.as_number(), d) << JsonValue(d).dump();
    }
}

TEST(JsonReader, DecimalPointIgnoresLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = old ? old : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    JsonValue v;
    bool parsed = JsonValue::parse("2.5", v);
    std::string written = JsonValue(0.1).dump();
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_TRUE(parsed);
    EXPECT_EQ(v.as_number(), 2.5);
    EXPECT_EQ(written, "0.10000000000000001");
}

TEST(JsonValueAccess, DefaultsForMissingOrWrongKind) {
    JsonValue v;
    ASSERT_TRUE(JsonValue::parse("{\"s\":\"t\",\"n\":4,\"b\":true,\"z\":null}", v));
    EXPECT_EQ(v.get("s").as_string(), "t");
    EXPECT_EQ(v.get("n").as_string(), "");
    EXPECT_EQ(v.get("n").as_string("dflt"), "dflt");
    EXPECT_EQ(v.get("s").as_number(), 0);
    EXPECT_EQ(v.get("s").as_number(-1), -1);
    EXPECT_EQ(v.get("n").as_number(-1), 4);
    EXPECT_TRUE(v.get("b").as_bool());
    EXPECT_FALSE(v.get("n").as_bool());
    EXPECT_FALSE(v.get("missing").as_bool());
    // get on a non-object reads as null instead of failing.
    EXPECT_TRUE(v.get("s").get("x").is_null());
    EXPECT_TRUE(JsonValue(3).get("x").is_null());
}

TEST(JsonValueAccess, WritableAccessConvertsKind) {
    JsonValue v("text");
    v["a"] = 1;  // a non-object becomes an empty object first
    EXPECT_EQ(v.dump(), "{\"a\":1}");
    v["a"] = 2;  // an existing key is reused, not appended
    v["b"];      // a missing key appends a null member
    EXPECT_EQ(v.dump(), "{\"a\":2,\"b\":null}");

    JsonValue dup;
    ASSERT_TRUE(JsonValue::parse("{\"k\":1,\"k\":2}", dup));
    dup["k"] = 3;  // the first of duplicate keys is the one written
    EXPECT_EQ(dup.dump(), "{\"k\":3,\"k\":2}");

    JsonValue arr = JsonValue::object();
    arr["x"] = 1;
    arr.push_back(5);  // a non-array becomes an empty array first
    arr.push_back(arr);
    EXPECT_EQ(arr.dump(), "[5,[5]]");
    ASSERT_EQ(arr.elements().size(), 2u);
    EXPECT_TRUE(arr.members().empty());

    // Copies are deep.
    JsonValue copy = arr;
    copy.push_back("c");
    EXPECT_EQ(arr.dump(), "[5,[5]]");
    EXPECT_EQ(copy.dump(), "[5,[5],\"c\"]");

    // A part of a value can be assigned to the value itself.
    JsonValue outer;
    ASSERT_TRUE(JsonValue::parse(R"({"in":{"x":[1,"two"]},"other":3})", outer));
    outer = outer.get("in");
    EXPECT_EQ(outer.dump(), R"({"x":[1,"two"]})");
    outer = std::move(outer["x"]);
    EXPECT_EQ(outer.dump(), R"([1,"two"])");
    JsonValue moved = std::move(outer);
    EXPECT_EQ(moved.dump(), R"([1,"two"])");
    EXPECT_TRUE(outer.is_null());

    // Empty texts and containers read and write like any other.
    JsonValue empties;
    ASSERT_TRUE(JsonValue::parse(R"({"s":"","a":[],"o":{}})", empties));
    EXPECT_EQ(empties.get("s").kind(), JsonKind::String);
    EXPECT_EQ(empties.get("s").as_string("dflt"), "");
    EXPECT_TRUE(empties.get("a").is_array());
    EXPECT_TRUE(empties.get("o").is_object());
    EXPECT_EQ(JsonValue(empties).dump(), R"({"s":"","a":[],"o":{}})");
}

TEST(JsonToInt, ClampsTruncatesAndHandlesNaN) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        double in;
        int64_t lo, hi, want;
    };
    const Case cases[] = {
        {5, 0, 10, 5},
        {2.9, 0, 10, 2},
        {-2.9, -10, 10, -2},
        {-0.5, 0, 10, 0},
        {11, 0, 10, 10},
        {-1, 0, 10, 0},
        {kNaN, 3, 10, 3},
        {kInf, 0, 65535, 65535},
        {-kInf, 1, 65535, 1},
        {1e300, kMin, kMax, kMax},
        {-1e300, kMin, kMax, kMin},
        {9223372036854775808.0, kMin, kMax, kMax},                 // 2^63, one past the top
        {-9223372036854775808.0, kMin, kMax, kMin},                // -2^63 exactly
        {9223372036854774784.0, kMin, kMax, 9223372036854774784},  // largest double below 2^63
        {9007199254740993.0, 0, kMax, 9007199254740992},
        // hi that a double cannot hold: 2^53 + 1 rounds down to 2^53 as a double.
        {9007199254740994.0, 0, 9007199254740993, 9007199254740993},
        {65535.99, 0, 65535, 65535},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json_to_int(c.in, c.lo, c.hi), c.want) << c.in << " in [" << c.lo << ", " << c.hi << "]";
    }
}

}  // namespace
}  // namespace zelto
