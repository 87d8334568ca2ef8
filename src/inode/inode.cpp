#include "inode/inode.h"
#include "inode/test_seam.h"

#include "base/drive.h"
#include "base/lines.h"
#include "platform/files.h"
#include "platform/msgbox.h"

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <deque>
#include <functional>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

struct Entry {
    std::string name;
    Entry* parent;  // nullptr for a drive entry
    uint32_t number;
    // Set when the file was removed: the entry keeps its number, so that the
    // number is never handed to another file, but no path leads to it.
    bool detached = false;
};

// Children are found through one hash index keyed by (parent number, name)
// rather than by walking sibling lists, so a directory with a hundred
// thousand files costs no more per lookup than one with ten. Entries live in
// a deque that only grows at the back, so they never move.
//
// The index is open addressing: a power-of-two array of slots probed one
// after the other, each holding the key's hash, the parent's number and the
// entry. A lookup thus reads one slot (mostly) and the entry's name, where
// a node-based map read a bucket, a node and the name. An entry leaves the
// index when its file is renamed or removed; the slots after it then shift
// back, so a probe never meets a gap within its run.
struct IndexSlot {
    uint32_t tag = 0;     // the hash's high half: most other keys differ there
    uint32_t parent = 0;  // 0 for the drive entries
    Entry* entry = nullptr;  // nullptr: free
};

// The name's bytes well mixed (names like f00000...f09999 differ in their
// last bytes only), combined with the parent number and mixed again, since
// the slot comes from the low bits.
uint64_t key_hash(uint32_t parent, std::string_view name) {
    uint64_t h = std::hash<std::string_view>{}(name) ^ (uint64_t{parent} * 0x9E3779B97F4A7C15ull);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
}

uint32_t tag_of(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

// The parent numbers and name bytes under which an entry was known before it
// was renamed in this run: handles made then still name the entry. A few
// per entry; the oldest go first.
struct FormerName {
    uint32_t parent;
    unsigned char name[8];
    bool operator==(const FormerName&) const = default;
};
constexpr size_t kFormerNamesPerEntry = 16;

uint32_t g_capacity = INODE_SLOTS;
// Counts every change of the table, so that its keeper knows when to save.
uint64_t g_changes = 0;
// Numbers retired in an earlier run, handed out again only once the counter
// has passed the last slot; a handle that still carries one names another
// file by its parent and name bytes and is found stale.
std::vector<uint32_t> g_reusable;
std::unordered_map<uint32_t, std::vector<FormerName>> g_former;
std::vector<Entry*> g_slots;  // empty until inode_init: every enter then finds the table full
std::deque<Entry> g_entries;
std::vector<IndexSlot> g_index;  // empty, or a power of two of slots at most half used
size_t g_indexed = 0;
constexpr size_t kFirstIndexSize = 1024;
uint32_t g_next = 2;
// inode_path hands out this buffer; it grows for a path that does not fit,
// and keeps its size, so building a path allocates nothing once it is large enough.
std::string g_path;
constexpr size_t kPathBuffer = 288;

bool is_separator(char c) { return c == '\\' || c == '/'; }

void put32(FileHandle& handle, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        handle.bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t get32(const FileHandle& handle, size_t offset) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t{handle.bytes[offset + i]} << (8 * i);
    return value;
}

int32_t code_of(char first, char second) { return drive_handle_code(is_drive_letter(first) ? first : second); }

int32_t drive_code_of(std::string_view path) {
    return code_of(path.empty() ? '\0' : path[0], path.size() < 2 ? '\0' : path[1]);
}

Entry* slot(uint32_t number) { return number < g_slots.size() ? g_slots[number] : nullptr; }

Entry* find_entry(uint32_t parent, std::string_view name) {
    if (g_index.empty())
        return nullptr;
    uint64_t hash = key_hash(parent, name);
    size_t mask = g_index.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const IndexSlot& slot = g_index[i];
        if (!slot.entry)
            return nullptr;
        if (slot.tag == tag_of(hash) && slot.parent == parent && slot.entry->name == name)
            return slot.entry;
    }
}

void place_in(std::vector<IndexSlot>& index, uint64_t hash, const IndexSlot& slot) {
    size_t mask = index.size() - 1;
    size_t i = hash & mask;
    while (index[i].entry)
        i = (i + 1) & mask;
    index[i] = slot;
}

