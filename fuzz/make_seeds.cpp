// Writes the seed corpus of every fuzz target: small, meaningful inputs
// (valid heads, answers, datagrams, JSON, and streams sealed with the real
// sealing code) from which the fuzzers start.
//
//   build/fuzz_make_seeds fuzz/corpus
//
// Files are named by target and content, so running it again rewrites the
// same files.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/receive_fuzz_fixture.h"

namespace {

using namespace zelto;
using namespace zelto::fuzz;
namespace fs = std::filesystem;

// Corpus root from the command line; it must be set before any seed function runs, since every
// seed path starts from it.
fs::path g_out;
// Bumped once per seed call.
int g_written = 0;

// Writes the bytes to root/target/name, creating the target folder first. Binary mode keeps CR, LF
// and NUL bytes exactly as given, and writing an existing name replaces it, so reruns give the
// same files.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
    const fs::path dir = g_out / target;
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << bytes;
    ++g_written;
}

// Deterministic filler without a short repeating run: byte i is (i*131 + i/512) mod 256, so bytes
// 0, 1 and 2 are 0, 131 and 262 mod 256 = 6, and from byte 512 on every value is shifted by one
// more.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + (i >> 9)) & 0xff);
    return s;
}

// A request from another device: the token is the one request_fuzz.cpp
// gives its Node's session.
std::string peer_request(const std::string& method, const std::string& path, const std::string& body,
                         const std::string& extra = "") {
    // Content-Length always follows the body size, and Content-Type is sent only with a body;
    // extra headers go before the blank line and must bring their own CRLF.
    std::string out = method + " " + path + " HTTP/1.1\r\nHost: 192.168.1.20:47801\r\nConnection: close\r\n" +
                      "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (!body.empty()) out += "Content-Type: application/json\r\n";
    out += "X-Zelto-Token: 0123456789abcdef0123456789abcdef\r\n" + extra + "\r\n" + body;
    return out;
}

