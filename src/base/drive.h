#pragma once

#include <cstdint>
#include <string_view>

// Drive letters and drive numbers: a or A is drive 1, c or C drive 3, z or Z
// drive 26. The number never depends on the letter's case; letters are
// written in lower case.

constexpr bool is_drive_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The drive number of a letter, either case. Other characters keep the
// place they have in the character set (the number of a path that does not
// begin with a letter is no drive's, and matches none).
constexpr int drive_number(char letter) {
    unsigned char c = static_cast<unsigned char>(letter);
    if (c >= 'A' && c <= 'Z')
        c = static_cast<unsigned char>(c - 'A' + 'a');
    return int{c} - ('a' - 1);
}

// The drive number of a drive-letter path ("c:\dir"): that of its first
// character; 0 for an empty path.
constexpr int drive_number_of(std::string_view path) { return path.empty() ? 0 : drive_number(path[0]); }

enum class LetterCase { lower, upper };

// The letter of drive `number`: lower case as the files write it, upper case
// as the windows show it.
constexpr char drive_letter(int number, LetterCase letter_case = LetterCase::lower) {
    return static_cast<char>(number + (letter_case == LetterCase::lower ? 'a' - 1 : 'A' - 1));
}

// File handles carry a drive code that keeps the letter's case (c is 3, C
// is -29): handles already given to clients must go on naming their files,
// so this code stays as it is.
constexpr int32_t drive_handle_code(char letter) {
    return drive_number(letter) - (letter >= 'A' && letter <= 'Z' ? 'a' - 'A' : 0);
}
