// The words of the protocol between nodes, written once for both ends: the
// paths a peer may reach, the headers, the JSON keys of the login, the offer
// and the stream's frame headers, and the lines that end a stream. The frame
// layout itself is transfer/stream_format.h; the status words of a transfer
// are transfer/transfer.h.
//
// Header names are written as they go on the wire; both the request parser
// and the client store names in lower case and look them up ignoring case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelto {

// ---- paths: kApiPrefix, then an endpoint and its further segments ----
inline constexpr std::string_view kApiPrefix = "/api/";
inline constexpr char kInfoEndpoint[] = "info";            // GET, open to any caller
inline constexpr char kChallengeEndpoint[] = "challenge";  // GET, open to any caller
inline constexpr char kLoginEndpoint[] = "login";          // POST, open to any caller
// POST offer; GET offer/<id> (kOfferWaitParam may hold it); POST offer/<id>/cancel.
inline constexpr char kOfferEndpoint[] = "offer";
inline constexpr char kOfferCancelSegment[] = "cancel";
// STREAM stream/<id>: the connection that carries the files.
inline constexpr char kStreamEndpoint[] = "stream";
inline constexpr char kStreamMethod[] = "STREAM";

// "/api/<endpoint>", then "/<id>" and "/<tail>" when given.
inline std::string api_path(std::string_view endpoint, std::string_view id = {}, std::string_view tail = {}) {
    std::string path(kApiPrefix);
    path += endpoint;
    if (!id.empty()) path.append("/").append(id);
    if (!tail.empty()) path.append("/").append(tail);
    return path;
}

// The segments after kApiPrefix of a path that starts with it:
// "/api/a//b" -> {"a", "", "b"}; "/api/" -> {""}.
inline std::vector<std::string> api_path_segments(std::string_view path) {
    std::vector<std::string> segments;
    std::string_view rest = path.substr(kApiPrefix.size());
    for (size_t slash; (slash = rest.find('/')) != std::string_view::npos; rest.remove_prefix(slash + 1))
        segments.emplace_back(rest.substr(0, slash));
    segments.emplace_back(rest);
    return segments;
}

// ---- headers ----
// The login's session token, on every call after the login.
inline constexpr char kTokenHeader[] = "X-Zelto-Token";
// The stream's nonce prefix, hex (on the STREAM request).
inline constexpr char kNonceHeader[] = "X-Zelto-Nonce";
// The receiver's answer to a stream: where to go on, "<index> <offset>", or
// kResumeDone when everything is there already.
inline constexpr char kResumeHeader[] = "X-Zelto-Resume";
inline constexpr char kResumeDone[] = "done";
// A receiver that held an offer status poll says so with this header, its
// value the milliseconds it would hold (transfer/offer_wait.h).
inline constexpr char kOfferWaitHeader[] = "X-Zelto-Wait";
inline constexpr char kOfferWaitParam[] = "wait";
// "X-Zelto: 1" marks this computer's own page and CLI.
inline constexpr char kLocalHeader[] = "X-Zelto";

// ---- JSON keys ----
namespace login_key {
inline constexpr char kNonce[] = "nonce";  // the challenge's, and the login's copy of it
inline constexpr char kProof[] = "proof";
inline constexpr char kId[] = "id";
inline constexpr char kName[] = "name";
inline constexpr char kOs[] = "os";
inline constexpr char kToken[] = "token";  // the login's answer
}  // namespace login_key

// The offer: {"from": {"name", "os"}, "roots": [{"name", "dir"}], "bytes",
// "files", "dirs", "enc": {"salt", "check", "iterations"}}; the answers
// {"id", "status"} and {"status", "error"}.
namespace offer_key {
inline constexpr char kFrom[] = "from";
inline constexpr char kName[] = "name";
inline constexpr char kOs[] = "os";
inline constexpr char kRoots[] = "roots";
inline constexpr char kDir[] = "dir";
inline constexpr char kBytes[] = "bytes";
inline constexpr char kFiles[] = "files";
inline constexpr char kDirs[] = "dirs";
inline constexpr char kEnc[] = "enc";
inline constexpr char kSalt[] = "salt";
inline constexpr char kCheck[] = "check";
inline constexpr char kIterations[] = "iterations";
inline constexpr char kId[] = "id";
inline constexpr char kStatus[] = "status";
inline constexpr char kError[] = "error";
}  // namespace offer_key

// The JSON of a stream's item frames: the item's index and path, a file's
// size, modification time and starting offset, and why an item was skipped.
namespace frame_key {
inline constexpr char kIndex[] = "i";
inline constexpr char kPath[] = "p";
inline constexpr char kSize[] = "s";
inline constexpr char kMtime[] = "m";
inline constexpr char kOffset[] = "o";
inline constexpr char kWhy[] = "why";
}  // namespace frame_key

// ---- the end of a stream: the receiver's last line ----
inline constexpr char kStreamOkLine[] = "OK";
inline constexpr std::string_view kStreamErrPrefix = "ERR ";  // then the reason

// ---- limits both ends share ----
// Shortest encryption key a sender accepts from its user, and shortest
// network password, in bytes.
inline constexpr size_t kMinKeyBytes = 4;

}  // namespace zelto
