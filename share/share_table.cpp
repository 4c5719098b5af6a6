/*
 * Keeps the live share links in one vector under one mutex. Each link has a random hex token and a
 * six-digit PIN. When a link ends, its token and reason move into a short, bounded history. Every
 * public method takes the lock, and every lookup goes through find_locked, which first sweeps out
 * links whose monotonic end time has passed, so an expired link is never handed out. A right PIN
 * adds a session token to the link and a wrong one counts toward ending it. An upload link also
 * carries one offer whose files go from accepted, to busy on a connection, to done.
 */
#include "share/share_table.h"

#include <algorithm>
#include <utility>

#include "base/hex.h"
#include "core/time_scale.h"
#include "platform/platform.h"

namespace zelto {

namespace {

// Six decimal digits, evenly drawn: 32-bit draws at or above the largest
// multiple of 10^6 are drawn again.
std::string random_pin() {
    constexpr uint32_t kRange = 1000000;
    // kLimit comes to 4294000000 (4294967295 minus 967295), so each of the 10^6 remainders has
    // exactly 4294 accepted draws behind it.
    constexpr uint32_t kLimit = UINT32_MAX - UINT32_MAX % kRange;
    uint32_t v = 0;
    do {
        platform::random_bytes(&v, sizeof(v));
    } while (v >= kLimit);
    std::string pin = std::to_string(v % kRange);
    // Left-pads with zeros to kPinDigits: a draw leaving 42 gives "42" and then "000042".
    return std::string(kPinDigits - pin.size(), '0') + pin;
}

bool has_session(const ShareLink& link, std::string_view session) {
    // A request that brings no session matches nothing.
    if (session.empty()) return false;
    bool found = false;
    // Every stored session is compared without stopping at a match, so the time taken does not
    // tell which one matched.
    for (const std::string& s : link.sessions) found |= texts_equal_constant_time(s, session);
    return found;
}

}  // namespace

bool texts_equal_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // OR-ing the XOR of each byte pair keeps any difference without branching on it.
        diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    }
    return diff == 0;
}

std::optional<ShareLink> ShareTable::add(ShareLink link) {
    // Token, PIN and times are made before the lock is taken, so the lock covers only the table
    // work.
    link.token = random_hex(kShareTokenBytes);
    link.pin = random_pin();
    // created_unix_ms is wall-clock time, but the end is reckoned on the monotonic clock, so a
    // change of the system time does not move it.
    link.created_unix_ms = platform::unix_ms();
    const int64_t now = platform::monotonic_ms();
    // The lifetime goes through scaled_ms before it is added to now.
    link.expires_mono_ms = now + scaled_ms(kShareLifetimeMs);
    MutexLock lock(mutex_);
    // Sweeping with the same now before the count check frees the places of expired links, so they
    // do not count toward kMaxShareLinks.
    sweep_locked(now);
    if (links_.size() >= kMaxShareLinks) return std::nullopt;
    links_.push_back(link);
    // The caller gets a copy; the stored link stays behind the lock.
    return link;
}

void ShareTable::sweep_locked(int64_t now) {
    // Walks from the back because end_locked erases: removing index i shifts only entries after
    // it, which were visited already.
    for (std::size_t i = links_.size(); i-- > 0;) {
        if (now >= links_[i].expires_mono_ms) end_locked(i, kEndExpired);
    }
}

void ShareTable::end_locked(std::size_t at, const char* reason) {
    // The reason is recorded before the erase; at most kEndedLinksKept reasons stay, and the
    // oldest goes first.
    ended_.push_back(Ended{links_[at].token, reason});
    if (ended_.size() > kEndedLinksKept) ended_.pop_front();
    // Erasing invalidates ShareLink pointers into links_, so callers must not touch theirs
    // afterwards.
    links_.erase(links_.begin() + static_cast<std::ptrdiff_t>(at));
}

// Every token is compared in full, so the time does not tell how close a
// guessed token came to one.
ShareLink* ShareTable::find_locked(std::string_view token) {
    // Sweeping first means no expired link is returned, whichever public method asks.
    sweep_locked(platform::monotonic_ms());
    ShareLink* found = nullptr;
    for (ShareLink& link : links_) {
        // There is no early exit; when no token matches, the result stays nullptr.
        if (texts_equal_constant_time(link.token, token)) found = &link;
    }
    return found;
}

