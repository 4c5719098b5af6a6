// ShareTable: the links browsers on the LAN open (share/share_link.h): their
// PINs and the browser sessions that gave them, their end, and what an
// upload link's browser offered and sent.
//
// A link ends when the user stops it, kShareLifetimeMs after it was made,
// or after kMaxWrongPins wrong PINs; an ended link answers nothing more,
// and its reason is kept a while for whoever follows it (the CLI).
//
// Locking: one lock of its own, a leaf: no other lock is taken under it,
// and no file or network work is done while it is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_annotations.h"
#include "share/share_link.h"

namespace zelto {

// How long a link lives (before the test time scale).
inline constexpr int64_t kShareLifetimeMs = 30 * 60 * 1000;
// Wrong PINs that end a link.
inline constexpr int kMaxWrongPins = 5;
// Pause after each wrong PIN before the next try is taken, so that the five
// tries cannot be spent in a burst of parallel guesses.
inline constexpr int64_t kPinPauseMs = 1000;
inline constexpr std::size_t kPinDigits = 6;
inline constexpr std::size_t kShareTokenBytes = 16;
inline constexpr std::size_t kSessionTokenBytes = 16;
// Links live at once; browser sessions kept per link (the oldest goes).
inline constexpr std::size_t kMaxShareLinks = 32;
inline constexpr std::size_t kMaxSessionsPerLink = 16;
// Ended links whose reason is kept.
inline constexpr std::size_t kEndedLinksKept = 32;

// Why a link ended, as the page and the CLI say it.
inline constexpr char kEndStopped[] = "stopped";
inline constexpr char kEndExpired[] = "expired";
inline constexpr char kEndWrongPins[] = "too many wrong PINs";

// Compares every byte whatever the first difference: the time taken tells
// nothing of how much of a guess was right. Lengths are public.
bool texts_equal_constant_time(std::string_view a, std::string_view b);

class ShareTable {
  public:
    ShareTable() = default;
    ShareTable(const ShareTable&) = delete;
    ShareTable& operator=(const ShareTable&) = delete;

    // Adds `link` with a fresh token and PIN and its end time; returns the
    // stored copy, or nothing when kMaxShareLinks are live.
    std::optional<ShareLink> add(ShareLink link) EXCLUDES(mutex_);

    enum class PinResult { Ok, Wrong, TooSoon, Ended };
    struct PinAnswer {
        PinResult result = PinResult::Ended;
        std::string session;  // Ok: the new session's cookie value
        int tries_left = 0;   // Wrong
    };
    // One PIN try on link `token`: a right one opens a session; the last
    // wrong one ends the link.
    PinAnswer try_pin(std::string_view token, std::string_view pin) EXCLUDES(mutex_);

    // A copy of live link `token`, or nothing.
    std::optional<ShareLink> find(std::string_view token) EXCLUDES(mutex_);
    // A copy of live link `token` when `session` is one of its sessions.
    std::optional<ShareLink> find_for_session(std::string_view token, std::string_view session)
        EXCLUDES(mutex_);
    bool live(std::string_view token) EXCLUDES(mutex_) { return find(token).has_value(); }

    // Every live link, oldest first.
    std::vector<ShareLink> list() EXCLUDES(mutex_);
    // Why link `token` ended; empty while it lives or when it is unknown.
    std::string end_reason(std::string_view token) EXCLUDES(mutex_);
    bool stop(std::string_view token) EXCLUDES(mutex_);

    // A download of a link started, and bytes that went out.
    void note_download(std::string_view token) EXCLUDES(mutex_);
    void note_sent(std::string_view token, uint64_t bytes) EXCLUDES(mutex_);

    // ---- upload links ----
    // The browser session's offer of files; replaces an earlier offer that
    // is not accepted, or whose files all arrived. False with `error`.
    bool put_offer(std::string_view token, std::string_view session, const std::string& from_ip,
                   std::vector<UploadFile> files, uint64_t& id, std::string& error) EXCLUDES(mutex_);
    // The user's answer; on acceptance `final_paths` holds the chosen
    // destination of each file, in order.
    bool answer_offer(std::string_view token, uint64_t id, bool accept,
                      const std::vector<std::string>& final_paths, std::string& error) EXCLUDES(mutex_);
    // Takes file `index` of the accepted offer for one upload connection of
    // `session` with `size` bytes; its destination in `final_path`.
    bool begin_upload(std::string_view token, std::string_view session, std::size_t index, uint64_t size,
                      std::string& final_path, std::string& error) EXCLUDES(mutex_);
    void upload_progress(std::string_view token, std::size_t index, uint64_t received) EXCLUDES(mutex_);
    // The connection for file `index` ended; `final_path` is where it went
    // when it arrived whole (empty otherwise).
    void end_upload(std::string_view token, std::size_t index, const std::string& final_path)
        EXCLUDES(mutex_);

  private:
    // Ends links past their time.
    void sweep_locked(int64_t now) REQUIRES(mutex_);
    ShareLink* find_locked(std::string_view token) REQUIRES(mutex_);
    void end_locked(std::size_t at, const char* reason) REQUIRES(mutex_);

    Mutex mutex_;
    std::vector<ShareLink> links_ GUARDED_BY(mutex_);
    struct Ended {
        std::string token;
        std::string reason;
    };
    std::deque<Ended> ended_ GUARDED_BY(mutex_);
};

}  // namespace zelto