void request_seeds() {
    const std::string t = "request";
    seed(t, "info", "GET /api/info HTTP/1.1\r\nHost: 192.168.1.20:47801\r\nConnection: close\r\n\r\n");
    seed(t, "challenge", "GET /api/challenge HTTP/1.1\r\nHost: 192.168.1.20:47801\r\n\r\n");
    seed(t, "login",
         peer_request("POST", "/api/login",
                      R"({"nonce":"00ff","proof":"abcd","id":"friend01","name":"Laptop","os":"linux"})"));
    const std::string offer =
        R"({"from":{"name":"Laptop","os":"linux"},"roots":[{"name":"a.txt","dir":false},)"
        R"({"name":"Photos","dir":true}],"bytes":1234,"files":3,"dirs":1,"enc":{"salt":")" +
        std::string(32, 'a') + R"(","check":")" + std::string(64, 'b') + R"(","iterations":200000}})";
    seed(t, "offer", peer_request("POST", "/api/offer", offer));
    seed(t, "offer_bad_name",
         peer_request("POST", "/api/offer", R"({"roots":[{"name":"../x","dir":false}],"bytes":1})"));
    seed(t, "offer_status", peer_request("GET", "/api/offer/00000000000000aa", ""));
    seed(t, "offer_cancel", peer_request("POST", "/api/offer/00000000000000aa/cancel", "{}"));
    seed(t, "not_allowed", peer_request("POST", "/api/settings", R"({"name":"x"})"));
    seed(t, "no_token", "POST /api/offer HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
    seed(t, "bad_json", peer_request("POST", "/api/offer", "{\"roots\":[1,]}"));
    // A STREAM head with a nonce header, followed by four raw bytes and plain text as the bytes
    // after the blank line.
    seed(t, "stream",
         peer_request("STREAM", "/api/stream/00000000000000aa", "", "X-Zelto-Nonce: 0001020304050607\r\n") +
             std::string("\x15\x00\x00\x00", 4) + "stream bytes follow");
    seed(t, "page", "GET /index.html HTTP/1.1\r\nHost: 192.168.1.20:47801\r\n\r\n");
    // Dot segments in the path, written literally and percent-encoded in the query.
    seed(t, "asset", "GET /assets/../index.html?x=%2e%2e HTTP/1.1\r\n\r\n");
    // Header names that differ only in case, a query key without value, an empty pair and an
    // invalid percent escape.
    seed(t, "query", "GET /a%20b?x=1+2&y&&z=%zz HTTP/1.1\r\nX-Test: 1\r\nX-TEST: 2\r\n\r\n");
    seed(t, "too_large", "POST /api/login HTTP/1.1\r\nContent-Length: 8388609\r\n\r\n{}");
    // Digits followed by letters in Content-Length.
    seed(t, "length_digits", "POST /api/login HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n{\"a\":1}");
    seed(t, "chunked",
         "POST /api/offer HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
    seed(t, "no_version", "GET /index.html\r\n\r\n");
    // Leading spaces, a space before a colon, a line without a colon and a header with an empty
    // name.
    seed(t, "odd_headers",
         "GET / HTTP/1.1\r\n  Host :\t127.0.0.1 \r\nnocolon\r\n:empty\r\nX-Zelto: 1\r\n\r\n");
    // Bare LF line ends, then a stray CRLF pair after the head.
    seed(t, "bare_lf", "GET / HTTP/1.1\nHost: x\n\n\r\n\r\n");
}

void client_seeds() {
    const std::string t = "client";
    // The Content-Length below is computed from this JSON, so the answer is exact.
    const std::string info = R"({"id":"a1b2c3d4e5f60718","name":"Laptop","os":"linux","locked":false})";
    seed(t, "info",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
             std::to_string(info.size()) + "\r\nConnection: close\r\n\r\n" + info);
    seed(t, "error", "HTTP/1.1 404 Not Found\r\nContent-Length: 28\r\n\r\n{\"error\":\"Unknown endpoint\"}");
    // No Content-Length: the body runs until the connection closes.
    seed(t, "until_close", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"ok\":true}");
    seed(t, "resume",
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: 0\r\n"
         "X-Zelto-Resume: 1 2500\r\n\r\n");
    seed(t, "resume_done",
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: 0\r\n"
         "X-Zelto-Resume: done\r\n\r\n");
    seed(t, "refused",
         "HTTP/1.1 409 Conflict\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: "
         "28\r\n"
         "\r\n{\"error\":\"Not accepted yet\"}");
    // A status line with no status code.
    seed(t, "no_space", "HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
    // Two Content-Length headers differing in case and value, with a body longer than the smaller
    // one and shorter than the larger.
    seed(t, "two_lengths", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\ncontent-length: 2\r\n\r\n{}extra");
    // A signed, very long status and a very long number in the resume header.
    seed(t, "status_sign", "HTTP/1.1 -99999999999 X\r\nX-Zelto-Resume: 18446744073709551616 1\r\n\r\n");
}

void datagram_seeds() {
    const std::string t = "datagram";
    // A well-formed beacon; the seeds after it each bend it: plus signs and extra trailing fields,
    // a shorter probe line, an uppercase id, a port past 65535, a doubled space that empties a
    // field, and a word where a digit stood with encoded control bytes as the name.
    seed(t, "beacon", "ZELTO1 B a1b2c3d4e5f60718 47801 0 linux Anna%27s%20PC");
    seed(t, "beacon_locked", "ZELTO1 B a1b2c3d4e5f60718 47802 1 windows Caf%C3%A9+Bar extra fields");
    seed(t, "probe", "ZELTO1 P a1b2c3d4e5f60718");
    seed(t, "own_id", "ZELTO1 B 0123456789abcdef 47801 0 linux Me");
    seed(t, "bad_id", "ZELTO1 B ABCDEF12 47801 0 linux X");
    seed(t, "bad_port", "ZELTO1 B a1b2c3d4 65536 0 linux X");
    seed(t, "empty_fields", "ZELTO1 B a1b2c3d4  0 linux ");
    seed(t, "no_name", "ZELTO1 B a1b2c3d4e5f60718 1 true linux %00%01");
}

// The first byte picks the endpoint or answer (pair/pair_messages_fuzz.cpp).
void pair_messages_seeds() {
    const std::string t = "pair_messages";
    // A nonce of 32 characters; start_short_nonce sends only four.
    const std::string nonce = std::string(32, 'a');
    const std::string point =
        "e2f2ae0a6abc4e71a884a961c500515f58e30b6aa582dd8db6a65945e08d2d76";  // the base point
    seed(t, "start", std::string(1, '\0') + R"({"nonce":")" + nonce + R"("})");
    seed(t, "start_short_nonce", std::string(1, '\0') + R"({"nonce":"abcd"})");
    seed(t, "share",
         std::string(1, '\1') + R"({"nonce":")" + std::string(32, 'b') + R"(","share":")" + point + R"("})");
    // A share of 64 zero digits.
    seed(t, "share_identity",
         std::string(1, '\1') + R"({"nonce":")" + std::string(32, 'c') + R"(","share":")" +
             std::string(64, '0') + R"("})");
    seed(t, "confirm",
         std::string(1, '\2') + R"({"nonce":")" + std::string(32, 'b') + R"(","tag":")" +
             std::string(128, 'f') + R"("})");
    seed(t, "cancel", std::string(1, '\3') + "{}");
    seed(t, "start_answer", std::string(1, '\4') + R"({"session":")" + nonce + R"(","expiresMs":120000})");
    // An expiry of 1e308, far beyond any integer range.
    seed(t, "start_answer_bad_expiry",
         std::string(1, '\4') + R"({"session":")" + nonce + R"(","expiresMs":1e308})");
    seed(t, "share_answer",
         std::string(1, '\5') + R"({"share":")" + point + R"(","tag":")" + std::string(128, '1') +
             R"(","triesLeft":2})");
    // Uppercase hex and a negative triesLeft.
    seed(t, "share_answer_upper",
         std::string(1, '\5') + R"({"share":")" + std::string(64, 'F') + R"(","tag":")" +
             std::string(128, 'A') + R"(","triesLeft":-1})");
}

