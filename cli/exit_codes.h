// How a client command ended, as its exit code. Scripts rely on these
// numbers: never change one, only add.
#pragma once

namespace zelto::cli {

inline constexpr int kExitDone = 0;         // done, or the request was carried out
inline constexpr int kExitFailed = 1;       // the transfer failed, or the node refused the request
inline constexpr int kExitUsage = 2;        // bad command line, or no key to use
inline constexpr int kExitNotFound = 3;     // no such device or transfer
inline constexpr int kExitDeclined = 4;     // the receiver declined, or the offer expired unanswered
inline constexpr int kExitCanceled = 5;     // canceled, on either side or by Ctrl-C
inline constexpr int kExitWrongKey = 6;     // the key does not match the offer
inline constexpr int kExitUnreachable = 7;  // no node runs for this home folder, or it does not answer

}  // namespace zelto::cli
