#include "console/locks.h"


namespace console {

namespace {

constexpr size_t kText2Shown = 258;
constexpr size_t kRowMax = 2047;
constexpr size_t kBlockSize = 20;

// Reads little-endian fields from a byte image without ever passing its end.
class Reader {
public:
    explicit Reader(const std::string& data) : m_data(data) {}

    bool at_end() const { return m_pos >= m_data.size(); }
    size_t position() const { return m_pos; }

    bool u32(uint32_t& value) {
        if (m_data.size() - m_pos < 4) return false;
        value = 0;
        for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(m_data[m_pos + size_t(i)]);
        m_pos += 4;
        return true;
    }

    bool u64(uint64_t& value) {
        uint32_t low, high;
        if (m_data.size() - m_pos < 8 || !u32(low) || !u32(high)) return false;
        value = uint64_t(high) << 32 | low;
        return true;
    }

    // A length-prefixed field; a length beyond the remaining bytes fails
    // before anything is allocated.
    bool field(std::string& bytes) {
        uint32_t length;
        if (!u32(length) || length > m_data.size() - m_pos) return false;
        bytes.assign(m_data, m_pos, length);
        m_pos += length;
        return true;
    }

private:
    const std::string& m_data;
    size_t m_pos = 0;
};

std::string text_of(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

void put_u32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

void put_u64(std::string& out, uint64_t value) {
    put_u32(out, static_cast<uint32_t>(value));
    put_u32(out, static_cast<uint32_t>(value >> 32));
}

}  // namespace

std::vector<LockRecord> parse_lock_records(const std::string& data, size_t* used) {
    std::vector<LockRecord> records;
    Reader in(data);
    if (used) *used = 0;
    while (!in.at_end()) {
        LockRecord record;
        uint32_t number4;
        uint64_t number5, number6;
        if (!in.field(record.text1) || !in.field(record.text2) || !in.field(record.block3) ||
            !in.u32(number4) || !in.u64(number5) || !in.u64(number6))
            break;
        record.text1 = text_of(record.text1);
        record.text2 = text_of(record.text2);
        record.number4 = static_cast<int32_t>(number4);
        record.number5 = static_cast<int64_t>(number5);
        record.number6 = static_cast<int64_t>(number6);
        records.push_back(std::move(record));
        if (used) *used = in.position();
    }
    return records;
}

std::string lock_record_bytes(const LockRecord& record) {
    std::string out;
    for (const std::string* field : {&record.text1, &record.text2, &record.block3}) {
        put_u32(out, static_cast<uint32_t>(field->size()));
        out += *field;
    }
    put_u32(out, static_cast<uint32_t>(record.number4));
    put_u64(out, static_cast<uint64_t>(record.number5));
    put_u64(out, static_cast<uint64_t>(record.number6));
    return out;
}

std::string lock_row_text(const LockRecord& record) {
    auto low32 = [](int64_t value) { return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(value))); };
    std::string row = record.text1 + ":" + record.text2.substr(0, kText2Shown) + ":" +
                      std::to_string(record.number4) + ":" + low32(record.number5) + ":" +
                      low32(record.number6);
    if (row.size() > kRowMax) row.resize(kRowMax);
    return row;
}

std::string unlock_request(const LockRecord& record, const std::string& row_text) {
    std::string block = row_text.substr(0, kBlockSize);
    int replaced = 0;
    for (char& c : block)
        if (c == ':' && replaced < 2) c = '\0', ++replaced;
    block.resize(kBlockSize, '\0');

    std::string out;
    put_u32(out, static_cast<uint32_t>(record.text1.size()));
    out += record.text1;
    put_u32(out, static_cast<uint32_t>(record.text2.size()));
    out += record.text2;
    put_u32(out, kBlockSize);
    out += block;
    put_u32(out, static_cast<uint32_t>(record.number4));
    put_u64(out, static_cast<uint64_t>(record.number5));
    put_u64(out, static_cast<uint64_t>(record.number6));
    return out;
}

}  // namespace console
