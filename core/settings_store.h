// SettingsStore: the device's settings as the running node shares them
// between threads, and their one writer to the settings file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/thread_annotations.h"
#include "core/settings.h"
#include "platform/platform.h"

namespace zelto {

// Owns: the Settings (guarded by mutex_) and the record of what the file
// holds (guarded by save_mutex_). The file is written under save_mutex_
// only, from a copy, so readers of the settings never wait for the disk.
// Lock order: save_mutex_ before mutex_ (save() takes both, in that order);
// callers may hold their own subsystem's lock when they call in.
class SettingsStore {
  public:
    explicit SettingsStore(Settings initial) : settings_(std::move(initial)) {}
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // A copy of all the settings.
    Settings snapshot() const EXCLUDES(mutex_);

    // Runs `change` on the settings under the lock; it must not block or do
    // file work. Nothing is written to the file until save().
    void update(const std::function<void(Settings&)>& change) EXCLUDES(mutex_);

    // Writes the settings to the file unless a newer copy was already
    // written (the newest wins). False when the file cannot be written;
    // `error` (optional) then says why.
    bool save(platform::FileError* error = nullptr) EXCLUDES(mutex_, save_mutex_);

  private:
    mutable Mutex mutex_ ACQUIRED_AFTER(save_mutex_);
    Settings settings_ GUARDED_BY(mutex_);
    uint64_t version_ GUARDED_BY(mutex_) = 0;  // counts updates

    Mutex save_mutex_;
    uint64_t saved_version_ GUARDED_BY(save_mutex_) = 0;
    bool saved_ok_ GUARDED_BY(save_mutex_) = false;  // the last write succeeded
    bool ever_saved_ GUARDED_BY(save_mutex_) = false;
};

}  // namespace zelto