void json_seeds() {
    const std::string t = "json";
    seed(
        t, "offer",
        R"({"id":"a1b2","name":"Laptop","roots":[{"name":"Photos","dir":true},{"name":"a.txt","dir":false}],)"
        R"("totalBytes":1500000,"totalFiles":2,"salt":"00ff","check":"abcd","iterations":200000})");
    // Standard escapes, a control-character escape, a surrogate pair, and a lone high surrogate
    // followed by a plain letter.
    seed(t, "escapes", R"(["a\"b\\c\/d\b\f\n\r\t","\u0001\ud83d\ude00\ud800x",""])");
    // Valid numbers mixed with forms JSON does not allow: a plus sign, a leading zero, and a bare
    // leading or trailing dot.
    seed(t, "numbers", "[0,-0,3,2.5,0.1,1e20,9e15,+1,01,.5,1.,-1.5e-300]");
    seed(t, "nested", "[[[[[[[[[[[[[[[[{\"a\":{\"b\":[null,true,false]}}]]]]]]]]]]]]]]]]");
    // The same key twice, with spaces around every token.
    seed(t, "duplicates", R"( { "a" : 1 , "a" : 2 } )");
    seed(t, "control_frame", R"({"i":3,"p":"Photos/sub/big.bin","s":10000000,"m":1700000000000,"o":5000})");
}

// A whole transfer on one connection: folders, a small file, a file in two
// frames above the direct-write limit, a skip, the file root, the end.
std::string full_stream() {
    // One cipher seals every frame of the transfer, in order, into w; control frames carry dumped
    // JSON and data frames raw bytes.
    FrameCipher c = fuzz_cipher();
    std::string w;
    auto control = [&](uint8_t type, const JsonValue& v) { append_frame(c, type, v.dump(), w); };
    JsonValue folder = JsonValue::object();
    folder["i"] = uint64_t{0};
    folder["p"] = "Photos";
    control(kFrameFolder, folder);
    JsonValue header = JsonValue::object();
    header["i"] = uint64_t{1};
    header["p"] = "Photos/a.txt";
    header["s"] = uint64_t{5};
    header["m"] = 1700000000000.0;
    header["o"] = uint64_t{0};
    control(kFrameFileHeader, header);
    // Five bytes, matching the header's s of 5.
    append_frame(c, kFrameData, "hello", w);
    JsonValue end1 = JsonValue::object();
    end1["i"] = uint64_t{1};
    control(kFrameFileEnd, end1);
    JsonValue skipped = JsonValue::object();
    skipped["i"] = uint64_t{2};
    skipped["p"] = "Photos/locked.doc";
    skipped["why"] = "could not open";
    control(kFrameSkipped, skipped);
    JsonValue header2 = JsonValue::object();
    header2["i"] = uint64_t{3};
    header2["p"] = "notes.txt";
    header2["s"] = uint64_t{3};
    header2["m"] = 0.0;
    header2["o"] = uint64_t{0};
    control(kFrameFileHeader, header2);
    // Three bytes for s of 3; m of 0 sends a zero time.
    append_frame(c, kFrameData, "abc", w);
    JsonValue end2 = JsonValue::object();
    end2["i"] = uint64_t{3};
    control(kFrameFileEnd, end2);
    control(kFrameEnd, JsonValue::object());
    return w;
}

