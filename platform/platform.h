// The one seam between Zelto and the operating system.
//
// Everything outside platform/ (and the desktop shell) reaches the OS only
// through these declarations. The POSIX port lives in platform/posix/; a
// Windows port fills in the same contract in platform/win32/.
//
// Conventions of the seam:
//  - Failures are return values: an invalid socket, false, an empty result,
//    or an error text filled by reference that names the call, the path or
//    address, and the system's reason.
//  - Texts are UTF-8; paths use "/" (a Windows port converts at the call).
//  - Every function may be called from any thread unless it says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelto::platform {

// ---------------------------------------------------------------- sockets

using Socket = int;
inline constexpr Socket kInvalidSocket = -1;

// Must run once before any socket is used (ignores SIGPIPE on POSIX).
void init_sockets();

// Opens an IPv4 TCP listener on 127.0.0.1 (loopback_only) or 0.0.0.0 with
// SO_REUSEADDR and a backlog of `backlog`. Returns kInvalidSocket on failure,
// with `error` describing why.
Socket tcp_listen(int port, bool loopback_only, int backlog, std::string& error);

// Blocks until a connection arrives. On success fills `peer_ip` with the
// peer's dotted-decimal IPv4 address. Returns kInvalidSocket on failure
// (including when the listener was closed by another thread).
Socket tcp_accept(Socket listener, std::string& peer_ip);

// Connects to a dotted-decimal IPv4 host (no name resolution) within
// `timeout_ms`. Returns a blocking socket, or kInvalidSocket.
Socket tcp_connect(const std::string& host, int port, int timeout_ms);

// Whether the other end of an accepted loopback connection is a socket of
// this process's own user account. Any user of the computer can connect over
// loopback, so the address alone does not tell the owner's page from another
// account's program. Asks the system on every call and keeps nothing (POSIX
// on Linux: the kernel's socket diagnostics, NETLINK_SOCK_DIAG, for the
// peer's socket matched on the four addresses and ports; Windows: the owning
// process of the matching TCP table row and that process's user). False
// whenever it cannot be told: not a loopback IPv4 connection, the peer's
// socket is already gone, or the system does not answer; callers treat false
// as "another user". Blocks only for the system's answer.
bool peer_is_same_user(Socket s);

// Sets both the receive and the send time-out of a socket.
void set_socket_timeouts(Socket s, int timeout_ms);

// Receives up to `len` bytes. Returns the count (> 0), 0 when the peer
// closed, or -1 on error or time-out.
long socket_recv(Socket s, void* buf, std::size_t len);

// Waits at most `timeout_ms` until a receive on the socket would not block
// (data, end of stream or an error). False when the time ran out.
bool socket_wait_readable(Socket s, int timeout_ms);

// Receives like socket_recv, but waits for data only until the monotonic
// clock (monotonic_ms) reaches `deadline_ms`, however the bytes trickle in:
// -1 once it has.
long socket_recv_until(Socket s, void* buf, std::size_t len, int64_t deadline_ms);

// Sends up to `len` bytes without raising SIGPIPE. Returns the count sent
// (> 0), or -1 on error or time-out.
long socket_send(Socket s, const void* buf, std::size_t len);

// Sends like socket_send, but waits for room in the connection only until
// the monotonic clock (monotonic_ms) reaches `deadline_ms`: returns the
// count (> 0) as soon as some bytes were taken, -1 on error or once the
// deadline passed with nothing taken. The socket's own time-outs do not
// apply (POSIX: poll, then a send that does not block; Windows: WSAPoll,
// then a send on the socket made non-blocking for the call).
long socket_send_until(Socket s, const void* buf, std::size_t len, int64_t deadline_ms);