// Indexes `entry` under `parent`; throws std::bad_alloc when the index
// cannot grow, leaving it as it was.
void index_add(uint32_t parent, Entry* entry) {
    if ((g_indexed + 1) * 2 > g_index.size()) {
        std::vector<IndexSlot> grown(g_index.empty() ? kFirstIndexSize : g_index.size() * 2);
        for (const IndexSlot& slot : g_index)
            if (slot.entry)
                place_in(grown, key_hash(slot.parent, slot.entry->name), slot);
        g_index.swap(grown);
    }
    uint64_t hash = key_hash(parent, entry->name);
    place_in(g_index, hash, IndexSlot{tag_of(hash), parent, entry});
    ++g_indexed;
}

size_t home_of(const IndexSlot& slot, size_t mask) { return key_hash(slot.parent, slot.entry->name) & mask; }

// Takes `entry`, indexed under `parent` by its present name, out of the
// index, shifting later slots of the same run back into the gap.
void index_remove(uint32_t parent, const Entry* entry) {
    if (g_index.empty())
        return;
    size_t mask = g_index.size() - 1;
    size_t gap = key_hash(parent, entry->name) & mask;
    while (g_index[gap].entry != entry) {
        if (!g_index[gap].entry)
            return;
        gap = (gap + 1) & mask;
    }
    for (size_t next = (gap + 1) & mask; g_index[next].entry; next = (next + 1) & mask) {
        size_t home = home_of(g_index[next], mask);
        // A slot may fill the gap only when its probe passes the gap: its
        // home lies cyclically outside (gap, next].
        bool home_after_gap = gap <= next ? (gap < home && home <= next) : (gap < home || home <= next);
        if (!home_after_gap) {
            g_index[gap] = g_index[next];
            gap = next;
        }
    }
    g_index[gap] = IndexSlot{};
    --g_indexed;
}

FormerName name_of(const Entry& entry) {
    FormerName known{entry.parent ? entry.parent->number : 0, {}};
    const char* name = entry.name.c_str();
    for (size_t i = 0; i < 8 && name[i]; ++i)
        known.name[i] = static_cast<unsigned char>(name[i]);
    return known;
}

void remember_former_name(const Entry& entry) {
    std::vector<FormerName>& names = g_former[entry.number];
    FormerName former = name_of(entry);
    for (const FormerName& known : names)
        if (known == former)
            return;
    if (names.size() == kFormerNamesPerEntry)
        names.erase(names.begin());
    names.push_back(former);
}

// Takes `entry` out of the tree: the index no longer finds it, and no path
// leads to it or to anything below it.
void detach(Entry* entry) {
    index_remove(entry->parent ? entry->parent->number : 0, entry);
    entry->detached = true;
    ++g_changes;
}

bool reachable(const Entry* entry) {
    for (; entry; entry = entry->parent)
        if (entry->detached)
            return false;
    return true;
}

// A number retired in an earlier run, given to a new entry under `parent`
// once the counter has passed the last slot; nullptr after telling the
// operator why not.
Entry* reuse(Entry* parent, std::string_view name) {
    Entry* entry = g_slots[g_reusable.back()];
    std::string retired = std::move(entry->name);
    try {
        entry->name.assign(name);
        index_add(parent ? parent->number : 0, entry);
    } catch (const std::bad_alloc&) {
        entry->name = std::move(retired);
        plat::message_box(nullptr, "Run out of memory, System down!", "", plat::MbButtons::ok);
        return nullptr;
    }
    g_reusable.pop_back();
    g_former.erase(entry->number);
    entry->parent = parent;
    entry->detached = false;
    ++g_changes;
    return entry;
}

// A new entry under `parent`, or nullptr after telling the operator why not.
Entry* create(Entry* parent, std::string_view name) {
    if (g_next >= g_slots.size()) {
        if (!g_reusable.empty())
            return reuse(parent, name);
        plat::message_box(nullptr, "File system too big, Please split or restart!", "", plat::MbButtons::ok);
        return nullptr;
    }
    Entry* entry = nullptr;
    try {
        entry = &g_entries.emplace_back(Entry{std::string(name), parent, g_next});
        index_add(parent ? parent->number : 0, entry);
    } catch (const std::bad_alloc&) {
        if (entry) g_entries.pop_back();
        plat::message_box(nullptr, "Run out of memory, System down!", "", plat::MbButtons::ok);
        return nullptr;
    }
    g_slots[g_next++] = entry;
    ++g_changes;
    return entry;
}