ShareTable::PinAnswer ShareTable::try_pin(std::string_view token, std::string_view pin) {
    PinAnswer answer;
    MutexLock lock(mutex_);
    ShareLink* link = find_locked(token);
    // An unknown or ended token gets the default answer, Ended.
    if (link == nullptr) return answer;
    const int64_t now = platform::monotonic_ms();
    // A try during the pause is refused as TooSoon without counting as wrong or lengthening the
    // pause.
    if (now < link->next_pin_mono_ms) {
        answer.result = PinResult::TooSoon;
        return answer;
    }
    if (texts_equal_constant_time(link->pin, pin)) {
        answer.result = PinResult::Ok;
        answer.session = random_hex(kSessionTokenBytes);
        link->sessions.push_back(answer.session);
        // Past kMaxSessionsPerLink the oldest session is dropped: the 17th right PIN drops the
        // first session.
        if (link->sessions.size() > kMaxSessionsPerLink) link->sessions.erase(link->sessions.begin());
        return answer;
    }
    ++link->wrong_pins;
    if (link->wrong_pins >= kMaxWrongPins) {
        // The index is the pointer's distance into links_, taken before end_locked erases the
        // link; link is not used afterwards. With kMaxWrongPins at 5, the fifth wrong PIN lands
        // here.
        end_locked(static_cast<std::size_t>(link - links_.data()), kEndWrongPins);
        answer.result = PinResult::Ended;
        return answer;
    }
    // Each wrong PIN that does not end the link starts a pause of scaled kPinPauseMs from now.
    link->next_pin_mono_ms = now + scaled_ms(kPinPauseMs);
    answer.result = PinResult::Wrong;
    // After the second wrong PIN, tries_left is 5 − 2 = 3.
    answer.tries_left = kMaxWrongPins - link->wrong_pins;
    return answer;
}

std::optional<ShareLink> ShareTable::find(std::string_view token) {
    MutexLock lock(mutex_);
    ShareLink* link = find_locked(token);
    if (link == nullptr) return std::nullopt;
    // A copy, so nothing the caller holds points into links_ once the lock is released.
    return *link;
}

std::optional<ShareLink> ShareTable::find_for_session(std::string_view token, std::string_view session) {
    MutexLock lock(mutex_);
    ShareLink* link = find_locked(token);
    if (link == nullptr || !has_session(*link, session)) return std::nullopt;
    return *link;
}

std::vector<ShareLink> ShareTable::list() {
    MutexLock lock(mutex_);
    sweep_locked(platform::monotonic_ms());
    // Returns a copy of the vector; links are appended on add, so the oldest come first.
    return links_;
}

std::string ShareTable::end_reason(std::string_view token) {
    MutexLock lock(mutex_);
    // Sweeping first records a link that has just run out as expired before the history is read.
    sweep_locked(platform::monotonic_ms());
    for (const Ended& e : ended_) {
        // Plain comparison over the history, oldest first; the first match wins.
        if (e.token == token) return e.reason;
    }
    return "";
}

bool ShareTable::stop(std::string_view token) {
    MutexLock lock(mutex_);
    ShareLink* link = find_locked(token);
    if (link == nullptr) return false;
    // Stopping goes through end_locked, so end_reason then reads kEndStopped for this token.
    end_locked(static_cast<std::size_t>(link - links_.data()), kEndStopped);
    return true;
}

void ShareTable::note_download(std::string_view token) {
    MutexLock lock(mutex_);
    // A count for an ended or unknown token is dropped silently.
    if (ShareLink* link = find_locked(token)) ++link->downloads;
}

void ShareTable::note_sent(std::string_view token, uint64_t bytes) {
    MutexLock lock(mutex_);
    if (ShareLink* link = find_locked(token)) link->bytes_sent += bytes;
}

