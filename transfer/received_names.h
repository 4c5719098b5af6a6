// zelto::ReceivedNames: the local names of an incoming transfer's items
// below its roots. Every name is cleaned for all supported file systems
// (safe_file_name), which can turn distinct names into one: "a:b" and
// "a_b", "x." and "x", "CON" and "_CON", and on a file system that ignores
// case "A.txt" and "a.txt". So that none of them overwrites another, a name
// already given in the same folder is numbered the way root names are
// ("a_b (2)", "photo (2).jpg"), in the order the sender sends the items.
// That order alone decides, so a later connection, or a later attempt that
// replays its resume record's items, gives every item the same name again.
//
// The sender walks its folders depth first, each folder's files before its
// subfolders, and never comes back to a folder it has left: the names given
// are kept only for the folders on the way to the last item (their chain),
// so a transfer of many files holds the names of one folder level at a time.
//
// State: its own, not locked: the transfer table's lock guards the copy a
// Transfer holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

namespace zelto {

struct TransferRoot;  // transfer/transfer.h, which holds a ReceivedNames in each Transfer

class ReceivedNames {
  public:
    // Whether names differing only in letter case collide is the platform's
    // (platform::file_names_ignore_case); tests choose.
    ReceivedNames();
    explicit ReceivedNames(bool ignore_case);

    // The local path of item `index`, whose "p" is the root's name followed
    // by "/"-separated components, inside `save_dir` under the roots' chosen
    // names. Gives the item (a folder when `folder`) its name, and names
    // the folders on its way that have none yet; the same item again (the
    // same index and "p", a file sent again from byte 0) keeps its name.
    // False, with nothing given, when the first component names no root
    // with a usable name, or a further component is empty, "." or "..".
    bool resolve(const std::string& save_dir, const std::vector<TransferRoot>& roots, uint64_t index,
                 const std::string& p, bool folder, std::string& out);

    // Item `index` was skipped after it got a name: nothing stands under
    // that name, which is free again (a resume record does not list it).
    void forget(uint64_t index);

    // The key under which two names collide in one folder.
    std::string key(const std::string& name) const;
    // A hash of a key, as a folder's taken names are held.
    static uint64_t key_hash(const std::string& key);

  private:
    struct Level {
        std::string raw;    // the sender's name of the folder
        std::string local;  // its name here
        // Hashes of the keys of the names given inside it: a folder of a
        // million files costs tens of MB, not hundreds. Two keys of one
        // hash only make a name numbered that needed no number.
        std::unordered_set<uint64_t> taken;
        // Per cleaned name (its key): the number its next namesake tries
        // first, so that many namesakes cost one try each.
        std::map<std::string, uint64_t> next_number;
    };
    // Gives `raw` a free name inside `parent`: its cleaned name, numbered
    // " (2)", " (3)", ... (before a file's extension) while that is taken.
    // `given` gets what forget() needs to take the name back.
    struct Given {
        std::string clean_key;  // the key of the cleaned name
        uint64_t before = 0;    // what next_number held for it (0: none)
        uint64_t key_hash = 0;  // the hash of the given name's key
    };
    std::string give(Level& parent, const std::string& raw, bool folder, Given& given) const;

    bool ignore_case_;
    size_t root_ = SIZE_MAX;    // the root chain_[0] stands for
    std::vector<Level> chain_;  // the root's folder, then one level per folder below it
    // The last item named: the same item again keeps its name.
    bool have_last_ = false;
    uint64_t last_index_ = 0;
    std::string last_p_;
    std::string last_path_;
    size_t last_level_ = 0;            // 1 + the chain level its name was taken in (0: none)
    uint64_t last_key_ = 0;            // the hash of its name's key
    std::string last_clean_key_;       // the key of its cleaned name, and what
    uint64_t last_number_before_ = 0;  // next_number held for it before
};

}  // namespace zelto