// Where inode_lookup cuts `path`: a last component "." or ".." goes together
// with the separator before it. A name that merely ends in dots ("notes.")
// is left alone, or it would be taken for a different, shorter name.
size_t cut_length(std::string_view path) {
    size_t n = path.size();
    size_t dots = 0;
    while (dots < 2 && dots < n && path[n - 1 - dots] == '.') ++dots;
    if (dots == 0) return n;
    size_t rest = n - dots;
    if (rest == 0) return 0;
    char before = path[rest - 1];
    if (is_separator(before) || before == ':') return rest - 1;
    return n;
}

int64_t lookup_view(std::string_view path) {
    size_t cursor = 0;
    std::string_view name;
    Entry* entry = nullptr;
    while (next_component(path, cursor, name)) {
        entry = find_entry(entry ? entry->number : 0, name);
        if (!entry) return -1;
    }
    return entry ? int64_t{entry->number} : -1;
}

int64_t enter_view(std::string_view path) {
    size_t cursor = 0;
    std::string_view name;
    Entry* entry = nullptr;
    while (next_component(path, cursor, name)) {
        Entry* child = find_entry(entry ? entry->number : 0, name);
        if (!child) child = create(entry, name);
        if (!child) return -1;
        entry = child;
    }
    return entry ? int64_t{entry->number} : -1;
}

FileHandle handle_of(int32_t drive, int64_t number) {
    FileHandle handle{};
    put32(handle, 0, static_cast<uint32_t>(drive));
    put32(handle, 12, static_cast<uint32_t>(drive));
    Entry* entry = number > 0 ? slot(static_cast<uint32_t>(number)) : nullptr;
    if (!entry) return handle;
    put32(handle, 4, entry->number);
    // As a bounded string copy would: stop at a NUL, zero-fill the rest.
    FormerName known = name_of(*entry);
    put32(handle, 16, known.parent);
    std::memcpy(handle.bytes + 24, known.name, sizeof known.name);
    return handle;
}

// Lets go of every entry and of what was known about them; the slots stay
// allocated, all empty.
void forget_entries() {
    g_index = std::vector<IndexSlot>();
    g_indexed = 0;
    g_former.clear();
    g_reusable.clear();
    g_changes = 0;
    g_entries.clear();
    std::fill(g_slots.begin(), g_slots.end(), nullptr);
    g_next = 2;
}

}  // namespace

void inode_set_capacity(uint32_t slots) { g_capacity = slots; }

void inode_free() {
    g_slots.clear();
    g_slots.shrink_to_fit();
    forget_entries();
    g_path = std::string();
}

bool next_component(std::string_view path, size_t& cursor, std::string_view& name) {
    // Only the first component can end at a colon; later colons are name bytes.
    bool drive = cursor == 0;
    while (cursor < path.size()) {
        while (cursor < path.size() && is_separator(path[cursor])) ++cursor;
        size_t start = cursor;
        while (cursor < path.size() && !is_separator(path[cursor]) && !(drive && path[cursor] == ':'))
            ++cursor;
        size_t end = cursor;
        if (drive && cursor < path.size() && path[cursor] == ':') ++cursor;
        drive = false;
        while (end > start && path[end - 1] == ' ') --end;
        if (end > start) {
            name = path.substr(start, end - start);
            return true;
        }
    }
    return false;
}

int64_t inode_lookup(std::string& path) {
    path.resize(cut_length(path));
    return lookup_view(path);
}

int64_t inode_enter(const std::string& path) { return enter_view(path); }

bool inode_single_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.back() == ' ')
        return false;
    // Asked for every name of a listing: a plain loop, not a search per byte.
    for (char c : name)
        if (c == '\\' || c == '/' || c == ':')
            return false;
    return true;
}

int64_t inode_lookup_child(uint32_t parent, std::string_view name) {
    Entry* entry = slot(parent) ? find_entry(parent, name) : nullptr;
    return entry ? int64_t{entry->number} : -1;
}

int64_t inode_enter_child(uint32_t parent, std::string_view name) {
    Entry* dir = slot(parent);
    if (!dir) return -1;
    Entry* entry = find_entry(parent, name);
    if (!entry) entry = create(dir, name);
    return entry ? int64_t{entry->number} : -1;
}

