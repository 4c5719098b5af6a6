// Speed of the JSON reader on documents shaped like the node's own traffic:
// a /api/state answer with many transfers, a control frame, a string full of
// escapes and an array of numbers. Each is read into values (parse) and
// only checked (valid).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "json/json.h"

namespace {

// A page state with `n` transfers, each an object of mixed members.
std::string state_document(int n) {
    std::string out = "{\"id\":\"a1b2c3d4\",\"name\":\"Desk \\u00e9t\\u00e9\",\"transfers\":[";
    for (int i = 0; i < n; ++i) {
        if (i) out += ',';
        out +=
            "{\"id\":\"" + std::to_string(1000000 + i) +
            "\",\"incoming\":true,\"status\":\"receiving\",\"peer\":{\"name\":\"Laptop\",\"os\":\"linux\"},"
            "\"bytes\":" +
            std::to_string(123456789 + i * 7) +
            ",\"total\":9.87654321e9,\"rate\":-0.5,\"current\":"
            "\"Photos/2024/IMG_" +
            std::to_string(i) + ".jpg\",\"skipped\":[],\"error\":null,\"done\":false}";
    }
    out += "]}";
    return out;
}

std::string escaped_string_document(int n) {
    std::string out = "\"";
    for (int i = 0; i < n; ++i) out += "line\\n\\ttab \\\"quoted\\\" \\u00e9\\ud83d\\ude00 path\\/to\\\\x ";
    out += '"';
    return out;
}

std::string number_array_document(int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) {
        if (i) out += ',';
        out += std::to_string(i * 37) + ",-" + std::to_string(i) + ".25e-3";
    }
    out += ']';
    return out;
}

const std::string& document(int which) {
    static const std::string kDocs[] = {
        state_document(500),
        R"({"i":12345,"p":"Photos/2024/IMG_0001.jpg","s":4194304,"o":0,"m":1700000000123})",
        escaped_string_document(2000),
        number_array_document(20000),
    };
    return kDocs[which];
}

const char* const kNames[] = {"state", "frame", "escapes", "numbers"};

void BM_JsonParse(benchmark::State& state) {
    const std::string& doc = document(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state) {
        zelto::JsonValue v;
        if (!zelto::JsonValue::parse(doc, v)) state.SkipWithError("did not parse");
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_JsonParse)->ArgName("doc")->DenseRange(0, 3);

void BM_JsonValid(benchmark::State& state) {
    const std::string& doc = document(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state) {
        bool ok = zelto::JsonValue::valid(doc);
        if (!ok) state.SkipWithError("not valid");
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_JsonValid)->ArgName("doc")->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();