// Makes a stream connection notice a peer that is gone, even while it has
// nothing to send and however the system backs off its retransmissions:
// keep-alive probes after `idle_ms` without traffic and then every
// `idle_ms`, and a limit of `dead_ms` on data or probes that stay
// unacknowledged, after which the connection fails and every call on it
// returns an error. Best effort: what the system does not offer is left
// out. POSIX on Linux: SO_KEEPALIVE with TCP_KEEPIDLE and TCP_KEEPINTVL (whole
// seconds, at least 1) and TCP_USER_TIMEOUT. Windows: SIO_KEEPALIVE_VALS for
// the probes and TCP_MAXRT (whole seconds) for the limit.
void watch_stream_connection(Socket s, int idle_ms, int dead_ms);

// Shuts down the sending direction (the peer sees end of stream).
void socket_shutdown_send(Socket s);

// Shuts down both directions without closing: a thread blocked reading or
// writing the socket wakes up and fails; its owner still closes it.
void socket_shutdown(Socket s);

// Closes the socket; kInvalidSocket is ignored. A thread blocked in
// tcp_accept or socket_recv on the same socket wakes up and fails (POSIX
// shuts the socket down first, since close() alone does not wake it).
void socket_close(Socket s);

// Closes a connection at once with a reset, for one refused unread: nothing
// of it lingers (no orderly close, no TIME_WAIT), so refusing many costs
// little. kInvalidSocket is ignored.
void socket_reset(Socket s);

// A connected pair of stream sockets inside this process (tests drive the
// HTTP connection code through one). False on failure.
bool socket_pair(Socket& a, Socket& b);

// ---------------------------------------------------------------- UDP

// Opens the discovery socket: UDP, SO_REUSEADDR, SO_BROADCAST, bound to
// 0.0.0.0:`port`. Returns kInvalidSocket with `error` set on failure.
Socket udp_open(int port, std::string& error);

// Opens a UDP socket with SO_REUSEADDR and SO_BROADCAST but binds nothing:
// the system gives it a temporary port at its first send, after which it
// receives datagrams sent back to that port. Returns kInvalidSocket with
// `error` set when the socket cannot be created.
Socket udp_open_unbound(std::string& error);

// Binds a socket from udp_open_unbound to 0.0.0.0:`port`. On false `error`
// says why and the socket stays open and unbound, still usable as above.
bool udp_bind(Socket s, int port, std::string& error);

// Sends one datagram to a dotted-decimal IPv4 address. Returns false on error.
bool udp_send_to(Socket s, const std::string& ip, int port, const void* data, std::size_t len);

// Waits at most `timeout_ms` for a datagram. Returns its length (>= 0) and
// fills `from_ip`/`from_port`; returns -1 on time-out or error.
long udp_recv_from(Socket s, void* buf, std::size_t len, int timeout_ms, std::string& from_ip,
                   int& from_port);

// An IPv4 interface that is up and not loopback.
struct Ipv4Interface {
    std::string name;     // the interface name, e.g. "eth0"
    std::string address;  // dotted decimal
    int prefix_length = 0;
};
std::vector<Ipv4Interface> ipv4_interfaces();

// ---------------------------------------------------------------- clocks

// Milliseconds of a clock that never goes back (not wall time).
int64_t monotonic_ms();

// Milliseconds since 1970-01-01 UTC.
int64_t unix_ms();

// Local date and time formatted with strftime's `format` (at most 63 bytes).
std::string local_time_text(const char* format);

// ---------------------------------------------------------------- environment

// The variable's value, or an empty text when unset.
std::string get_env(const char* name);

// Sets a variable for this process. Returns false on failure.
bool set_env(const char* name, const std::string& value);

// The user's own home folder, what "~" stands for in a typed path (POSIX:
// $HOME, else the account's entry; Windows: %USERPROFILE%). Never empty.
std::string user_home_dir();

// Whether a path names its place without a current folder (POSIX: it starts
// with "/"; Windows: a drive letter with a separator, or a UNC path).
bool is_absolute_path(const std::string& path);

// The default per-user configuration folder: $XDG_CONFIG_HOME/zelto, or
// ~/.config/zelto when XDG_CONFIG_HOME is unset or empty.
std::string default_home_dir();