void inode_prefetch_children(uint32_t parent, const std::string_view* names, size_t count) {
    if (g_index.empty())
        return;
    constexpr size_t kBatch = 64;
    size_t mask = g_index.size() - 1;
    size_t places[kBatch];
    while (count > 0) {
        size_t n = count < kBatch ? count : kBatch;
        // First every slot, then (once they have had time to arrive) the
        // entries they point at, whose names the lookups compare.
        for (size_t i = 0; i < n; ++i) {
            places[i] = key_hash(parent, names[i]) & mask;
            __builtin_prefetch(&g_index[places[i]]);
        }
        for (size_t i = 0; i < n; ++i)
            if (const Entry* entry = g_index[places[i]].entry)
                __builtin_prefetch(entry);
        names += n;
        count -= n;
    }
}

const char* inode_path(uint32_t number) {
    Entry* entry = slot(number);
    if (!entry || !reachable(entry)) return nullptr;
    size_t length = 0;
    Entry* drive = entry;
    for (; drive->parent; drive = drive->parent) length += 1 + drive->name.size();
    length += 2;
    g_path.resize(length);
    char* out = g_path.data() + length;
    for (Entry* e = entry; e->parent; e = e->parent) {
        out -= e->name.size();
        std::memcpy(out, e->name.data(), e->name.size());
        *--out = '\\';
    }
    g_path[0] = drive->name[0];
    g_path[1] = ':';
    return g_path.c_str();
}

bool inode_removed(uint32_t number) {
    Entry* entry = slot(number);
    return entry && !reachable(entry);
}

void inode_forget_child(uint32_t parent, std::string_view name) {
    if (Entry* entry = slot(parent) ? find_entry(parent, name) : nullptr)
        detach(entry);
}

bool inode_move_child(uint32_t from_parent, std::string_view from_name, uint32_t to_parent, std::string_view to_name) {
    Entry* to_dir = slot(to_parent);
    if (!to_dir || to_name.empty())
        return false;
    Entry* moving = slot(from_parent) ? find_entry(from_parent, from_name) : nullptr;
    Entry* previous = find_entry(to_parent, to_name);
    if (previous == moving && moving)
        return true;
    // Whatever the table knew under the new name was another file, which the
    // rename replaced or which was gone already: its handles must not reach
    // the file that now has the name.
    if (previous)
        detach(previous);
    if (!moving)
        return true;
    // A directory cannot become its own descendant; should the table ever
    // ask for it, the entry is let go rather than made into a loop.
    for (const Entry* up = to_dir; up; up = up->parent)
        if (up == moving) {
            detach(moving);
            return false;
        }
    try {
        remember_former_name(*moving);
        index_remove(from_parent, moving);
        moving->name.assign(to_name);
        moving->parent = to_dir;
        index_add(to_parent, moving);
        ++g_changes;
    } catch (const std::bad_alloc&) {
        // Unindexed and unnamed as it was: no handle may lead to a guess.
        moving->detached = true;
        plat::message_box(nullptr, "Run out of memory, System down!", "", plat::MbButtons::ok);
        return false;
    }
    return true;
}

uint32_t inode_parent(uint32_t number) {
    Entry* entry = slot(number);
    return entry && entry->parent ? entry->parent->number : 0;
}

const char* inode_name(uint32_t number) {
    Entry* entry = slot(number);
    return entry ? entry->name.c_str() : nullptr;
}

FileHandle pntofh(const std::string& path) {
    std::string_view cut = std::string_view(path).substr(0, cut_length(path));
    int64_t number = lookup_view(cut);
    if (number < 0) number = enter_view(cut);
    return handle_of(drive_code_of(cut), number);
}

FileHandle inode_handle(uint32_t number) {
    Entry* entry = slot(number);
    if (!entry) return FileHandle{};
    Entry* drive = entry;
    while (drive->parent) drive = drive->parent;
    // The drive code of the entry's path, whose second character is the
    // colon unless the drive's name is longer than a letter.
    char second = drive->name.size() > 1 ? drive->name[1] : ':';
    return handle_of(code_of(drive->name[0], second), number);
}

uint32_t fh_number(const FileHandle& handle) { return get32(handle, 4); }
uint32_t fh_parent(const FileHandle& handle) { return get32(handle, 16); }
int32_t fh_drive(const FileHandle& handle) { return static_cast<int32_t>(get32(handle, 0)); }