void stream_format_seeds() {
    const std::string t = "stream_format";
    const std::string full = full_stream();
    seed(t, "full", full);
    // The first half of the full stream, cut wherever that falls.
    seed(t, "cut", full.substr(0, full.size() / 2));
    std::string tampered = full;
    // Flips one bit of byte 40 inside the sealed stream.
    tampered[40] = static_cast<char>(tampered[40] ^ 0x20);
    seed(t, "tampered", tampered);
    // Raw bytes that were never sealed: four bytes followed by sixteen zeros, and four bytes
    // followed by one letter.
    seed(t, "short_length", std::string("\x10\x00\x00\x00", 4) + std::string(16, '\0'));
    seed(t, "long_length", std::string("\x12\x00\x11\x00", 4) + "x");
    // Each seed below starts from a fresh cipher and an empty buffer, so each is a stream of its
    // own.
    FrameCipher c = fuzz_cipher();
    std::string w;
    append_frame(c, kFrameData, "data before any header", w);
    seed(t, "unexpected_data", w);
    c = fuzz_cipher();
    w.clear();
    // Type 0x7f is none of the named frame types used here.
    append_frame(c, 0x7f, "{\"i\":0}", w);
    seed(t, "unknown_type", w);
    c = fuzz_cipher();
    w.clear();
    append_frame(c, kFrameEnd, "", w);
    seed(t, "empty_payload", w);
    // A file in one large frame: exercises the reader's big reads and the
    // background writer.
    c = fuzz_cipher();
    w.clear();
    // 300000 bytes of pattern in one data frame, matching the header's s.
    const std::string big = pattern(300000);
    append_frame(c, kFrameFileHeader, R"({"i":0,"p":"Photos/big.bin","s":300000,"m":1700000000000,"o":0})",
                 w);
    append_frame(c, kFrameData, big, w);
    append_frame(c, kFrameFileEnd, R"({"i":0})", w);
    append_frame(c, kFrameEnd, "{}", w);
    seed(t, "big_file", w);
}

void receive_seeds() {
    const std::string t = "receive";
    {
        // A complete transfer: folders, a file with a time, a skip and an empty file.
        RecordWriter r;
        r.folder(0, "Photos");
        r.file(1, "Photos/a.txt", "hello", 1700000000000);
        r.folder(2, "Photos/sub");
        r.skipped(3, "Photos/locked.doc", "could not open");
        r.file(4, "notes.txt", "");
        r.end();
        seed(t, "full", r.bytes());
    }
    {
        // Dropped in the middle of a large file, then resumed from the
        // receiver's partial file.
        RecordWriter r;
        // 1228800 bytes sent as two halves of 614400; after the reconnect, the second header
        // resumes at offset 614400.
        r.header(0, "Photos/big.bin", 1228800, 1700000000000);
        r.filler(kFrameData, 614400);
        r.reconnect();
        r.header(0, "Photos/big.bin", 1228800, 1700000000000, 614400);
        r.filler(kFrameData, 614400);
        r.file_end(0);
        r.end();
        seed(t, "drop_and_resume", r.bytes());
    }
    {
        // A partial file from an earlier connection: resume at index 2.
        RecordWriter r(kSetupPartial, 2, 9);
        // Resumes ten steps in and sends the rest, so offset plus filler equals the file size.
        r.header(2, kPartialItem, kPartialFileSize, kPartialFileMtime, 10 * kPartialStep);
        r.filler(kFrameData, kPartialFileSize - 10 * kPartialStep);
        r.file_end(2);
        r.end();
        seed(t, "resume_partial", r.bytes());
    }
    // Each path goes in twice, as a file and as a folder. Both seeds share index n, which steps
    // only after the folder seed, giving hostile_file_0 to 11 and hostile_folder_0 to 11.
    const char* hostile[] = {"Photos/../x",     "Photos//x",       "Other/x",     "Photos/linkdir/x",
                             "Photos/link.txt", "Outside/x",       "Photos/./x",  "Photos/con.txt",
                             "Photos/a:b",      "Photos/a\\..\\b", "/etc/passwd", "Photos/linkdir"};
    int n = 0;
    for (const char* p : hostile) {
        RecordWriter as_file;
        as_file.file(0, p, "payload");
        as_file.end();
        seed(t, "hostile_file_" + std::to_string(n), as_file.bytes());
        RecordWriter as_folder;
        as_folder.folder(0, p);
        as_folder.end();
        seed(t, "hostile_folder_" + std::to_string(n++), as_folder.bytes());
    }
    {
        RecordWriter r(kSetupSmallTotal);
        r.header(0, "Photos/a.bin", 5000);
        // 4097 data bytes under a header of 5000, with the small-total setup flag.
        r.data(pattern(4097));
        r.end();
        seed(t, "more_than_announced", r.bytes());
    }
    {
        RecordWriter r;
        r.header(0, "Photos/a.bin", 3);
        // Four data bytes after a header of size 3.
        r.data("abcd");
        r.file_end(0);
        seed(t, "data_beyond_size", r.bytes());
    }
    {
        RecordWriter r;
        // A folder at index 1 first, then a record with a bad tag and a raw record of four bytes.
        r.folder(1, "Photos");
        r.record(kRecordBadTag, kFrameFolder, R"({"i":0,"p":"Photos"})");
        r.record(kRecordRaw, 0, std::string("\x11\x00\x00\x00", 4));
        seed(t, "broken", r.bytes());
    }
    {
        // A text: held in memory, never written into the save folder.
        RecordWriter r(kSetupText | kSetupSmallTotal);
        r.file(0, "text.txt", "caf\xc3\xa9 https://example.org\n");
        r.end();
        seed(t, "text", r.bytes());
        RecordWriter not_utf8(kSetupText | kSetupSmallTotal);
        // A lone 0xe9 byte, which is not valid UTF-8.
        not_utf8.file(0, "text.txt", "caf\xe9");
        not_utf8.end();
        seed(t, "text_not_utf8", not_utf8.bytes());
    }
    // Setup values 3 through 7 as status bits, one seed each.
    for (uint8_t status_bits : {3, 4, 5, 6, 7}) {
        RecordWriter r(status_bits);
        r.file(0, "notes.txt", "x");
        r.end();
        seed(t, "status_" + std::to_string(status_bits), r.bytes());
    }
}