// The default folder for received files: the user's download folder
// (XDG_DOWNLOAD_DIR from user-dirs.dirs, else ~/Downloads) plus "Zelto".
std::string default_save_dir();

// The computer's host name, or an empty text when it cannot be read.
std::string computer_name();

// The operating-system word sent to other devices ("linux", "windows").
const char* os_word();

// ---------------------------------------------------------------- files

// The separator the system's paths use ("/" on POSIX, "\\" on Windows),
// and every character that separates path components there.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr const char* kPathSeparators = "\\/";
#else
inline constexpr char kPathSeparator = '/';
inline constexpr const char* kPathSeparators = "/";
#endif

// Why a file call failed, in the system's own words ("No space left on
// device", "Permission denied"; POSIX: strerror, Windows: FormatMessage).
// The file calls below take an optional pointer to one, which the failing
// call fills with its own reason before it returns; a call that succeeds
// leaves it untouched. Failures that are the program's rules rather than the
// system's (a link or special file where a regular file must be) get a
// reason of the same kind.
struct FileError {
    std::string reason;
};

// Absolute form of a path: relative paths are joined to the current folder
// and "." and ".." are folded lexically. Never fails; returns the input
// unchanged when the current folder cannot be read.
std::string absolute_path(const std::string& path);

enum class MakeDirResult { Created, AlreadyExists, ParentMissing, Failed };

// Creates one folder (mode 0777, the umask applies; with `owner_only`, open
// to its owner alone: mode 0700). AlreadyExists means a folder (or a link to
// one) is already there, whatever its access; a file or anything else in the
// way gives Failed. ParentMissing: a parent folder does not exist. `error`
// is filled for ParentMissing and Failed.
MakeDirResult make_dir(const std::string& path, bool owner_only = false, FileError* error = nullptr);

// Whether something (file, folder, link) exists at the path; links are not
// followed.
bool path_exists(const std::string& path);

// Whether the file systems written to take names that differ only in
// letter case for the same name (Windows: true). POSIX: false, as Linux file
// systems are unless a folder is set up otherwise.
bool file_names_ignore_case();

// Size of a regular file; false when it cannot be read.
bool file_size(const std::string& path, uint64_t& size);

// Deletes a file. Returns false on failure.
bool remove_file(const std::string& path);

// Reads a whole file into `out`. Returns false when it cannot be read.
bool read_file(const std::string& path, std::string& out, FileError* error = nullptr);

// Replaces a file's whole content in one step: the data goes to a new
// file beside it (created with `mode`), is flushed to disk and then renamed
// over the old one, so readers and a crash see either the old or the new
// content, never a mix. The file ends up with `mode` (the umask applies).
// Returns false on failure, leaving the old file untouched.
bool write_file(const std::string& path, const std::string& data, int mode, FileError* error = nullptr);

// ---------------------------------------------------------------- processes

// Gives memory the heap holds free back to the system (after a large
// transfer let go of its lists, which the allocator would otherwise keep).
void release_free_memory();

// Answers a later copy's request to be shown. Runs on a background thread
// of the guard's holder. `activation_token` is the later copy's desktop
// activation or startup token (empty when it had none); handing it to the
// window system lets the holder's window take the focus. Returns one line
// of text for the later copy (the holder's page address), or an empty text.
using ShowRequestHandler = std::string (*)(const std::string& activation_token);

// Single-instance guard per home folder. `name` is the guard's name (the
// caller derives it from the home folder). Returns true when this process
// now holds the guard. When another process holds it, asks that process to
// show its window, passing on this process's activation token, waits
// briefly for its answer line (`holder_reply`, empty when none came) and
// returns false. `on_show_request` runs for each later copy that asks; it
// may be null (the answer is then empty). Requests from other user accounts
// are ignored, and a name held by another account does not count as a copy
// of this program (true is returned, the guard is then not held). The guard
// lasts until the process ends; nothing is left behind after a crash.
bool take_single_instance(const std::string& name, ShowRequestHandler on_show_request,
                          std::string& holder_reply);

