#pragma once

#include <string>
#include <vector>

// The user and group number mappings the server service reads: passwd and
// group in the system's drivers\etc directory, one account a line.
//
// Written as   name::number:::: <CR LF>
// Read as      the name up to the first ":", the number between the second
//              and third ":" (to the line end when there is no third);
//              "-2" when the line has no such field or it is empty.
namespace console {

enum class MappingKind { users, groups };

// One mapping. The number is kept as text, as read, and not checked.
struct MappingRecord {
    std::string name;
    std::string number;
    bool operator==(const MappingRecord&) const = default;
};

// The file's path below the system directory ("drivers\etc\passwd").
std::string mapping_file_name(MappingKind kind);

// Records in file order. Reading stops at the end or at the first empty line.
std::vector<MappingRecord> parse_mapping_file(const std::string& data);
// The file's contents; records with an empty name are left out.
std::string mapping_file_text(const std::vector<MappingRecord>& records);
// The mappings list's row: "name::number::::" (users), "name::number:" (groups).
std::string mapping_row_text(MappingKind kind, const MappingRecord& record);

// The records of one mapping file, as a page edits them until OK.
class MappingTable {
public:
    explicit MappingTable(MappingKind kind) : m_kind(kind) {}

    MappingKind kind() const { return m_kind; }
    const std::vector<MappingRecord>& records() const { return m_records; }

    // Replaces the records with the file's; a missing or unreadable file
    // gives none.
    void load();
    // Rewrites the file from the records (temporary file renamed over the
    // old one). False when it cannot be written; the old file then stays.
    bool save() const;

    // Adds `name` with `number` at the end, unless a record already has that
    // name (compared byte for byte) or that number (its text equal to the
    // number in decimal). Answers whether it was added.
    bool add(const std::string& name, int number);
    // Removes the first record equal to `record`; false when there is none.
    bool remove(const MappingRecord& record);

private:
    MappingKind m_kind;
    std::vector<MappingRecord> m_records;
};

}  // namespace console
