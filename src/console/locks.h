#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The lock manager's records: Lock.NLM, the locks the service reports as
// held, and Unlock.NLM, the removal requests the console appends for it.
// Both are sequences of records of this shape, little-endian:
//   u32 length, text 1 | u32 length, text 2 | u32 length, block 3 |
//   i32 number 4 | i64 number 5 | i64 number 6
namespace console {

struct LockRecord {
    std::string text1;   // the field's bytes up to its first zero byte
    std::string text2;
    std::string block3;  // opaque to the console
    int32_t number4 = 0;
    int64_t number5 = 0;
    int64_t number6 = 0;
};

// The complete records of a Lock.NLM image, in file order. A record whose
// lengths run past the end of the data ends the reading and is dropped.
// `used`, when given, is set to the bytes the complete records take: where
// a record still being appended starts.
std::vector<LockRecord> parse_lock_records(const std::string& data, size_t* used = nullptr);

// The bytes of one record as the service writes it to Lock.NLM: its texts
// and block as they are (parse_lock_records reads each text up to its first
// zero byte).
std::string lock_record_bytes(const LockRecord& record);

// The locks list's row: text 1, text 2, number 4 and the low 32 bits of
// numbers 5 and 6 as signed decimals, joined by ":". Text 2 is cut to 258
// characters and the row to 2047.
std::string lock_row_text(const LockRecord& record);

// The Unlock.NLM record that asks for `record` to be removed: its texts and
// numbers repeated, and as block 3 the first 20 bytes of the row text with
// its first two ":" made zero bytes, padded with zero bytes.
std::string unlock_request(const LockRecord& record, const std::string& row_text);

}  // namespace console