// Sets the line the guard's holder answers to a "where" request (the
// holder's page address); empty until the page is served. Call from the
// holder, any time after take_single_instance.
void set_single_instance_address(const std::string& address);

// Asks the holder of the guard `name` where its page is, without asking it
// to show anything. True when a holder of this user account answered;
// `address` is then its line (empty while it is still starting, or for a
// holder that does not know the request). False when no copy of this
// account holds the guard.
bool ask_single_instance_address(const std::string& name, std::string& address);

// Blocks SIGINT and SIGTERM for the calling thread and for every thread it
// starts later. Call first thing in main, before any thread exists, so that
// wait_for_termination_signal receives them instead of a random thread.
void block_termination_signals();

// Waits until SIGINT or SIGTERM arrives. Call from one thread only (the
// main thread, or one thread that stands in for it), after
// block_termination_signals.
void wait_for_termination_signal();

// Whether a graphical display is available (DISPLAY or WAYLAND_DISPLAY).
bool has_display();

// Starts the desktop's opener for a folder, file or URL (xdg-open) with an
// argument vector, without a shell and without waiting. False on failure.
bool open_with_desktop(const std::string& target);

// This program's arguments in UTF-8, argv[0] first. POSIX: `argv` as given.
// Windows: the command line as UTF-16, split by the system's rules (argv
// comes in the ANSI code page, which cannot hold every name), and console
// output is switched to UTF-8. Call first thing in main.
std::vector<std::string> program_arguments(int argc, char** argv);

// Gives standard output and error a place to go when the program prints: a
// window program on Windows starts without a console, so when it was started
// from one (a command typed in cmd or PowerShell) and its output is not
// redirected, it writes to that console. Does nothing otherwise, and on POSIX.
void use_parent_console();

// ---------------------------------------------------------------- child processes

// The path of this program's executable (Linux: /proc/self/exe resolved).
// Empty when it cannot be told.
std::string own_executable();

// Starts `argv` (argv[0] is the program's path) without a shell and without
// waiting. Its standard input, output and error are /dev/null, and it runs
// in a process group of its own, so a Ctrl-C at the terminal reaches only
// the caller. Returns the process id, or -1 with `error` set.
int start_process(const std::vector<std::string>& argv, std::string& error);

// Asks a started process to end (SIGTERM); without `force`, or kills it
// (SIGKILL) with `force`.
void signal_process(int pid, bool force);

// Waits at most `timeout_ms` for a started process to end and reaps it.
// True when it ended; `exit_code` is then its exit status, or -1 when a
// signal ended it. False when it still runs.
bool wait_process(int pid, int timeout_ms, int& exit_code);

// ---------------------------------------------------------------- terminal

// Whether standard input (0), output (1) or error (2) is a terminal.
bool is_terminal(int fd);

// The width of the terminal on `fd` in columns; 0 when it is not a terminal.
int terminal_columns(int fd);

// Writes `prompt` to the controlling terminal and reads one line from it
// with echo off, restoring the terminal afterwards (also when interrupted).
// The line end is not part of `line`. False when there is no terminal, or
// the read was interrupted or ended before a line.
bool read_hidden_line(const std::string& prompt, std::string& line);

// Makes SIGINT and SIGTERM set a flag instead of ending the process, for a
// program that wants to clean up first. Interrupts blocking reads on the
// terminal (no restart).
void catch_interrupts();

// Whether SIGINT or SIGTERM arrived since catch_interrupts.
bool interrupted();

// ---------------------------------------------------------------- secrets

// Fills `out` with `len` bytes from the OS's cryptographic random source.
// Aborts the process when the source is unavailable: there is no safe
// fallback for key material.
void random_bytes(void* out, std::size_t len);

// Per-user data protection: only the same account on the same computer can
// undo it. `protect` returns an empty result on failure; `unprotect` returns
// false on any mismatch or damage.
std::string protect(const std::string& plain);
bool unprotect(const std::string& sealed, std::string& plain);

