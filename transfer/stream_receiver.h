// zelto::StreamReceiver: one stream connection of an incoming transfer,
// from admission to the line that ends it. Admission checks the transfer
// and takes it over from any earlier connection (a newer generation wins);
// the resume answer tells the sender where to go on; then each frame is
// handled by its type, writing files strictly inside the chosen folder.
//
// State: the connection's own (the key, the open file, the held folders,
// the background writer and its copy of the transfer's position). It
// takes the TransferTable's lock only to read and store the transfer's
// fields; folders and files are made, written, renamed and removed without
// it.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "auth/login.h"
#include "base/thread_annotations.h"
#include "http/request.h"
#include "json/json.h"
#include "platform/platform.h"
#include "transfer/background_writer.h"
#include "transfer/frame_reader.h"
#include "transfer/receive_paths.h"
#include "transfer/resume_records.h"
#include "transfer/stream_format.h"
#include "transfer/stream_watch.h"
#include "transfer/transfer_table.h"

namespace zelto {

class StreamReceiver {
  public:
    // Every reference must outlive this object.
    StreamReceiver(TransferTable& transfers, ResumeRecords& resume, HttpRequest& request)
        : transfers_(transfers), resume_(resume), request_(request) {}
    ~StreamReceiver();
    StreamReceiver(const StreamReceiver&) = delete;
    StreamReceiver& operator=(const StreamReceiver&) = delete;

    // Runs the connection for transfer `id` of the device logged in as
    // `session`, writing every answer itself. On success returns what was
    // received ("3 files, 1.2 MB from Laptop"); otherwise nothing.
    std::optional<std::string> run(const std::string& id, const LoginSession& session);

    // After run: whether the transfer is a text (transfer/text_offer.h), and
    // the name of the device that sent it.
    bool is_text() const { return text_; }
    const std::string& peer_name() const { return peer_name_; }

  private:
    // Finds the transfer and takes it over, or writes the refusal; false
    // when refused.
    bool admit(const std::string& id, const LoginSession& session);
    // The refusal for this connection (status, extra headers, body), if any.
    struct Refusal {
        int status;
        std::string headers;
        std::string body;
    };
    std::optional<Refusal> refusal_locked(const LoginSession& session) const REQUIRES(transfers_.mutex());
    // Checks the nonce and tells the sender where to resume; false (with
    // the answer written) when the nonce is unusable.
    bool answer_resume();

    void receive_frames();
    // A data frame; `sealed`, for one written in the background, names the
    // part of it still encrypted.
    void on_data(const uint8_t* payload, size_t len, const BackgroundWriter::Sealed* sealed);
    void on_control(uint8_t type, const uint8_t* payload, size_t len);
    // `resolved`: the item's local path, null when "p" names none.
    void on_folder(uint64_t index, const std::string& p, const std::string* resolved);
    void on_file_header(const JsonValue& frame, const std::string& p, const std::string* resolved);
    void on_file_end(bool index_matches, uint64_t index);
    std::string on_skipped(const JsonValue& frame, uint64_t index, const std::string& p);
    bool on_end();
    // A text's one file, gathered in memory rather than written.
    void on_text_header(const JsonValue& frame, const std::string& p);
    void on_text_data(const uint8_t* payload, size_t len);
    void on_text_end(bool index_matches, uint64_t index);
    // Hands the frame's fields back to the transfer, with a line for the
    // skipped list and the success of an end frame, while this connection
    // still owns it.
    void store_fields(std::string skipped_line, bool end_frame);

    // Closes the connection's files, writes its last line and leaves the
    // transfer done, failed or waiting for the next connection.
    std::optional<std::string> finish();
    void end_unfinished();

    // Whether this connection may still act on the transfer; sets error_
    // when not.
    bool still_ours_locked() REQUIRES(transfers_.mutex());
    // Waits for the pieces being written in the background, whose buffers
    // then go back to the reader; false (with error_ set, unless it already
    // is) when one failed.
    bool finish_writing();
    // Makes room to hold one more frame for the writer: the buffers of the
    // pieces written go back to the reader, and when every one is still in
    // use, the oldest once written. False (with error_ set) when a piece
    // failed.
    bool room_to_hold();
    void release_written(uint64_t written);
    // Writes a piece of the open file in place, at `position` (its write
    // position), leaving blocks of zeros as holes; false (with error_ set)
    // when that fails.
    bool write_here(uint64_t position, const uint8_t* data, size_t len, const std::string& final_path);
    // Opens the file to write at `start`, inside the folders held; false
    // (with error_ set) when that fails.
    bool open_file(const std::string& path, const std::string& write_path, uint64_t start);
    void close_file();

    TransferTable& transfers_;
    ResumeRecords& resume_;
    HttpRequest& request_;
    TransferPtr t_;
    uint64_t generation_ = 0;    // this connection's; a newer one takes over
    uint64_t resume_index_ = 0;  // the item the sender resumes at
    uint64_t offset_ = 0;        // and where in it, for a file
    FrameCipher cipher_{};
    std::optional<StreamWatch> watch_;  // the connection's, once the frames start
    std::unique_ptr<FrameReader> reader_;
    std::optional<ReceiveFolders> folders_;
    platform::FolderHandle file_folder_ = platform::kNoFolder;
    std::string file_name_;  // the name written, inside file_folder_
    platform::OutputFile file_ = platform::kNoOutputFile;
    BackgroundWriter writer_;
    std::string writing_path_;       // the final path of the file written in the background
    uint64_t pieces_queued_ = 0;     // frames handed to the writer
    uint64_t pieces_released_ = 0;   // of those, the ones whose buffers went back to the reader
    uint64_t announced_offset_ = 0;  // the resume offset, until the first file header
    // The transfer's position and progress as a control frame reads and
    // changes them: copied out under the lock, worked on without it, and
    // stored back under it while this connection still owns the transfer.
    ReceivePosition position_;
    TransferProgress progress_;
    std::string error_;
    bool success_ = false;
    bool restart_file_ = false;  // the sender must start the current file again
    bool stalled_ = false;       // the connection ended because nothing arrived
    // A text transfer: its bytes so far (at most kMaxTextBytes), between
    // its header and its end; once whole they go to the transfer with the
    // frame's fields.
    bool text_ = false;
    bool text_open_ = false;
    bool text_whole_ = false;
    std::string text_buf_;
    std::string peer_name_;
};

}  // namespace zelto
