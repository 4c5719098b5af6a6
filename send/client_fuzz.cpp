// libFuzzer target for the client's side of a call: the input is everything
// another node answers, read by the real response reader over a socket pair,
// once with the body (http_request, then what the prober and a send run
// make of an answer) and once without it (the stream sender's answer head
// and its leftover bytes, then the resume point the head names). Nothing may
// crash, and what is read must match the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "discovery/peer_rules.h"
#include "fuzz/checks.h"
#include "fuzz/socket_feed.h"
#include "http/client.h"
#include "send/send_run.h"
#include "send/stream_sender.h"
#include "transfer/stream_format.h"

namespace {

using namespace zelto;
using fuzz::check;
using fuzz::is_trimmed;

void check_head(const ClientResponse& response) {
    for (const auto& [name, value] : response.headers) {
        check(is_trimmed(name) && is_trimmed(value));
        for (char c : name) check(c < 'A' || c > 'Z');
    }
}

// Entries of an outgoing transfer, to check the resume point against: a
// folder, a file of 5000 bytes, an empty file.
const ScanList& entries() {
    static const ScanList list = [] {
        ScanList l;
        for (const ScanEntry& e : std::vector<ScanEntry>{
                 {0, "Photos", 0, true}, {0, "Photos/a.jpg", 5000, false}, {0, "Photos/b.txt", 0, false}})
            l.push_back(e);
        return l;
    }();
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t head_end = input.find("\r\n\r\n");
    const std::string_view rest =
        head_end == std::string_view::npos ? std::string_view() : input.substr(head_end + 4);

    {
        fuzz::SocketFeed feed(data, size);
        ClientResponse response;
        if (read_response(feed.reader(), response, true, nullptr)) {
            check(head_end != std::string_view::npos);
            check_head(response);
            // The body is what followed the head: all of it without a length,
            // else at least the announced bytes (or all there were).
            check(response.body.size() <= kMaxResponseBodyBytes);
            check(rest.substr(0, response.body.size()) == response.body);
            auto length = response.headers.find("content-length");
            if (length == response.headers.end()) check(response.body.size() == rest.size());
        } else {
            check(response.status == 0 && !response.error.empty());
        }
        describe_failure(response);
        read_offer_answer(response_json(response), "Laptop");
        Peer peer;
        peer.id = "a1b2c3d4e5f60718";
        peer.name = "Laptop";
        apply_probe_answer(peer, response, 1);
        check(peer.name.size() <= kDeviceNameLimit);
    }
    {
        fuzz::SocketFeed feed(data, size);
        ClientResponse response;
        std::string leftover;
        if (read_response(feed.reader(), response, false, &leftover)) {
            check(response.body.empty());
            check(rest.substr(0, leftover.size()) == leftover);
            const ResumePoint point = resume_point(response.header(kResumeHeader), entries());
            if (!point.done) {
                check(point.index <= entries().size());
                if (point.index == entries().size()) {
                    check(point.offset == 0);
                } else {
                    const ScanEntry& entry = entries()[point.index];
                    check(point.offset == 0 || (!entry.dir && point.offset <= entry.size));
                }
            }
        }
    }
    return 0;
}
