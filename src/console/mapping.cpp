#include "console/mapping.h"

#include "base/lines.h"
#include "platform/sysfiles.h"

namespace console {

std::string mapping_file_name(MappingKind kind) {
    return kind == MappingKind::users ? "drivers\\etc\\passwd" : "drivers\\etc\\group";
}

namespace {

MappingRecord parse_line(const std::string& line) {
    MappingRecord record;
    size_t first = line.find(':');
    record.name = line.substr(0, first);
    size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second != std::string::npos) {
        size_t third = line.find(':', second + 1);
        record.number = line.substr(second + 1, third == std::string::npos ? third : third - second - 1);
    }
    if (record.number.empty()) record.number = "-2";
    return record;
}

}  // namespace

std::vector<MappingRecord> parse_mapping_file(const std::string& data) {
    std::vector<MappingRecord> records;
    // A carriage return that ends the file ends its last line; an empty line,
    // or one that begins with a carriage return, ends the records.
    LineReader reader(data, LineReader::FinalCr::line_end);
    std::string_view line;
    while (reader.next(line)) {
        if (line.empty() || line[0] == '\r') break;
        records.push_back(parse_line(std::string(line)));
    }
    return records;
}

std::string mapping_file_text(const std::vector<MappingRecord>& records) {
    std::string text;
    for (const MappingRecord& record : records)
        if (!record.name.empty()) text += record.name + "::" + record.number + ":::: \r\n";
    return text;
}

std::string mapping_row_text(MappingKind kind, const MappingRecord& record) {
    return record.name + "::" + record.number + (kind == MappingKind::users ? "::::" : ":");
}

void MappingTable::load() {
    std::string data;
    if (plat::read_system_file(mapping_file_name(m_kind), data))
        m_records = parse_mapping_file(data);
    else
        m_records.clear();
}

bool MappingTable::save() const {
    return plat::write_system_file_atomic(mapping_file_name(m_kind), mapping_file_text(m_records));
}

bool MappingTable::add(const std::string& name, int number) {
    std::string text = std::to_string(number);
    for (const MappingRecord& record : m_records)
        if (record.number == text || record.name == name) return false;
    m_records.push_back({name, text});
    return true;
}

bool MappingTable::remove(const MappingRecord& record) {
    for (auto it = m_records.begin(); it != m_records.end(); ++it)
        if (*it == record) {
            m_records.erase(it);
            return true;
        }
    return false;
}

}  // namespace console