// ---------------------------------------------------------------- power

// Asks the system not to suspend or idle-sleep until keep_awake_end (POSIX:
// a systemd-logind "sleep:idle" block inhibitor taken over the system bus).
// Returns true when the request is in force, also when it already was.
// Returns false with `error` set when the system offers no way to do it (no
// system bus, no logind, or a build without D-Bus support); nothing is held
// then. May block for a few seconds while the bus answers, so call it
// without holding locks.
bool keep_awake_begin(std::string& error);

// Withdraws the request of keep_awake_begin; does nothing when none is held.
void keep_awake_end();

// ---------------------------------------------------------------- receiving files
// (declarations for writing received files go here)
//
// None of these follow a symbolic link at the final component: a link
// where a received file or folder should go is refused, never written
// through.

using OutputFile = int;
inline constexpr OutputFile kNoOutputFile = -1;

// Opens `path` for writing at `offset`: with offset 0 the file is created
// or an existing one cut to nothing; with a larger offset it must already
// exist. Anything beyond `offset` is cut off and the write position is
// `offset`. Refuses a link or anything but a regular file. The system is
// told the file is written front to back. kNoOutputFile on failure.
OutputFile open_for_write(const std::string& path, uint64_t offset, FileError* error = nullptr);

// Writes all `len` bytes at the current position. False as soon as a write
// fails or makes no progress (disk full).
bool write_output(OutputFile file, const void* data, std::size_t len, FileError* error = nullptr);

// Moves the write position `len` bytes on without writing them: they read
// as zeros and, where the file system allows, take no space (a hole). The
// file's size grows only when something is written after them, or with
// set_output_size. A Windows port marks the file sparse first
// (FSCTL_SET_SPARSE; where that fails the zeros simply take their space),
// then moves the file pointer.
bool skip_output(OutputFile file, uint64_t len, FileError* error = nullptr);

// Sets the file's size: cuts it, or extends it with zeros that take no
// space where the file system allows (POSIX ftruncate; Windows
// FileEndOfFileInfo). The write position is left where it is.
bool set_output_size(OutputFile file, uint64_t size, FileError* error = nullptr);

// Sets the file's modification time to `unix_ms`; the access time is left.
bool set_output_mtime(OutputFile file, int64_t unix_ms);

// Closes the file; kNoOutputFile is ignored.
void close_output(OutputFile file);

// Opens a file for appending, creating it when missing. The file is readable
// and writable by its owner alone (mode 0600), also when it existed with
// wider access; a link at the path is refused. kNoOutputFile on failure;
// write with write_output and close with close_output.
OutputFile open_private_append(const std::string& path, FileError* error = nullptr);

// Moves `from` to `to`, replacing a file already at `to`. False on failure.
bool replace_file(const std::string& from, const std::string& to, FileError* error = nullptr);

// A folder held open. Names given with one are looked up in that very
// folder, so a link that later takes the place of the folder's path is
// never followed.
using FolderHandle = int;
inline constexpr FolderHandle kNoFolder = -1;

// Opens an existing folder, following links (a folder the user chose).
FolderHandle open_folder(const std::string& path, FileError* error = nullptr);

// Whether an existing folder (links followed) is one this process may
// create files in. Nothing is created; `error` says why not.
bool folder_writable(const std::string& path, FileError* error = nullptr);

// Creates the folder `name` inside `parent` when it is missing, and opens
// it. kNoFolder when that fails or `name` is a link or not a folder.
FolderHandle make_folder_at(FolderHandle parent, const std::string& name, FileError* error = nullptr);

// Closes the folder; kNoFolder is ignored.
void close_folder(FolderHandle folder);

// open_for_write for the file `name` inside `folder`, without the hint.
OutputFile open_for_write_at(FolderHandle folder, const std::string& name, uint64_t offset,
                             FileError* error = nullptr);

// replace_file for two names inside `folder`.
bool replace_file_at(FolderHandle folder, const std::string& from, const std::string& to,
                     FileError* error = nullptr);

