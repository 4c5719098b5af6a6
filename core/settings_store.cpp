#include "core/settings_store.h"

#include <utility>

namespace zelto {

Settings SettingsStore::snapshot() const {
    MutexLock lock(mutex_);
    return settings_;
}

void SettingsStore::update(const std::function<void(Settings&)>& change) {
    MutexLock lock(mutex_);
    change(settings_);
    ++version_;
}

bool SettingsStore::save(platform::FileError* error) {
    MutexLock save_lock(save_mutex_);
    Settings copy;
    uint64_t version = 0;
    {
        MutexLock lock(mutex_);
        copy = settings_;
        version = version_;
    }
    // A writer that came first already wrote this version or a newer one.
    if (ever_saved_ && saved_ok_ && version <= saved_version_) return true;
    saved_ok_ = copy.save(error);
    saved_version_ = version;
    ever_saved_ = true;
    return saved_ok_;
}

}  // namespace zelto
