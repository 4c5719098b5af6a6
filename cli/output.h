// What the client prints: the progress bar, plain progress lines, the JSON
// events and the tables of devices and transfers. Pure functions of the
// node's snapshot objects, so tests need no terminal.
#pragma once

#include <cstdint>
#include <string>

#include "json/json.h"

namespace zelto::cli {

// "1 file", "0 files", "3 files": a count with its noun, plural but for 1.
std::string count_text(uint64_t count, const std::string& noun);

// "0:07", "12:34", "1:02:03"; "--:--" for a negative (unknown) time.
std::string format_duration(int64_t seconds);

// Seconds left at the transfer's speed; -1 when it cannot be told (no
// speed yet, or nothing to send).
int64_t seconds_left(const JsonValue& transfer);

// The progress bar line for a terminal `columns` wide (no "\r", no line
// end), never wider than columns - 1 so the cursor stays on the line:
// "[#######.......]  42%  12.3 MB of 30.0 MB  5.2 MB/s  0:04 left".
// Before any byte moves it shows the status instead of the figures; while
// nothing moves, "Stalled, waiting for NAME" instead of speed and time
// left, and "Reconnecting" while the sender reconnects.
std::string progress_bar(const JsonValue& transfer, int columns);

// A plain line for logs: "sending 42% (12.3 MB of 30.0 MB, 5.2 MB/s)".
// While nothing moves the speed gives way to "Stalled, waiting for NAME",
// and while the sender reconnects "Reconnecting" comes before the reason.
std::string progress_line(const JsonValue& transfer);

// The status word, or "stalled" for a sending or receiving transfer on
// which nothing moves (the snapshot's "stalled"): a change of either is
// worth a new plain line.
std::string shown_status(const JsonValue& transfer);

// A JSON line {"event":"progress",...}; with "remoteId", the receiver's id
// of an outgoing transfer, once known.
std::string progress_event(const JsonValue& transfer);

// A JSON line {"event":"start","id","peer":{"id","name","address"}}: the
// transfer a send started and the device it goes to.
std::string start_event(const std::string& id, const std::string& peer_id, const std::string& peer_name,
                        const std::string& peer_address);

// A JSON line {"event":"end","id","status","error","exitCode"}.
std::string end_event(const std::string& id, const std::string& status, const std::string& error,
                      int exit_code);

// A short summary of what a transfer carries: the only root's name, or
// "N items"; for a text, "text" and, when the transfer holds its "text",
// the start of its first line in quotes.
std::string transfer_summary(const JsonValue& transfer);

// The start of a text's first line, without control characters, cut to a
// few dozen bytes ("..." when cut).
std::string text_preview(const std::string& text);

// A received text as a terminal may show it: control characters other than
// line ends and tabs left out, so that escape sequences in it do nothing.
std::string terminal_safe(const std::string& text);

// What it holds, for the line at its end: the size of a single file, else
// "N files, SIZE".
std::string transfer_contents(const JsonValue& transfer);

// A device's address from the snapshot's "peers": "IP:PORT" (the IP alone
// from a node that does not give the port).
std::string peer_address(const JsonValue& peer);

// The tables of `zelto devices` and `zelto transfers`, from the snapshot's
// "peers" and "transfers" arrays; one header line, then a line each, the
// columns aligned by the width the texts take on a terminal.
std::string devices_table(const JsonValue& peers);
std::string transfers_table(const JsonValue& transfers);

}  // namespace zelto::cli
