// The system's reasons for errno values, for error texts and platform::FileError.
#pragma once

#include <errno.h>
#include <string.h>

#include <string>

#include "platform/platform.h"

namespace zelto::platform {

// The system's text for an errno value ("No space left on device").
inline std::string errno_text(int err) {
    char buf[128];
    // The GNU strerror_r returns the text, which may not be `buf`.
    return ::strerror_r(err, buf, sizeof buf);
}

// Fills `error`, when given, with the reason for `err`. Returns false, so a
// failing call can end with `return failed(error, errno);`.
inline bool failed(FileError* error, int err) {
    if (error != nullptr) error->reason = errno_text(err);
    return false;
}

// The same for a refusal of our own rather than the system's.
inline bool failed(FileError* error, const char* reason) {
    if (error != nullptr) error->reason = reason;
    return false;
}

// A single name opened with O_NOFOLLOW fails with ELOOP when it is a link.
inline bool failed_no_follow(FileError* error, int err) {
    return err == ELOOP ? failed(error, "Is a symbolic link") : failed(error, err);
}

}  // namespace zelto::platform