bool inode_check(const FileHandle& handle) {
    Entry* entry = slot(fh_number(handle));
    if (!entry) return false;
    FormerName given{fh_parent(handle), {}};
    std::memcpy(given.name, handle.bytes + 24, sizeof given.name);
    if (given == name_of(*entry))
        return true;
    auto former = g_former.find(entry->number);
    if (former == g_former.end())
        return false;
    for (const FormerName& known : former->second)
        if (known == given)
            return true;
    return false;
}

int32_t drive_code(const std::string& path) { return drive_code_of(path); }

// ---- keeping the table across restarts ---------------------------------------
//
// The saved form is text, one record a line, so that an operator can read it:
//   netd inode table 1
//   next <the counter>
//   e <number> <parent number, 0 for a drive> <"-", or "x" when removed> <name>
//   f <number> <parent number> <the 8 name bytes of a handle, in hex>
// Names are written with bytes up to the blank, "%" and DEL as %XX.

namespace {

constexpr std::string_view kSavedHeader = "netd inode table 1";

// Escapes in names are written in upper case, handle bytes in lower case.
enum class HexCase { upper, lower };

void put_hex(std::string& out, unsigned char b, HexCase letters) {
    const char* digits = letters == HexCase::upper ? "0123456789ABCDEF" : "0123456789abcdef";
    out += digits[b >> 4];
    out += digits[b & 15];
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The byte that two hex digits of either case give, or -1.
int hex_byte(char high, char low) {
    int h = hex_digit(high), l = hex_digit(low);
    return h < 0 || l < 0 ? -1 : h * 16 + l;
}

void put_name(std::string& out, std::string_view name) {
    for (char c : name) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == '%' || b == 0x7F) {
            out += '%';
            put_hex(out, b, HexCase::upper);
        } else {
            out += c;
        }
    }
}

bool get_name(std::string_view text, std::string& name) {
    name.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            name += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return false;
        int b = hex_byte(text[i + 1], text[i + 2]);
        if (b < 0) return false;
        name += static_cast<char>(b);
        i += 2;
    }
    return true;
}

bool get_number(std::string_view& text, uint32_t& value) {
    size_t i = 0;
    uint64_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && v <= UINT32_MAX) v = v * 10 + uint64_t(text[i++] - '0');
    if (i == 0 || v > UINT32_MAX || (i < text.size() && text[i] != ' ')) return false;
    value = static_cast<uint32_t>(v);
    text.remove_prefix(i < text.size() ? i + 1 : i);
    return true;
}

struct SavedEntry {
    uint32_t number = 0;
    uint32_t parent = 0;
    bool removed = false;
    std::string name;
};

struct SavedTable {
    uint32_t next = 2;
    std::vector<SavedEntry> entries;
    std::vector<std::pair<uint32_t, FormerName>> former;
};

bool parse_saved(std::string_view text, SavedTable& table) {
    bool header = false, next = false;
    LineReader lines(text);
    std::string_view line;
    while (lines.next(line)) {
        if (!header) {
            if (line != kSavedHeader) return false;
            header = true;
            continue;
        }
        if (line.substr(0, 5) == "next ") {
            line.remove_prefix(5);
            if (!get_number(line, table.next) || !line.empty()) return false;
            next = true;
        } else if (line.substr(0, 2) == "e ") {
            line.remove_prefix(2);
            SavedEntry e;
            if (!get_number(line, e.number) || !get_number(line, e.parent) || line.size() < 3 || line[1] != ' ')
                return false;
            if (line[0] != '-' && line[0] != 'x') return false;
            e.removed = line[0] == 'x';
            if (!get_name(line.substr(2), e.name) || e.name.empty()) return false;
            table.entries.push_back(std::move(e));
        } else if (line.substr(0, 2) == "f ") {
            line.remove_prefix(2);
            std::pair<uint32_t, FormerName> f{};
            if (!get_number(line, f.first) || !get_number(line, f.second.parent) || line.size() != 16) return false;
            for (size_t i = 0; i < 8; ++i) {
                int b = hex_byte(line[2 * i], line[2 * i + 1]);
                if (b < 0) return false;
                f.second.name[i] = static_cast<unsigned char>(b);
            }
            table.former.push_back(f);
        } else if (!line.empty()) {
            return false;
        }
    }
    return header && next;
}