// Requests of a browser to a link; "@T", "@U", "@S" and "@V" stand for the
// links' tokens and sessions (share/share_request_fuzz.cpp).
void share_request_seeds() {
    const std::string t = "share_request";
    // extra must end with its own CRLF, as in peer_request.
    auto req = [](const std::string& method, const std::string& target, const std::string& body,
                  const std::string& extra) {
        return method + " " + target +
               " HTTP/1.1\r\nHost: 10.0.0.2:47801\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n" + extra + "\r\n" + body;
    };
    seed(t, "page", req("GET", "/s/@T", "", ""));
    seed(t, "pin", req("POST", "/s/@T/pin", R"({"pin":"123456"})", ""));
    seed(t, "list", req("GET", "/s/@T/list", "", "Cookie: a=b; zelto_share=@S\r\n"));
    seed(t, "get_file", req("GET", "/s/@T/get/0", "", "Cookie: zelto_share=@S\r\n"));
    seed(t, "get_folder", req("GET", "/s/@T/get/1", "", "Cookie: zelto_share=@S\r\n"));
    seed(t, "get_all", req("GET", "/s/@T/get/all", "", "Cookie: zelto_share=@S\r\n"));
    // Percent-encoded slashes and dot segments in the item part.
    seed(t, "get_escape", req("GET", "/s/@T/get/..%2f..%2fetc%2fpasswd", "", "Cookie: zelto_share=@S\r\n"));
    seed(t, "offer",
         req("POST", "/s/@U/offer", R"({"files":[{"name":"a.jpg","size":3},{"name":"../b","size":0}]})",
             "Cookie: zelto_share=@V\r\n"));
    seed(t, "offer_status", req("GET", "/s/@U/offer", "", "Cookie: zelto_share=@V\r\n"));
    seed(t, "put", req("POST", "/s/@U/put/0", "data", "Cookie: zelto_share=@V\r\n"));
    seed(t, "put_empty", req("POST", "/s/@U/put/1", "", "Cookie: zelto_share=@V\r\n"));
    // The same put as above, with an Origin header naming another site.
    seed(t, "cross_site",
         req("POST", "/s/@U/put/0", "data", "Cookie: zelto_share=@V\r\nOrigin: http://evil\r\n"));
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the corpus folder; anything else prints the usage and exits with 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // Set first, because seed builds every path from it; each group then writes under its own
    // target folder, so the groups' files never overlap.
    g_out = argv[1];
    request_seeds();
    client_seeds();
    datagram_seeds();
    json_seeds();
    pair_messages_seeds();
    stream_format_seeds();
    receive_seeds();
    share_request_seeds();
    std::printf("%d seeds written under %s\n", g_written, g_out.string().c_str());
    return 0;
}