// Size of a regular file, without following a link. False for a link,
// a folder, or a path that cannot be read.
bool regular_file_size(const std::string& path, uint64_t& size);

// Sizes a stream connection's send and receive buffers for bulk data. On
// Linux the kernel's autotuning does it best: an explicit size would turn it
// off and cap the TCP window near twice that size, which starves long or
// lossy links, so the POSIX port leaves the sizes alone.
void size_stream_buffers(Socket s);

// Shows `path` selected in the desktop's file manager. False when no file
// manager answered; the caller may then open the parent folder instead.
bool reveal_in_file_manager(const std::string& path);

// ---------------------------------------------------------------- reading and scanning files
// (declarations for reading and listing source files go here)

// What a path names. Links are reported as such only by the calls that do
// not follow them.
enum class FileKind { File, Folder, Link, Other };

// Which file a path or an open file leads to. It stays the same while the
// file is renamed or its content rewritten, and differs for any other file
// put in its place, so a reader can tell that the file it opened is the one
// a scan saw earlier (POSIX: the device and inode numbers; Windows: the
// volume serial number and the 128-bit file id of FILE_ID_INFO, low and
// high halves). All zero when the system cannot tell: an unknown identity
// matches nothing.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t file = 0;
    uint64_t file_high = 0;  // POSIX: always 0
    bool known() const { return volume != 0 || file != 0 || file_high != 0; }
};
inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
    return a.known() && a.volume == b.volume && a.file == b.file && a.file_high == b.file_high;
}

struct FileStat {
    FileKind kind = FileKind::Other;
    uint64_t size = 0;      // bytes; 0 for anything but a file
    uint64_t mtime_ms = 0;  // last modification, Unix ms (0 before 1970)
    // Filled for files. Every write to a file changes its modification
    // time or its change time, so these with the size tell one version of
    // its content from another without reading it.
    int64_t mtime_ns = 0;    // last modification, ns since 1970
    int64_t changed_ns = 0;  // last change of content or attributes (POSIX
                             // st_ctim, Windows ChangeTime); 0 when the
                             // system keeps none
    FileIdentity identity{};
};

// Attributes of a path, following links (a root that is a link is taken
// for what it points to). False when the path cannot be read.
bool stat_path(const std::string& path, FileStat& out, FileError* error = nullptr);

// One child of a folder listing.
struct FolderChild {
    std::string name;
    FileStat stat;  // links not followed: a link reads as FileKind::Link
};

// The children of a folder, without "." and "..", in no particular order.
// Size, times and identity are filled for files only (folders and links cost
// no extra call). False when the folder cannot be opened.
bool list_folder(const std::string& path, std::vector<FolderChild>& out, FileError* error = nullptr);

using FileHandle = int;
inline constexpr FileHandle kInvalidFile = -1;

// Opens an existing regular file for reading; never blocks on a FIFO and
// never opens anything but a regular file (a folder, FIFO, device or socket
// is refused with a reason). A link at the final component is followed only
// with `follow_link` (a root the user chose may be one; a file met inside a
// folder must not be: a link swapped in after the scan would send whatever
// it points to); otherwise it is refused with the reason "Is a symbolic
// link" (Windows: opened with FILE_FLAG_OPEN_REPARSE_POINT and refused when
// it is a reparse point). With `sequential` the system is told the file is
// read front to back once. Returns kInvalidFile on failure.
FileHandle open_for_reading(const std::string& path, bool sequential, bool follow_link,
                            FileError* error = nullptr);

// Attributes of an open file, with its identity and version. False on
// failure.
bool stat_file(FileHandle file, FileStat& out);

// Reads up to `len` bytes at `offset` (the file position is not used).
// Returns the count, 0 at the end of the file, or -1 on error.
long read_file_at(FileHandle file, uint64_t offset, void* buf, std::size_t len, FileError* error = nullptr);

// Closes a file; kInvalidFile is ignored.
void close_file(FileHandle file);

}  // namespace zelto::platform