// Builds the table from a saved form that parsed; false (and nothing kept)
// when the records do not make a tree that fits the slots.
bool restore(const SavedTable& saved) {
    if (saved.next < 2 || saved.next > g_slots.size()) return false;
    for (const SavedEntry& e : saved.entries) {
        if (e.number < 2 || e.number >= saved.next || g_slots[e.number]) return false;
        g_slots[e.number] = &g_entries.emplace_back(Entry{e.name, nullptr, e.number, e.removed});
    }
    for (const SavedEntry& e : saved.entries) {
        Entry* entry = g_slots[e.number];
        if (e.parent == 0) {
            // Drive entries are their letter.
            if (entry->name.size() != 1 || !is_drive_letter(entry->name[0])) return false;
            continue;
        }
        if (e.parent >= g_slots.size() || !g_slots[e.parent]) return false;
        entry->parent = g_slots[e.parent];
        // What next_component could have given, or a path would not lead back.
        if (entry->name.find_first_of("\\/") != std::string::npos || entry->name.back() == ' ') return false;
    }
    // No loops: every chain of parents ends at a drive within as many steps
    // as there are entries.
    for (const SavedEntry& e : saved.entries) {
        size_t steps = 0;
        for (Entry* up = g_slots[e.number]; up; up = up->parent)
            if (++steps > saved.entries.size()) return false;
    }
    g_next = saved.next;
    for (const SavedEntry& e : saved.entries) {
        Entry* entry = g_slots[e.number];
        if (!reachable(entry)) {
            entry->detached = true;
            continue;
        }
        uint32_t parent = entry->parent ? entry->parent->number : 0;
        // Two files of one name: the later record lost its file to the first.
        if (find_entry(parent, entry->name)) {
            entry->detached = true;
            continue;
        }
        index_add(parent, entry);
    }
    for (const auto& [number, former] : saved.former)
        if (number < g_slots.size() && g_slots[number]) g_former[number].push_back(former);
    return true;
}

}  // namespace

uint64_t inode_changes() { return g_changes; }

std::string inode_saved_form() {
    std::string out;
    out.reserve(64 + g_entries.size() * 24);
    out.append(kSavedHeader).append("\nnext ").append(std::to_string(g_next)).append("\n");
    for (uint32_t number = 2; number < g_next && number < g_slots.size(); ++number) {
        const Entry* entry = g_slots[number];
        if (!entry) continue;
        out.append("e ").append(std::to_string(number)).append(" ");
        out.append(std::to_string(entry->parent ? entry->parent->number : 0));
        out.append(reachable(entry) ? " - " : " x ");
        put_name(out, entry->name);
        out += '\n';
    }
    for (const auto& [number, names] : g_former)
        for (const FormerName& former : names) {
            out.append("f ").append(std::to_string(number)).append(" ").append(std::to_string(former.parent)).append(" ");
            for (unsigned char b : former.name)
                put_hex(out, b, HexCase::lower);
            out += '\n';
        }
    return out;
}

bool inode_init(const std::vector<std::string>& roots, std::string_view saved,
                const std::function<bool(const char* path)>& exists) {
    inode_free();
    try {
        g_slots.assign(g_capacity, nullptr);
        g_path.reserve(kPathBuffer);
    } catch (const std::bad_alloc&) {
        inode_free();
        return false;
    }
    SavedTable table;
    bool restored = false;
    try {
        restored = !saved.empty() && parse_saved(saved, table) && restore(table);
    } catch (const std::bad_alloc&) {
        restored = false;
    }
    if (!saved.empty() && !restored) {
        // Start afresh rather than from a table that may name wrong files.
        forget_entries();
    }
    if (restored && exists) {
        // A file that went while the server was down leaves its number
        // stale; the parents come before their children in this order only
        // by chance, so whatever lies below a removed directory goes by the
        // reachability check instead of a look at the disk.
        for (uint32_t number = 2; number < g_next; ++number) {
            Entry* entry = g_slots[number];
            if (!entry || !reachable(entry)) continue;
            const char* path = inode_path(number);
            if (path && !exists(path)) detach(entry);
        }
    }
    if (restored)
        for (uint32_t number = 2; number < g_next; ++number)
            if (g_slots[number] && !reachable(g_slots[number])) g_reusable.push_back(number);
    // Handed out from the back: the lowest numbers first.
    std::sort(g_reusable.rbegin(), g_reusable.rend());
    if (!saved.empty() && !restored)
        std::fprintf(stderr, "netd: the saved inode table is not usable; file handles of clients are stale\n");
    for (const std::string& root : roots)
        inode_enter(root);
    // Saved once after every start, with whatever the start found gone.
    g_changes = 1;
    return true;
}
