// The client's commands. Each returns the process's exit code
// (exit_codes.h) and prints its own output and errors.
#pragma once

#include <string>

#include "cli/args.h"

namespace zelto::cli {

int run_send(const Args& args, const std::string& home);
int run_share(const Args& args, const std::string& home);
int run_devices(const Args& args, const std::string& home);
int run_transfers(const Args& args, const std::string& home);
int run_accept(const Args& args, const std::string& home);
int run_decline(const Args& args, const std::string& home);
int run_cancel(const Args& args, const std::string& home);
int run_pair(const Args& args, const std::string& home);
int run_pairs(const Args& args, const std::string& home);

// The status a transfer ended with, in the words both sides use: a
// "failed" whose reason is a cancel is "canceled", a "declined" that is an
// offer nobody answered is "expired".
std::string ending_status(const std::string& status, const std::string& error);

// The exit code for a transfer that ended with `status` and `error`.
int exit_code_for(const std::string& status, const std::string& error);

// Whether DEVICE names an address ("192.168.1.20" or "192.168.1.20:47801")
// rather than a name or an id.
bool is_address(const std::string& device);

}  // namespace zelto::cli