bool ShareTable::put_offer(std::string_view token, std::string_view session, const std::string& from_ip,
                           std::vector<UploadFile> files, uint64_t& id, std::string& error) {
    MutexLock lock(mutex_);
    ShareLink* link = find_locked(token);
    // An ended link and a link that is not for uploads get the same answer.
    if (link == nullptr || link->kind != ShareKind::Upload) {
        error = "This link has ended.";
        return false;
    }
    // Only an accepted offer with a file still on a connection, and not all files done, blocks a
    // new offer. Any other offer is replaced: pending, declined, or accepted with nothing busy.
    if (link->has_offer && link->offer.status == UploadStatus::Accepted) {
        const bool all_done = std::all_of(link->offer.files.begin(), link->offer.files.end(),
                                          [](const UploadFile& f) { return f.done; });
        const bool busy = std::any_of(link->offer.files.begin(), link->offer.files.end(),
                                      [](const UploadFile& f) { return f.busy; });
        if (!all_done && busy) {
            error = "Files are still arriving from an earlier choice.";
            return false;
        }
    }
    link->offer = UploadOffer{};
    // Each offer takes the link's next id, so an answer given for a replaced offer no longer
    // matches.
    link->offer.id = link->next_offer_id++;
    // The offering session is kept so that begin_upload takes files only from it.
    link->offer.session = std::string(session);
    link->offer.from_ip = from_ip;
    link->offer.files = std::move(files);
    link->has_offer = true;
    id = link->offer.id;
    return true;
}

bool ShareTable::answer_offer(std::string_view token, uint64_t id, bool accept,
                              const std::vector<std::string>& final_paths, std::string& error) {
    MutexLock lock(mutex_);
    ShareLink* link = find_locked(token);
    // An id that differs from the current offer's means the offer was replaced after the user saw
    // it.
    if (link == nullptr || !link->has_offer || link->offer.id != id) {
        error = "That request is gone.";
        return false;
    }
    if (link->offer.status != UploadStatus::Pending) {
        error = "That request was answered already.";
        return false;
    }
    // A decline needs no paths.
    if (!accept) {
        link->offer.status = UploadStatus::Declined;
        return true;
    }
    // Paths pair with files by position, so their counts must match.
    if (final_paths.size() != link->offer.files.size()) {
        error = "That request is gone.";
        return false;
    }
    for (std::size_t i = 0; i < final_paths.size(); ++i) link->offer.files[i].final_path = final_paths[i];
    link->offer.status = UploadStatus::Accepted;
    return true;
}

bool ShareTable::begin_upload(std::string_view token, std::string_view session, std::size_t index,
                              uint64_t size, std::string& final_path, std::string& error) {
    MutexLock lock(mutex_);
    ShareLink* link = find_locked(token);
    // Only the session that made the offer may send its files, and only after acceptance; the
    // session is compared in constant time like the tokens.
    if (link == nullptr || !link->has_offer || link->offer.status != UploadStatus::Accepted ||
        !texts_equal_constant_time(link->offer.session, session)) {
        error = "These files were not accepted.";
        return false;
    }
    if (index >= link->offer.files.size()) {
        error = "No such file.";
        return false;
    }
    UploadFile& file = link->offer.files[index];
    // busy keeps a second connection off a file already arriving, and a done file is not taken
    // again.
    if (file.done || file.busy) {
        error = file.done ? "This file arrived already." : "This file is arriving on another connection.";
        return false;
    }
    if (file.size != size) {
        error = "The file's size is not the one offered.";
        return false;
    }
    file.busy = true;
    // received restarts at 0 for each connection that takes the file.
    file.received = 0;
    final_path = file.final_path;
    return true;
}

void ShareTable::upload_progress(std::string_view token, std::size_t index, uint64_t received) {
    MutexLock lock(mutex_);
    ShareLink* link = find_locked(token);
    // Progress is stored without checking the session or whether the file is busy.
    if (link != nullptr && link->has_offer && index < link->offer.files.size()) {
        link->offer.files[index].received = received;
    }
}

void ShareTable::end_upload(std::string_view token, std::size_t index, const std::string& final_path) {
    MutexLock lock(mutex_);
    // A link that ended meanwhile keeps no record; the file stays.
    ShareLink* link = find_locked(token);
    if (link == nullptr || !link->has_offer || index >= link->offer.files.size()) return;
    UploadFile& file = link->offer.files[index];
    // busy is cleared whatever the outcome, so a file that failed can be taken again through
    // begin_upload.
    file.busy = false;
    if (!final_path.empty()) {
        file.done = true;
        // A whole file reads as fully received, and its final path is added to the link's received
        // list.
        file.received = file.size;
        file.final_path = final_path;
        link->received.push_back(final_path);
    }
}

}  // namespace zelto
