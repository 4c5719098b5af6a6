// The local user's actions on transfers: cancel one, clear the finished
// ones, and open where a transfer's files are.
#include "transfer/actions.h"

#include "core/paths.h"
#include "platform/platform.h"
#include "transfer/receive_paths.h"
#include "transfer/resume_hooks.h"

namespace zelto {

HttpResponse TransferActions::handle_cancel(const JsonValue& body) {
    const std::string id = body.get("id").as_string();
    std::string abandoned;  // given up once the lock is let go
    {
        MutexLock lock(transfers_.mutex());
        TransferPtr t = transfers_.find_locked(id);
        if (!t) return json_error(404, "No such transfer");
        if (!is_final(t->status)) {
            t->cancel_flag->exchange(true);
            set_status(*t, status::kCanceled, t->incoming ? "Canceled by the receiver" : "Canceled");
            transfers_.cancel_changed_locked();  // ends a send run's pause at once
            // A stream stuck in a full socket buffer ends now too, so that
            // the receiver hears of the cancel at once.
            if (!t->incoming) platform::socket_shutdown(t->out.stream_socket);
            if (t->incoming) transfers_.offer_changed_locked();
            transfers_.forget_key_locked(t->id);
            if (t->incoming) {
                // The user stopped it here: no resume record keeps the file,
                // also when a running stream gives it up at its next frame.
                resume_.release_partial(t->id);
                if (!t->in.receiving_active && !t->in.position.partial_path.empty()) {
                    abandoned = take_partial_locked(*t);
                    t->progress.current_bytes = 0;  // what is shown is what stays on disk
                }
            }
        }
    }
    if (!abandoned.empty()) give_up_partial_file(resume_, id, abandoned, GiveUp::ReceiverCanceled);
    return ok_response();
}

HttpResponse TransferActions::handle_clear(const JsonValue& /*body*/) {
    {
        MutexLock lock(transfers_.mutex());
        transfers_.remove_finished_locked();
    }
    platform::release_free_memory();
    return ok_response();
}

HttpResponse TransferActions::handle_text(const JsonValue& body) {
    JsonValue answer = JsonValue::object();
    {
        MutexLock lock(transfers_.mutex());
        TransferPtr t = transfers_.find_locked(body.get("id").as_string());
        if (!t || !t->incoming || !t->is_text) return json_error(404, "No such text");
        if (t->status != status::kDone) return json_error(409, "The text has not arrived");
        // Texts live in memory only: one listed from the history is gone.
        if (t->text.empty())
            return json_error(410, "This text is no longer kept: texts stay only while Zelto runs");
        answer["text"] = t->text;
    }
    return json_response(answer, 200);
}

HttpResponse TransferActions::handle_open(const JsonValue& body) {
    const std::string id = body.get("id").as_string();
    std::string target;
    bool select = false;
    if (id.empty()) {
        target = settings_.snapshot().save_dir;
    } else {
        MutexLock lock(transfers_.mutex());
        TransferPtr t = transfers_.find_locked(id);
        if (!t) return json_error(404, "No such transfer");
        if (t->incoming) {
            if (!t->roots.empty() && !t->roots.front().dest.empty()) {
                target = join_path(t->in.save_dir, t->roots.front().dest);
                select = true;
            } else {
                target = t->in.save_dir;
            }
        } else if (!t->roots.empty()) {
            target = t->roots.front().source;
            select = true;
        }
    }
    if (target.empty()) return json_error(404, "Nothing to open");

    const std::string full = long_path(target);
    if (!platform::has_display()) {
        // No desktop to show it on (a node without a display): say where it
        // is instead of answering as if something opened.
        if (!select) create_folders(full);
        JsonValue answer = JsonValue::object();
        answer["ok"] = true;
        answer["opened"] = false;
        answer["path"] = full;
        answer["dir"] = !select;
        return json_response(answer, 200);
    }
    if (!select) {
        create_folders(full);
        platform::open_with_desktop(full);
    } else if (platform::path_exists(full)) {
        if (!platform::reveal_in_file_manager(full)) platform::open_with_desktop(parent_path(full));
    } else {
        // Nothing may be created where an unfinished item will land; show
        // the folder it goes into when that exists.
        const std::string parent = parent_path(full);
        if (platform::path_exists(parent)) platform::open_with_desktop(parent);
    }
    return ok_response();
}

}  // namespace zelto
